#!/usr/bin/env bash
# Counts the instructions of the whole program through its menu on the
# emulated bench, with valgrind's callgrind: for the W25X40's write, verify
# and read, the program's own instructions per chip byte against those of
# the emulated port accesses it makes (the adapter and chip behind
# writePort, readPort and the bench's clock behind timingWait). Unlike CPU
# time, the counts do not change from run to run, so any work added per
# byte shows at once. Prints figures only.
#
#   benchmarks/instructions.sh [BUILD FOLDER]     (default: build)
#
# Needs valgrind (apt-get install valgrind).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
for tool in valgrind callgrind_annotate; do
    command -v "$tool" >/dev/null || { echo "$tool not found; install valgrind" >&2; exit 2; }
done
cmake --build "$build" -j4 --target bench_speed >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bytes=$((512 * 1024))
for command in write verify read; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$command.out" \
        "$build/benchmarks/bench_speed" --menu-only "$command" >/dev/null 2>"$work/$command.log"
    callgrind_annotate --inclusive=yes --threshold=100 "$work/$command.out" >"$work/$command.txt"
    # Inclusive instruction counts of the session and of the emulated
    # accesses; 0 for a function the build put in line everywhere (a
    # Release build puts the bench's timingWait into timingWaitPasses).
    count() {
        awk -v name="$1" '$0 ~ "[ :]" name "\\(" { gsub(",", "", $1); found = $1; exit }
                          END { print found + 0 }' "$work/$command.txt"
    }
    session="$(count runSession)"
    if [ "$session" -eq 0 ]; then
        echo "instructions.sh: no runSession in the $command profile" >&2
        exit 1
    fi
    # The bit loops wait through timingWaitPasses, which holds or calls the
    # bench's timingWait: counting both would count the waits twice.
    waits="$(count timingWaitPasses)"
    [ "$waits" -ne 0 ] || waits="$(count timingWait)"
    ports=$(($(count writePort) + $(count readPort) + waits))
    own=$((session - ports))
    awk -v c="$command" -v own="$own" -v ports="$ports" -v bytes="$bytes" 'BEGIN {
        printf "W25X40   %-6s through the menu: %.1f instructions per byte of the program'"'"'s own, " \
               "%.1f of port accesses, own / port accesses %.3f\n", c, own / bytes, ports / bytes, own / ports }'
done
