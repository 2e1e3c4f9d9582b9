#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 and runs their tests under Wine,
# in a fresh prefix on a virtual display, thrown away afterwards: the unit
# tests that need no pty, the Win32 serial backend on a Wine COM port linked
# to the simulated adapter's pty, the Win32 window in the test's process,
# and tavrelo-cli.exe reading and programming that adapter.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh
[ -x build/bin/tavrelo-sim ] || { echo "build/bin/tavrelo-sim is missing: run the Linux build first" >&2; exit 1; }

. scripts/wine-lib.sh
# Room for the windows at 192 dpi, the frame monitor beside the main one.
export WINE_SCREEN=${WINE_SCREEN:-2048x1536}
sim_pid="" ser2net_pid="" net1_pid="" net2_pid=""
cleanup() {
  for pid in "$sim_pid" "$ser2net_pid" "$net1_pid" "$net2_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  wine_down
}
trap cleanup EXIT
wine_up
prefix=$WINEPREFIX

passed=0 failed=0 skipped=0
log=$(mktemp)

# Runs one GoogleTest program and adds its counts.
suite() {
  local exe=$1
  echo "== $exe (under Wine)"
  if timeout 300 wine "build-win/bin/$exe.exe" 2>&1 | tr -d '\r' >"$log"; then :; fi
  local p f s
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n1)
  if [ -z "$p$f" ]; then
    echo "   did not run to the end:"; tail -n 20 "$log"; failed=$((failed + 1)); return
  fi
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0})); skipped=$((skipped + ${s:-0}))
  echo "   ${p:-0} passed, ${f:-0} failed, ${s:-0} skipped"
  # Failures in full, and why anything was skipped.
  if [ "${f:-0}" != 0 ]; then grep -B2 -A8 'Failure$' "$log" || true; fi
  grep -A1 ': Skipped$' "$log" | grep -v -e ': Skipped$' -e '^--$' | sed 's/^/   skipped: /' || true
}

# One end-to-end check of a tavrelo-cli.exe: it must exit with `status` and
# print a text holding `expect`.
check() {
  local what=$1 status=$2 expect=$3 exe=$4; shift 4
  local out rc=0
  out=$(timeout 60 wine "$exe" "$@" 2>&1) || rc=$?
  if [ "$rc" -eq "$status" ] && grep -qF -- "$expect" <<<"$out"; then
    passed=$((passed + 1)); echo "   ok: $what"
  else
    failed=$((failed + 1)); echo "   FAILED: $what"; echo "$out" | sed 's/^/      /'
  fi
}

for t in comport_fake_test modbus_fake_test adapter_test settings_file_test ini_file_test ui_valedit_test ui_dialogs_test ui_monitor_test; do
  suite "$t"
done

# The simulated adapter on a Linux pty, as Wine's COM5. Wine lists a port
# under HARDWARE\DEVICEMAP\SERIALCOMM only when its registry defines it,
# and reads that when the wineserver starts.
build/bin/tavrelo-sim --quiet --state "$log.state" >"$log.sim" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -s "$log.sim" ] && break; sleep 0.1; done
pty=$(head -n1 "$log.sim")
wine_port COM5 "$pty"

TAVRELO_TEST_PORT=COM5 suite platform_win32_test
# The window at each scale a Windows laptop has: 100, 125, 150 and 200 %.
# Wine reads the DPI as a program starts; it gives every monitor that one.
for dpi in 96 120 144 192; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
  wine_restart
  echo "   at $dpi dpi:"
  TAVRELO_TEST_PORT=COM5 TAVRELO_TEST_DPI=$dpi suite win32_view_test
  grep '^client area of the main window' "$log" | sed 's/^/   /' || true
done
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 </dev/null
wine_restart
# Wine reports per-monitor awareness for any program: the entry is checked
# in the program itself.
if grep -q '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>' \
  build-win/bin/tavrelo.exe && grep -q '>true/pm</dpiAware>' build-win/bin/tavrelo.exe; then
  passed=$((passed + 1)); echo "   ok: the manifest declares per-monitor DPI awareness (PerMonitorV2, true/pm)"
