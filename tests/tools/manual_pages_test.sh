#!/usr/bin/env bash
# Formats every manual page as man does on terminals of 60, 80 and 100
# columns, with all of groff's warnings on: a warning (a line it cannot
# adjust or break, an unknown macro) fails. Usage: manual_pages_test.sh PAGE...
# Exits 77 (skipped) when groff is not installed.
set -uo pipefail
if ! command -v groff >/dev/null 2>&1; then
    echo "skipped: groff is not installed"
    exit 77
fi
status=0
for page in "$@"; do
    for columns in 60 80 100; do
        # man sets the line length two columns short of the terminal's width.
        warnings="$(groff -ww -z -man -Tutf8 -rLL=$((columns - 2))n "$page" 2>&1)"
        if [ -n "$warnings" ]; then
            echo "$page at $columns columns:"
            echo "$warnings"
            status=1
        fi
    done
done
exit $status
