#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks of .clang-tidy and
# cppcheck's warning, performance and portability checks. Prints every
# finding and exits 1 when there is one, 2 when a tool is missing.
#
#   tools/lint.sh [FILE...]      (default: every .cpp under src/)
#
# Needs clang-tidy and cppcheck (apt-get install clang-tidy cppcheck).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-lint"
cd "$root"

for tool in clang-tidy cppcheck cmake; do
    command -v "$tool" >/dev/null 2>&1 || { echo "lint: $tool not found" >&2; exit 2; }
done

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(find src -name '*.cpp' | sort)
fi

# The compile commands tell clang-tidy the flags of each file. The generate
# step may fail while a program of the tree is missing its main; the compile
# commands of the sources are written all the same.
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DPAGEWRIGHT_TESTS=OFF >"$build/configure.log" 2>&1 &&
        [ ! -f "$build/compile_commands.json" ]; then
    cat "$build/configure.log" >&2
    exit 2
fi

findings=0
report="$build/clang-tidy.txt"
printf '%s\n' "${files[@]}" |
    xargs -P"$(nproc)" -n1 clang-tidy -p "$build" --quiet 2>/dev/null >"$report"
if grep -qE '(warning|error):' "$report"; then
    grep -E '(warning|error):' -A3 "$report"
    findings=1
fi

if ! cppcheck --quiet --std=c++20 --language=c++ -I src \
        --enable=warning,performance,portability --inline-suppr \
        --suppress=missingIncludeSystem --error-exitcode=1 \
        --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
        "${files[@]}"; then
    findings=1
fi

if [ "$findings" -ne 0 ]; then
    echo "lint: findings above" >&2
else
    echo "lint: clean"
fi
exit "$findings"
