# bash completion for tavrelo-cli: its subcommands, its options, the
# values they take, and serial devices for --device.

_tavrelo_cli_devices() {
    local d
    for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/ttyAMA* /dev/pts/[0-9]*; do
        [ -e "$d" ] && printf '%s\n' "$d"
    done
    printf '%s\n' auto
}

_tavrelo_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local subcommands="read save apply mode uart monitor find ports help"
    local options="--port --device --devices --json --trace --trace-file --log --jobs --net-timeout --help --version"

    case $prev in
        --device)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_tavrelo_cli_devices)" -- "$cur"))
            return ;;
        --port)
            COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
            return ;;
        --devices | --trace-file | --log)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --jobs | --net-timeout)
            return ;;
    esac

    # The subcommand so far, and how many words it has had after it.
    local sub="" i args=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --device | --port | --devices | --trace-file | --log | --jobs | --net-timeout) ((i++)) ;;
            -*) ;;
            *) if [ -z "$sub" ]; then sub=${words[i]}; else ((args++)); fi ;;
        esac
    done

    if [[ $cur == -* ]]; then
        case $sub in
            apply) options+=" --verify --watch" ;;
            find) options+=" --all" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $sub in
        "") COMPREPLY=($(compgen -W "$subcommands" -- "$cur")) ;;
        help) [ "$args" -eq 0 ] && COMPREPLY=($(compgen -W "$subcommands" -- "$cur")) ;;
        save | apply) [ "$args" -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur")) ;;
        mode) [ "$args" -eq 0 ] && COMPREPLY=($(compgen -W "master slave" -- "$cur")) ;;
        uart)
            case $args in
                0) COMPREPLY=($(compgen -W "1200 2400 4800 9600 14400 19200 28800 38400 57600 76800 115200" -- "$cur")) ;;
                1) COMPREPLY=($(compgen -W "none even odd" -- "$cur")) ;;
                2) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ;;
            esac ;;
    esac
}

complete -F _tavrelo_cli tavrelo-cli