else
  failed=$((failed + 1)); echo "   FAILED: the manifest in tavrelo.exe declares no per-monitor DPI awareness"
fi
TAVRELO_TEST_PORT=COM5 TAVRELO_SIM_STATE=$(winepath -w "$log.state" 2>/dev/null) suite win32_e2e_test

# One short run with real input: pointer clicks and keys through the X
# server, as a user gives them, rather than window messages.
echo "== tavrelo.exe with real input (xdotool)"
wine_window xdo
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }
real() {  # what, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "   ok: $1"
  else failed=$((failed + 1)); echo "   FAILED: $1: expected '$2', got '$3'"; fi
}
if drv --wait; then
  # "Прочитать" fills the time-out field from the adapter.
  read -r x y < <(drv --where 118); click "$x" "$y"
  real "a click on Read" "10" "$(drv --text 122)"
  # "Порт связи", then "COM3" by keys: the choice is written at once.
  read -r x y < <(drv --where-menu); click "$x" "$y"
  xdotool key Down; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Return; sleep 0.5
  real "the port menu" "COM=3" "$(grep -o 'COM=3' "$prefix/drive_c/xdo/tavrelo.ini" || true)"
  # The drop-down list, by keys.
  read -r x y < <(drv --where 109); click "$x" "$y"
  xdotool key Home; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Return; sleep 0.5
  real "the drop-down list" "1" "$(drv --sel 109)"
  # Typing into the time-out field: a full stop becomes the separator.
  read -r x y < <(drv --where 122); click "$x" "$y"
  xdotool key ctrl+a; xdotool type --delay 50 "7.5"; sleep 0.5
  real "typing" "7.5" "$(drv --text 122)"
  # "Выход" ends the program.
  read -r x y < <(drv --where 119); click "$x" "$y"
  if timeout 10 tail --pid="$app_pid" -f /dev/null; then real "a click on Exit" "ended" "ended"
  else real "a click on Exit" "ended" "still running"; fi
else
  failed=$((failed + 1)); echo "   FAILED: the window did not appear"
fi
kill "$app_pid" 2>/dev/null || true

# The keyboard alone, on a window with no adapter behind its port: Tab to
# Read, Enter on it, Enter on the box, Space on the same button again.
wine_window keys COM9
if drv --wait; then
  read -r x y < <(drv --where 108); click "$x" "$y"  # a label: the window takes the keyboard, as it was
  real "the keyboard starts on Master" "102" "$(drv --focus)"
  for _ in 1 2 3 4 5 6; do xdotool key Tab; sleep 0.2; done
  real "six Tabs reach Read" "118" "$(drv --focus)"
  xdotool key Return; sleep 1
  real "Enter on Read" "COM I/O Error" "$(drv --box Error | head -n1)"
  xdotool key Return; sleep 1
  real "Enter closes the box, and Read has the keyboard again" "118" "$(drv --focus)"
  xdotool key space; sleep 1
  real "Space on Read" "COM I/O Error" "$(drv --box Error | head -n1)"
  xdotool key Return; sleep 0.5
else
  failed=$((failed + 1)); echo "   FAILED: the window did not appear"
fi
kill "$app_pid" 2>/dev/null || true

echo "== tavrelo-cli.exe against the simulated adapter on COM5"
cli=build-win/bin/tavrelo-cli.exe
check "read" 0 "mode: master" $cli --device COM5 read
check "mode slave 17" 0 "" $cli --device COM5 mode slave 17
check "uart 19200 even 1" 0 "" $cli --device COM5 uart 19200 even 1
check "monitor 2.5" 0 "" $cli --device COM5 monitor 2.5
check "read back" 0 '{"address":17,"mode":"slave","monitorTimeout":2,"ok":true,"parity":"even","rate":19200,"stopBits":1}' \
  $cli --device COM5 read --json
check "trace" 0 "sent     00 03 F0 00 00 01 B6 DB" $cli --device COM5 --trace read
# {port} takes a COM name; the profile goes back with a read-back check.
rm -f "$prefix/drive_c/profile-COM5.json"
check "save C:\\profile-{port}.json" 0 "" $cli --device COM5 save 'C:\profile-{port}.json'
if grep -qF '"format": "tavrelo-profile"' "$prefix/drive_c/profile-COM5.json" 2>/dev/null; then
  passed=$((passed + 1)); echo "   ok: the profile is named after COM5"
