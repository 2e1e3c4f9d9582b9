#!/usr/bin/env bash
# Starts the window under Xvfb against the simulated adapter, presses Read,
# and saves a screenshot (default docs/main-window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh screenshot
. scripts/demo-lib.sh
out=${1:-docs/main-window.png}
mkdir -p "$(dirname "$out")"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 640x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_demo
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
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
