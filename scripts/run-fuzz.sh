#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each; fails on the first crash.
set -euo pipefail
dir=$1
seconds=${2:-60}
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "$corpus/$name"
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=300 -print_final_stats=1 "$corpus/$name" 2>&1 | tail -n 12
  test "${PIPESTATUS[0]}" -eq 0
done