else
  failed=$((failed + 1)); echo "   FAILED: no profile-COM5.json in C:\\"
fi
check "apply --verify" 0 "" $cli --device COM5 apply 'C:\profile-COM5.json' --verify
check "ports lists COM5" 0 '"device":"COM5"' $cli ports --json
check "ports describes it" 0 "COM5  Serial port" $cli ports
check "a missing port says why" 1 "cannot open COM9: " $cli --device COM9 read
# A transmitter that never moves fails the command at its write deadline.
build/bin/tavrelo-sim --quiet --stall >"$log.stall" 2>&1 &
stall_pid=$!
for _ in $(seq 50); do [ -s "$log.stall" ] && break; sleep 0.1; done
wine_port COM6 "$(head -n1 "$log.stall")"
check "a stalled transmitter fails, and does not hang" 1 "COM I/O Error" $cli --device COM6 read
kill "$stall_pid" 2>/dev/null || true
# find over two Wine COM ports at once: the adapter on COM5, a silent peer on COM6.
build/bin/tavrelo-sim --quiet --silent >"$log.silent" 2>&1 &
silent_pid=$!
for _ in $(seq 50); do [ -s "$log.silent" ] && break; sleep 0.1; done
wine_port COM6 "$(head -n1 "$log.silent")"
check "find over COM5 and COM6" 0 "1 adapter on 2 ports" $cli --device COM5 --device COM6 find
check "find marks COM5" 0 "COM5  Serial port  adapter: slave 17, 19200, even, 1, 2 s" $cli --device COM5 --device COM6 find
check "find marks COM6" 0 "COM6  Serial port  no answer" $cli --device COM5 --device COM6 find
# Both ports at once, each on its own; and the record of each, appended whole.
check "read over COM5 and COM6 at once" 1 "2 ports: 1 done, 1 failed" $cli --log 'C:\record.jsonl' \
  --device COM5 --device COM6 read
if [ "$(grep -c '"event":"end"' "$prefix/drive_c/record.jsonl" 2>/dev/null)" = 2 ] &&
  [ "$(grep -c '"event":"start"' "$prefix/drive_c/record.jsonl")" = 2 ]; then
  passed=$((passed + 1)); echo "   ok: the record holds a start and an end line a port"
else
  failed=$((failed + 1)); echo "   FAILED: the record holds a start and an end line a port"
  sed 's/^/      /' "$prefix/drive_c/record.jsonl" 2>/dev/null || true
