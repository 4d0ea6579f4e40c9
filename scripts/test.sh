#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds everything and runs the whole test suite.
#   scripts/test.sh           (K4L_BUILD_DIR overrides the build folder, default ./build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

# The editor tests and the hosting tests need a display: give them a virtual one.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
