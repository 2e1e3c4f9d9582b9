#!/usr/bin/env bash
# Takes the pictures of both windows, each after a Read from the simulated
# adapter: the Qt window on Linux under Xvfb with a window manager
# (default docs/main-window.png), and the Win32 window under Wine
# (default docs/main-window-windows.png; needs the Windows build, which
# `make test` makes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh screenshot
. scripts/demo-lib.sh
out=${1:-docs/main-window.png}
out_win=${2:-docs/main-window-windows.png}
mkdir -p "$(dirname "$out")" "$(dirname "$out_win")"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 640x400x24 -nolisten tcp >/dev/null 2>&1 &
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
win=""
for _ in $(seq 50); do
  win=$(xdotool search --name "Настройка адаптера" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "the window did not appear" >&2; exit 1; }
xdotool windowmove "$win" 20 20
sleep 0.5
# Read: BRead sits at 22,146 in the client area, below the menu bar.
height=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {split($2, a, "x"); print a[2]}')
xdotool mousemove --window "$win" 70 $((146 + 12 + height - 227)) click 1
sleep 1
/usr/bin/import -window root -crop 520x300+0+0 "$out"
echo "saved $out"
kill "$app_pid" 2>/dev/null || true
app_pid=""

[ -x build-win/bin/tavrelo.exe ] || { echo "no Windows build: $out_win not taken (run make test first)"; exit 0; }
. scripts/wine-lib.sh
wine_up
wine_port COM5 "$(head -n1 "$demo_dir/sim.out")"
mkdir -p "$WINEPREFIX/drive_c/shot"
cp build-win/bin/tavrelo.exe "$WINEPREFIX/drive_c/shot/"
printf '[Devices]\r\nCOM1=COM5\r\n' >"$WINEPREFIX/drive_c/shot/tavrelo.ini"
wine 'C:\shot\tavrelo.exe' >/dev/null 2>&1 &
app_pid=$!
drv() { timeout 30 wine build-win/bin/win32_e2e_test.exe "$@" 2>/dev/null | tr -d '\r'; }
drv --wait || { echo "the Windows window did not appear" >&2; exit 1; }
read -r x y < <(drv --where 118)
xdotool mousemove "$x" "$y" click 1
sleep 1
xdotool mousemove 600 380  # the pointer out of the picture
read -r left top width height < <(drv --rect)
/usr/bin/import -window root -crop "$((width + 20))x$((height + 20))+$((left > 10 ? left - 10 : 0))+$((top > 10 ? top - 10 : 0))" "$out_win"
echo "saved $out_win"
