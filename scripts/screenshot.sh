#!/usr/bin/env bash
# Takes the pictures of both windows, each after a Read from the simulated
# adapter: the Qt window on Linux under Xvfb with a window manager
# (default docs/main-window.png), the frame monitor after a Read
# (default docs/monitor.png), and the Win32 window under Wine
# (default docs/main-window-windows.png, and at 144 dpi
# docs/main-window-windows-144dpi.png, and its device dialog after
# "Найти адаптер", docs/device-dialog-windows.png; needs the Windows build,
# which `make test` makes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh screenshot
. scripts/demo-lib.sh
out=${1:-docs/main-window.png}
out_win=${2:-docs/main-window-windows.png}
out_mon=${3:-docs/monitor.png}
out_win144=${4:-docs/main-window-windows-144dpi.png}
out_find=${5:-docs/device-dialog-windows.png}
mkdir -p "$(dirname "$out")" "$(dirname "$out_win")" "$(dirname "$out_mon")"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_demo
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  [ "$(type -t wine_down)" = function ] && wine_down
  return 0
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1
# A window manager, so that the caption and the frame are in the picture.
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

start_demo
"$demo_dir/tavrelo" &
app_pid=$!
# Prints the id of the window titled TITLE, waiting up to 10 s for it.
find_window() {
  local id=""
  for _ in $(seq 50); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "the window \"$1\" did not appear" >&2
  return 1
}
win=$(find_window "Настройка адаптера")
xdotool windowmove "$win" 20 20
sleep 0.5
# Read: BRead sits at 22,146 in the client area, below the menu bar.
height=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {split($2, a, "x"); print a[2]}')
xdotool mousemove --window "$win" 70 $((146 + 12 + height - 227)) click 1
sleep 1
/usr/bin/import -window root -crop 520x300+0+0 "$out"
echo "saved $out"

# The monitor: "Сервис", the second title of the menu bar, then its last
# item; then a Read for it to list.
xdotool mousemove --window "$win" 30 $((height - 237)) click 1
sleep 0.5
xdotool key Right Up Return
mon=$(find_window "Монитор обмена")  # it opens beside the main window by itself
sleep 0.5
xdotool mousemove --window "$win" 70 $((146 + 12 + height - 227)) click 1
sleep 1
xdotool mousemove 1260 700  # the pointer out of the picture
sleep 0.5
/usr/bin/import -window root -crop 1170x440+0+0 "$out_mon"
echo "saved $out_mon"
kill "$app_pid" 2>/dev/null || true
app_pid=""

[ -x build-win/bin/tavrelo.exe ] || { echo "no Windows build: $out_win not taken (run make test first)"; exit 0; }
. scripts/wine-lib.sh
wine_up
wine_port COM5 "$(head -n1 "$demo_dir/sim.out")"
wine_window shot
drv --wait || { echo "the Windows window did not appear" >&2; exit 1; }
read -r x y < <(drv --where 118)
xdotool mousemove "$x" "$y" click 1
sleep 1
xdotool mousemove 600 380  # the pointer out of the picture
shoot_win() {
  read -r left top width height < <(drv --rect)
  /usr/bin/import -window root -crop "$((width + 20))x$((height + 20))+$((left > 10 ? left - 10 : 0))+$((top > 10 ? top - 10 : 0))" "$1"
  echo "saved $1"
}
shoot_win "$out_win"
# The device dialog once "Найти адаптер" has searched: COM1 is the adapter.
read -r left top width height < <(drv --find) || { echo "the device dialog's search did not end" >&2; exit 1; }
xdotool mousemove 1000 700
sleep 0.5
/usr/bin/import -window root -crop "$((width + 20))x$((height + 20))+$((left > 10 ? left - 10 : 0))+$((top > 10 ? top - 10 : 0))" "$out_find"
echo "saved $out_find"
kill "$app_pid" 2>/dev/null || true

# The same at 150 %, as most Windows laptops have it.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 </dev/null
wine_restart
wine_window shot144
drv --wait || { echo "the Windows window did not appear at 144 dpi" >&2; exit 1; }
read -r x y < <(drv --where 118)
xdotool mousemove "$x" "$y" click 1
sleep 1
xdotool mousemove 1000 700
shoot_win "$out_win144"
