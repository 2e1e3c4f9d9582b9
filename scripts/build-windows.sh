#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 into
# build-win/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --no-warn-unused-cli -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_GUI=OFF -DTAVRELO_BENCH=OFF -DTAVRELO_WERROR=ON >/dev/null
cmake --build build-win -j "$(nproc)"
