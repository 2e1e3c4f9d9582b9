# Shared by the Windows tests, the screenshot and the figures: a fresh Wine
# prefix on a virtual display of its own, set up as the Win32 window needs
# it, and thrown away afterwards.
#
#   wine_up      makes the prefix and the display (WINE_SCREEN, default 1024x768),
#                and exports WINEPREFIX and DISPLAY
#   wine_port    defines a Wine COM port on a Linux device
#   wine_window  starts a copy of tavrelo.exe whose COM1 is COM5
#   drv          drives that window from outside, by control IDs
#   wine_down    stops Wine and the display and removes the prefix

wine_prefix=""
wine_xvfb_pid=""

wine_up() {
  wine_prefix=$(mktemp -d /tmp/tavrelo-wine-XXXXXX)
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine needs an X display even when no one looks.
  local n
  for n in $(seq 0 20); do
    local d=$((100 + (RANDOM % 800)))
    [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] && continue
    Xvfb ":$d" -screen 0 "${WINE_SCREEN:-1024x768}x24" -nolisten tcp >/dev/null 2>&1 &
    wine_xvfb_pid=$!
    export DISPLAY=":$d"
    break
  done
  for n in $(seq 50); do [ -e "/tmp/.X11-unix/${DISPLAY#:}" ] || [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
  wineboot -i >/dev/null 2>&1 || true
  # Without a window manager, a managed window costs about 2 s a hide or
  # destroy and shows no caption: Wine draws its own frame instead.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # Debian's Wine does not look for the fonts of fonts-wine by itself; in
  # the prefix's Fonts folder "MS Shell Dlg" finds Tahoma, with Cyrillic.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  wine_restart
}

# Restarts the server, which reads the registry's serial ports as it
# starts. The new server outlives every command and is started with no
# output of its own, and so are the system's services: started inside a
# pipeline, they would hold the pipe open for ever.
wine_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null
  wine reg query 'HKCU\Software\Wine' >/dev/null 2>&1 </dev/null || true
}

# Defines Wine's serial port NAME (COM5) as the device PATH.
wine_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1 </dev/null
  wine_restart
}

# Starts a copy of tavrelo.exe in C:\DIR, with COM1 standing for DEVICE
# (default COM5) in the tavrelo.ini beside it, in the background; its pid
# goes to app_pid.
wine_window() {
  mkdir -p "$WINEPREFIX/drive_c/$1"
  cp build-win/bin/tavrelo.exe "$WINEPREFIX/drive_c/$1/"
  printf '[Devices]\r\nCOM1=%s\r\n' "${2:-COM5}" >"$WINEPREFIX/drive_c/$1/tavrelo.ini"
  wine "C:\\$1\\tavrelo.exe" >/dev/null 2>&1 &
  app_pid=$!
}

# One command of the test driver against the running window (--wait,
# --where ID, --text ID, --rect, ...), its answer without CRs.
drv() { timeout 30 wine build-win/bin/win32_e2e_test.exe "$@" 2>/dev/null | tr -d '\r'; }

wine_down() {
  wineserver -k 2>/dev/null || true
  [ -n "$wine_xvfb_pid" ] && kill "$wine_xvfb_pid" 2>/dev/null || true
  [ -n "$wine_prefix" ] && rm -rf "$wine_prefix"
  wine_prefix=""
  wine_xvfb_pid=""
}
