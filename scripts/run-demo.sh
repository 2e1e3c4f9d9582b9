#!/usr/bin/env bash
# The program on a simulated adapter: COM1 leads to tavrelo-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/demo-lib.sh

# Asked first, before anything is installed or built: a window needs a display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
make run opens a window, and there is no display here (DISPLAY is not set).
Run it from a desktop session, or on a virtual one:  xvfb-run -a make run
The command-line tool needs no display:               make build; build/bin/tavrelo-cli help
MSG
  exit 1
fi
# `run-demo.sh --check`: only that.
[ "${1:-}" = --check ] && exit 0

trap stop_demo EXIT
start_demo
echo "Simulated adapter on $(head -n1 "$demo_dir/sim.out"), as COM1; its log is in $demo_dir/sim.log."
echo "Close the window to stop."
"$demo_dir/tavrelo"
