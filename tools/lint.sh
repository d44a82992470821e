#!/usr/bin/env bash
# Static analysis of src/: first the order of the layers (every #include
# "..." against the folders a file may include), then clang-tidy with the
# checks of .clang-tidy and cppcheck's warning, performance and portability
# checks. Prints every finding and exits 1 when there is one, 2 when a tool
# is missing.
#
#   tools/lint.sh [FILE...]        (default: every .cpp under src/)
#   tools/lint.sh --includes [SRC] only the order of the layers, of the tree
#                                  at SRC (default: src/)
#
# Needs clang-tidy and cppcheck (apt-get install clang-tidy cppcheck).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-lint"
cd "$root"

# The layers, from the top: the programs (src/*.cpp, the emulated PC, the
# hosts that run the program themselves, the DOS program's entry), then app
# and cli beside each other (neither includes the other), ops, chip, link,
# config, and the platform's headers at the bottom. A platform backend
# (src/platform/NAME/) includes only platform headers and backends; nothing
# of the core includes a backend. Each include that breaks the order is
# printed as file:line and fails the check.
check_includes() {  # the src folder
    local src="$1"
    (cd "$src" && find . -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.S' \) | sed 's|^\./||' | sort |
        xargs grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null) |
    awk -v src="${src%/}" '
        # The layer of a path under src/.
        function layer(path) {
            if (path !~ /\//) return "top"   # the programs and their generated headers
            if (path ~ /^(emulated_pc|host)\// || path == "platform/dos/main.cpp") return "top"
            if (path ~ /^(app|cli|ops|chip|link|config)\//) { sub(/\/.*/, "", path); return path }
            if (path ~ /^platform\/[^\/]+$/) return "platform"
            if (path ~ /^platform\//) return "backend"
            return "unknown"
        }
        BEGIN {
            allowed["top"] = " top app cli ops chip link config platform backend "
            allowed["app"] = " app ops chip link config platform "
            allowed["cli"] = " cli ops chip link config platform "
            allowed["ops"] = " ops chip link config platform "
            allowed["chip"] = " chip link config platform "
            allowed["link"] = " link config platform "
            allowed["config"] = " config platform "
            allowed["platform"] = " platform "
            allowed["backend"] = " platform backend "
        }
        {
            # file:line:text, with the included name between the quotes
            first = index($0, ":"); file = substr($0, 1, first - 1)
            rest = substr($0, first + 1); second = index(rest, ":"); line = substr(rest, 1, second - 1)
            name = rest; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
            from = layer(file); to = layer(name)
            if (index(allowed[from], " " to " ") == 0) {
                printf "%s/%s:%s: %s (%s) includes %s (%s)\n", src, file, line, file, from, name, to
                bad = 1
            }
        }
        END { exit bad }'
}

if [ "${1:-}" = "--includes" ]; then
    if check_includes "${2:-src}"; then
        echo "lint: the includes keep the order of the layers"
        exit 0
    fi
    echo "lint: includes against the order of the layers above" >&2
    exit 1
fi
layers=0
check_includes src || layers=1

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

if [ "$layers" -ne 0 ]; then
    echo "lint: includes against the order of the layers above" >&2
    findings=1
fi
if [ "$findings" -ne 0 ]; then
    echo "lint: findings above" >&2
else
    echo "lint: clean"
fi
exit "$findings"
