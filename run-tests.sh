#!/usr/bin/env bash
# Builds Pagewright with its tests and runs every test: once in a plain
# build, and once more with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/prerequisites.sh"
pagewright_check_prerequisites tests || exit 1
jobs="$(nproc)"

run_suite() {  # build folder, extra cmake options...
    local folder="$1"
    shift
    cmake -S "$here" -B "$folder" "$@" >/dev/null
    cmake --build "$folder" -j"$jobs"
    ctest --test-dir "$folder" --output-on-failure --no-tests=error -j"$jobs"
}

run_suite "$here/build" -DPAGEWRIGHT_TESTS=ON
run_suite "$here/build-sanitize" -DPAGEWRIGHT_TESTS=ON -DPAGEWRIGHT_SANITIZE=ON
