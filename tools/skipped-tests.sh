#!/usr/bin/env bash
# Says why tests were skipped: reads the JUnit files that `ctest
# --output-junit` wrote and prints each distinct reason once, with the number
# of tests it skipped, most first. Usage: tools/skipped-tests.sh JUNIT.xml...
# (a file that is missing counts as no tests). Prints nothing when no test
# was skipped.
#
# The reason is what the test printed: the line after GoogleTest's
# "file:line: Skipped" (GTEST_SKIP() << "reason"), else a line
# "skipped: reason" (the CMake script tests), else its last line (a script
# that exits 77).
set -euo pipefail
files=()
for file in "$@"; do
    [ -f "$file" ] && files+=("$file")
done
[ ${#files[@]} -gt 0 ] || exit 0

LC_ALL=C awk '
function decode(text) {
    gsub(/&lt;/, "<", text)
    gsub(/&gt;/, ">", text)
    gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text)
    gsub(/&amp;/, "\\&", text)
    return text
}
function reason(    i, line, last) {
    for (i = 1; i <= lines; ++i) {
        if (output[i] ~ /: Skipped$/) {
            line = i < lines ? output[i + 1] : ""
            return line == "" || line ~ /^\[  SKIPPED \]/ ? "no reason given" : line
        }
    }
    last = ""
    for (i = 1; i <= lines; ++i) {
        if (output[i] ~ /^skipped: /) {
            return substr(output[i], 10)
        }
        if (output[i] ~ /[^ \t]/) {
            last = output[i]
        }
    }
    return last == "" ? "no reason given" : last
}
/<testcase / {
    skipped = 0
    lines = 0
    inOutput = 0
}
# ctest counts a test as skipped by its SKIP_RETURN_CODE or
# SKIP_REGULAR_EXPRESSION; a test that could not start is a failure.
/<skipped message="SKIP_/ {
    skipped = 1
}
{
    text = $0
    if (!inOutput && (at = index(text, "<system-out>")) > 0) {
        inOutput = 1
        text = substr(text, at + length("<system-out>"))
    }
    if (inOutput) {
        if ((at = index(text, "</system-out>")) > 0) {
            inOutput = 0
            text = substr(text, 1, at - 1)
            if (text != "") {
                output[++lines] = decode(text)
            }
        } else {
            output[++lines] = decode(text)
        }
    }
}
/<\/testcase>/ && skipped {
    why = reason()
    if (!(why in count)) {
        order[++reasons] = why
    }
    ++count[why]
    skipped = 0
}
END {
    for (i = 1; i <= reasons; ++i) {
        printf "%d\t%s\n", count[order[i]], order[i]
    }
}
' "${files[@]}" | sort -t "$(printf '\t')" -k1,1nr -k2 | while IFS="$(printf '\t')" read -r n why; do
    if [ "$n" -eq 1 ]; then
        echo "$why: 1 test skipped"
    else
        echo "$why: $n tests skipped"
    fi
done
