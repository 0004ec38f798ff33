#!/usr/bin/env bash
# Builds what is out of date, then runs the whole test suite under a virtual display
# (the editor tests paint real windows). ctest prints the output of any failing test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh

BUILD_DIR=${QOR_BUILD_DIR:-build}
JOBS=${QOR_JOBS:-$(nproc)}
cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --parallel "$JOBS" --timeout 600 "$@"