fi
kill "$silent_pid" 2>/dev/null || true
# Through a network serial server: ser2net in front of two simulated
# adapters, a raw TCP accepter and an RFC 2217 one, reached through Winsock.
free_port() {  # a port nothing on 127.0.0.1 listens on
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
if command -v ser2net >/dev/null 2>&1; then
  build/bin/tavrelo-sim --quiet >"$log.net1" 2>&1 &
  net1_pid=$!
  build/bin/tavrelo-sim --quiet --registers F000=5300,F002=1500 >"$log.net2" 2>&1 &
  net2_pid=$!
  for _ in $(seq 50); do [ -s "$log.net1" ] && [ -s "$log.net2" ] && break; sleep 0.1; done
  raw_port=$(free_port) rfc_port=$(free_port)
  cat >"$log.ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$(head -n1 "$log.net1"),9600n81,local

connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$(head -n1 "$log.net2"),9600n81,local
YAML
  ser2net -n -d -c "$log.ser2net.yaml" >/dev/null 2>&1 &
  ser2net_pid=$!
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$rfc_port") 2>/dev/null && break; sleep 0.1; done
  check "read through a raw TCP server" 0 '"mode":"master"' $cli --device "tcp://127.0.0.1:$raw_port" read --json
  check "read through an RFC 2217 server" 0 '"address":21' $cli --device "rfc2217://127.0.0.1:$rfc_port" read --json
  check "program through an RFC 2217 server" 0 "" $cli --device "rfc2217://127.0.0.1:$rfc_port" uart 115200 none 1
  check "read it back" 0 '"rate":115200' $cli --device "rfc2217://127.0.0.1:$rfc_port" read --json
  check "a server that is not there" 1 "refused the connection" $cli --device "tcp://127.0.0.1:$(free_port)" read
  kill "$ser2net_pid" "$net1_pid" "$net2_pid" 2>/dev/null || true
else
  failed=$((failed + 1)); echo "   FAILED: ser2net is not installed (scripts/setup-deps.sh installs it)"
fi
# A port name no number can hold is listed by its name, never a crash.
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v Odd /t REG_SZ /d COM99999999999 /f >/dev/null 2>&1
check "a port named past any number" 0 "COM99999999999" $cli ports
wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v Odd /f >/dev/null 2>&1 || true
check "bad arguments send nothing" 2 "tavrelo-cli help" $cli --device COM5 uart 9600 even 2
# A portable copy in a folder named in Cyrillic, with a profile so named.
cyr="$prefix/drive_c/Тест/Настройки"
mkdir -p "$cyr"
cp $cli "$cyr/"
printf '[Devices]\r\nCOM1=COM5\r\n' >"$cyr/tavrelo.ini"
check "a Cyrillic folder: --port 1 through its tavrelo.ini" 0 "mode: " 'C:\Тест\Настройки\tavrelo-cli.exe' --port 1 read
check "a Cyrillic folder: save профиль.json" 0 "" 'C:\Тест\Настройки\tavrelo-cli.exe' --port 1 save 'C:\Тест\Настройки\профиль.json'
if [ -s "$cyr/профиль.json" ]; then passed=$((passed + 1)); echo "   ok: профиль.json is in C:\Тест\Настройки"
else failed=$((failed + 1)); echo "   FAILED: no профиль.json in C:\Тест\Настройки"; fi
check "a Cyrillic folder: apply профиль.json --verify" 0 "" 'C:\Тест\Настройки\tavrelo-cli.exe' --port 1 apply \
  'C:\Тест\Настройки\профиль.json' --verify
check "a Cyrillic folder: ports names it" 0 'Port mapping (C:\Тест\Настройки\tavrelo.ini' 'C:\Тест\Настройки\tavrelo-cli.exe' ports
# --port goes through the [Devices] section of tavrelo.ini beside the program.
mkdir -p "$prefix/drive_c/cli"
cp $cli "$prefix/drive_c/cli/"
printf '[Devices]\r\nCOM1=COM5\r\n' >"$prefix/drive_c/cli/tavrelo.ini"
check "--port 1 mapped to COM5" 0 '"mode":"slave"' "$prefix/drive_c/cli/tavrelo-cli.exe" --port 1 read --json
# By default find probes the devices COM1..COM4 are mapped to; --device auto uses the one it finds.
check "find probes the mapped COM5" 0 "1 adapter on 1 port" "$prefix/drive_c/cli/tavrelo-cli.exe" find
check "--device auto finds COM5" 0 '"mode":"slave"' "$prefix/drive_c/cli/tavrelo-cli.exe" --device auto read --json
check "a portable copy keeps its settings beside itself" 0 'Settings (portable: beside the program): C:\cli' \
  "$prefix/drive_c/cli/tavrelo-cli.exe" ports
# Beside the installer's mark, the settings are the user's, in %APPDATA%.
printf '' >"$prefix/drive_c/cli/tavrelo.installed"
check "an installed copy keeps them in the user's folder" 0 '\AppData\Roaming\Tavrelo' \
  "$prefix/drive_c/cli/tavrelo-cli.exe" ports

echo "== the window's figures (not a test)"
for dpi in 96 144; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
  wine_restart
  echo "   at $dpi dpi:"
  timeout 300 wine build-win/bin/bench_win32_startup.exe 10 2>/dev/null | tr -d '\r' | sed 's/^/   /' || true
done

rm -f "$log" "$log.sim" "$log.state" "$log.stall" "$log.net1" "$log.net2" "$log.ser2net.yaml"
echo "Windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
