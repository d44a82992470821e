#!/usr/bin/env bash
# Builds the Debian packages from a fresh Release build and checks them with
# lintian; a lintian error fails. pagewright holds the programmer, its bench
# and the DOS program; pagewright-dos-sim, the emulated PC, is built where
# the Unicorn and Capstone libraries are installed. Usage:
#   tools/package.sh [FOLDER]    (default: build-package; emptied first)
# The packages are left in FOLDER. Exits 77 (skipped, for the tests) when
# dpkg-deb or lintian is not installed, and 2 when FOLDER is not one it may
# empty.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd -P)"
folder="${1:-$here/build-package}"

# FOLDER is emptied, so it must be new, empty or an earlier build of this
# source tree (its CMakeCache.txt names the tree), and neither the tree
# itself nor a folder that holds it: anything else holds the user's files.
if [ -e "$folder" ] || [ -L "$folder" ]; then
    if [ ! -d "$folder" ]; then
        echo "package.sh: $folder is not a folder; not touched" >&2
        exit 2
    fi
    real="$(cd "$folder" && pwd -P)"
    case "$here/" in
        "${real%/}/"*)
            echo "package.sh: $folder holds the source tree; give a build folder of its own" >&2
            exit 2 ;;
    esac
    built_from="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$real/CMakeCache.txt" 2>/dev/null || true)"
    built_from="$( { [ -n "$built_from" ] && cd "$built_from" 2>/dev/null && pwd -P; } || true)"
    if [ -n "$(ls -A "$real")" ] && [ "$built_from" != "$here" ]; then
        echo "package.sh: $folder holds files that are not a build of this package;" \
             "not emptied (give a new or empty folder)" >&2
        exit 2
    fi
fi

for tool in cmake dpkg-deb lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "package.sh: $tool is not installed (sudo apt-get install $tool); no package built" >&2
        exit 77
    fi
done

# The distribution's hardening flags where dpkg-buildflags is there, as a
# Debian build would use them; the debug information they ask for is
# stripped when the package is made.
cxxflags=""
ldflags=""
if command -v dpkg-buildflags >/dev/null 2>&1; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    ldflags="$(dpkg-buildflags --get LDFLAGS)"
fi

rm -rf "$folder"
cmake -S "$here" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DPAGEWRIGHT_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$folder" -j4 >/dev/null
(cd "$folder" && cpack -G DEB >/dev/null)
debs=("$folder"/*.deb)
for deb in "${debs[@]}"; do
    echo "package.sh: built $deb"
done
# lintian warns that it runs as root, which CI does; that is not a finding.
lintian --fail-on error "${debs[@]}" 2> >(grep -v 'running with root privileges' >&2)
echo "package.sh: lintian found no errors"
