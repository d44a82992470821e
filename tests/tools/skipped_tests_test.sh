#!/usr/bin/env bash
# tools/skipped-tests.sh on what ctest really writes: a small project whose
# tests skip in each way this tree's tests do (GoogleTest's GTEST_SKIP, a
# CMake script's "skipped: " line, a script's exit 77), pass, fail, or
# cannot start. Catches a skip whose reason is lost or miscounted, and a
# failure counted as a skip. Usage: skipped_tests_test.sh SCRIPT CMAKE CTEST
set -uo pipefail
script="$1" cmake="$2" ctest="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
# As gtest_discover_tests sees a skipped GoogleTest test.
function(gtest_like name text)
  add_test(NAME ${name} COMMAND sh -c "printf '[ RUN      ] A.${name}\\n${text}[  SKIPPED ] A.${name} (0 ms)\\n'")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
gtest_like(noDosbox1 "a.cpp:3: Skipped\\ndosbox is not <installed> & so on\\n")
gtest_like(noDosbox2 "a.cpp:3: Skipped\\ndosbox is not <installed> & so on\\n")
gtest_like(silent "a.cpp:9: Skipped\\n")
add_test(NAME script COMMAND sh -c "echo 'skipped: sigrok-cli is not installed'")
set_tests_properties(script PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
add_test(NAME exit77 COMMAND sh -c "echo building; echo 'package.sh: lintian is not installed' >&2; exit 77")
set_tests_properties(exit77 PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME passes COMMAND sh -c "echo 'skipped: not this one'")
add_test(NAME fails COMMAND sh -c "echo 'a.cpp:3: Skipped'; exit 1")
add_test(NAME cannotStart COMMAND /nonexistent/program)
END

"$cmake" -S "$scratch" -B "$scratch/build" >/dev/null || exit 1
"$ctest" --test-dir "$scratch/build" --output-junit "$scratch/junit.xml" >/dev/null 2>&1
got="$("$script" "$scratch/junit.xml" "$scratch/missing.xml")"
expected="dosbox is not <installed> & so on: 2 tests skipped
no reason given: 1 test skipped
package.sh: lintian is not installed: 1 test skipped
sigrok-cli is not installed: 1 test skipped"
if [ "$got" != "$expected" ]; then
    printf 'FAIL: expected\n%s\ngot\n%s\n' "$expected" "$got"
    exit 1
fi
if [ -n "$("$script" "$scratch/missing.xml")" ]; then
    echo "FAIL: a missing file gave reasons"
    exit 1
fi
echo "ok"
