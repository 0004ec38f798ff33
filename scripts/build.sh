#!/usr/bin/env bash
# Configures and builds the whole suite (all plug-ins in every format, tests, benchmarks)
# in Release into ./build. Uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${QOR_BUILD_DIR:-build}
JOBS=${QOR_JOBS:-$(nproc)}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS"
