#!/usr/bin/env bash
# tools/package.sh empties its FOLDER before it builds there. A folder that
# holds anything but an earlier build of this package (a typed ".", a home
# folder, a folder of other packages, the source tree) must be refused with
# status 2 and left exactly as it was: emptying it would lose the user's files.
set -uo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0

expect_refused() {  # description, folder argument, cwd
    local description="$1" folder="$2" cwd="$3"
    local status
    (cd "$cwd" && "$script" "$folder" >"$scratch/out" 2>"$scratch/err")
    status=$?
    if [ "$status" -ne 2 ]; then
        echo "FAIL: $description: status $status, expected 2"; failed=1
    fi
    if ! grep -q "package.sh: " "$scratch/err"; then
        echo "FAIL: $description: no reason on standard error"; failed=1
    fi
}

# A folder of the user's own files, named by path and as "." from inside it.
mine="$scratch/mine"
mkdir -p "$mine/sub"
echo "keep me" >"$mine/notes.txt"
echo "and me" >"$mine/sub/other.deb"
expect_refused "a folder with files of its own" "$mine" "$scratch"
expect_refused "the current folder as ." "." "$mine"
if [ "$(cat "$mine/notes.txt" 2>/dev/null)" != "keep me" ] ||
   [ "$(cat "$mine/sub/other.deb" 2>/dev/null)" != "and me" ]; then
    echo "FAIL: the user's files were removed"; failed=1
fi

# The source tree itself, and a folder above it, through a copy of the
# script inside a copy of the tree's top (so nothing real is at stake).
tree="$scratch/tree"
mkdir -p "$tree/tools"
cp "$script" "$tree/tools/package.sh"
echo "source" >"$tree/CMakeLists.txt"
expect_refused "the source tree" "$tree" "$scratch"
expect_refused "a folder above the source tree" "$scratch" "$tree"
if [ "$(cat "$tree/CMakeLists.txt" 2>/dev/null)" != "source" ]; then
    echo "FAIL: the source tree was removed"; failed=1
fi

[ "$failed" -eq 0 ] && echo "package.sh refuses every folder it must not empty"
exit "$failed"
