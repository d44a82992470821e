#!/usr/bin/env bash
# tools/lint.sh --includes: the tree keeps the order of the layers, and an
# include that goes up (a table of such cases, each planted in a copy of
# the tree) is refused with the file and line that holds it.
set -uo pipefail
lint="$1"
src="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0

if ! out="$("$lint" --includes "$src" 2>&1)"; then
    echo "FAIL: the tree itself: $out"; failed=1
fi

# file that gets the include, the included header
cases=(
    "chip/commands.h app/console_text.h"        # the chip reaching into the menu's texts
    "config/config.cpp link/port_lines.h"       # the configuration writing a link record
    "ops/transfer_files.h app/console_text.h"   # ops reading the menu's typed name
    "cli/progress.cpp app/program.h"            # cli beside app, not above it
    "app/program.cpp cli/command_line.h"        # app beside cli, not above it
    "platform/bench/bench_ports.cpp config/config.h"  # a backend reading the configuration
    "link/spi.cpp platform/bench/bench.h"       # the core reaching a backend
)
for entry in "${cases[@]}"; do
    read -r file header <<<"$entry"
    rm -rf "$scratch/src"
    cp -r "$src" "$scratch/src"
    line=$(($(wc -l <"$scratch/src/$file") + 1))
    echo "#include \"$header\"" >>"$scratch/src/$file"
    out="$("$lint" --includes "$scratch/src" 2>&1)"
    status=$?
    if [ "$status" -ne 1 ]; then
        echo "FAIL: $file including $header: status $status, expected 1"; failed=1
    fi
    if ! grep -qF "$scratch/src/$file:$line: " <<<"$out"; then
        echo "FAIL: $file including $header: not reported at line $line: $out"; failed=1
    fi
done
exit "$failed"
