#!/usr/bin/env bash
# Builds Pagewright with its tests and runs every test: once in a plain
# build, and once more with AddressSanitizer and UndefinedBehaviorSanitizer.
# At the end it says why tests were skipped, each reason once; its exit
# status is the first failing step's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/tools/prerequisites.sh"
pagewright_check_prerequisites tests || exit 1
jobs="$(nproc)"

junit_files=()
# On the way out, whatever ended the run: the skipped tests' reasons from
# the suites that ran, and then the exit status the run had.
say_why_skipped() {
    local status=$? reasons
    set +e
    reasons="$("$here/tools/skipped-tests.sh" ${junit_files[@]+"${junit_files[@]}"})"
    if [ -n "$reasons" ]; then
        echo
        echo "Why tests were skipped:"
        sed 's/^/  /' <<<"$reasons"
    fi
    exit "$status"
}
trap say_why_skipped EXIT

run_suite() {  # build folder, extra cmake options...
    local folder="$1"
    shift
    cmake -S "$here" -B "$folder" "$@" >/dev/null
    cmake --build "$folder" -j"$jobs"
    local junit="$folder/Testing/run-tests.junit.xml"
    rm -f "$junit"
    junit_files+=("$junit")
    ctest --test-dir "$folder" --output-on-failure --no-tests=error -j"$jobs" --output-junit "$junit"
}

run_suite "$here/build" -DPAGEWRIGHT_TESTS=ON
run_suite "$here/build-sanitize" -DPAGEWRIGHT_TESTS=ON -DPAGEWRIGHT_SANITIZE=ON
