#!/usr/bin/env bash
# Builds pagewright as a user gets it (a Release build, installed into a
# staging folder) and runs the emulated-ppdev system tests on that installed
# file instead of the test build's program. The tests themselves come from
# the test build in build/, which this builds first if needed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${PAGEWRIGHT_JOBS:-4}"
release="$here/build-release"
stage="$release/stage"

cmake -S "$here" -B "$release" -DCMAKE_BUILD_TYPE=Release -DPAGEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$release" -j"$jobs" --target pagewright pagewright-sim
cmake --install "$release" --prefix "$stage" >/dev/null
cmake -S "$here" -B "$here/build" -DPAGEWRIGHT_TESTS=ON >/dev/null
cmake --build "$here/build" -j"$jobs" --target system_tests
PAGEWRIGHT_NATIVE_BIN="$stage/bin/pagewright" \
    ctest --test-dir "$here/build" --output-on-failure --no-tests=error -j"$jobs" -R EmulatedPpdev
