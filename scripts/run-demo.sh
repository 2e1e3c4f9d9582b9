#!/usr/bin/env bash
# The program on a simulated adapter. Filled in as the programs appear.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "Built so far:"
ls build/bin
