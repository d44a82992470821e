#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each one for a
# bounded time over its seed corpus. Exits non-zero when a run finds a fault;
# the input that caused it is kept in build-fuzz/artifacts/.
#
#   tools/fuzz.sh [SECONDS]     (default 60 per target)
#
# Then it runs the randomized whole-session test with many more sessions
# than the regular suite does (PAGEWRIGHT_FUZZ_SESSIONS, default 300). Each
# seed runs in a folder of its own with its own image, so a failing seed
# repeats alone:
#
#   PAGEWRIGHT_FUZZ_SEED=N PAGEWRIGHT_SOURCE_DIR=. build/tests/pagewright_tests \
#       --gtest_filter='SessionFuzz.*'
#
# (a failure names its seed and this command).
#
# Needs clang and libFuzzer: apt-get install clang libclang-rt-dev (or
# clang-14 libclang-rt-14-dev on Debian 12).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
build="$root/build-fuzz"
compiler="${CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [ -z "$compiler" ]; then
    echo "clang++ not found; install clang and libclang-rt-dev" >&2
    exit 2
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build" -j"$(nproc)"

status=0
for target in config parts; do
    work="$build/corpus/$target"      # what the run adds; the seeds stay as they are
    artifacts="$build/artifacts/$target/"
    mkdir -p "$work" "$artifacts"
    echo "== ${target}_fuzz for ${seconds} s"
    if ! "$build/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
            -dict="$root/fuzz/$target.dict" -print_final_stats=1 -artifact_prefix="$artifacts" \
            "$work" "$root/fuzz/corpus/$target"; then
        echo "${target}_fuzz found a fault; see $artifacts" >&2
        status=1
    fi
done

echo "== random sessions: ${PAGEWRIGHT_FUZZ_SESSIONS:-300}"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target pagewright_tests
if ! PAGEWRIGHT_FUZZ_SESSIONS="${PAGEWRIGHT_FUZZ_SESSIONS:-300}" PAGEWRIGHT_SOURCE_DIR="$root" \
        "$root/build/tests/pagewright_tests" --gtest_filter='SessionFuzz.*' --gtest_brief=1; then
    echo "random sessions found a fault; repeat a failing seed N alone with" >&2
    echo "  PAGEWRIGHT_FUZZ_SEED=N PAGEWRIGHT_SOURCE_DIR='$root' '$root/build/tests/pagewright_tests' --gtest_filter='SessionFuzz.*'" >&2
    status=1
fi
exit "$status"
