#!/usr/bin/env bash
# Builds the Debian package from a fresh Release build of the two programs
# and checks it with lintian; a lintian error fails. Usage:
#   tools/package.sh [FOLDER]    (default: build-package; emptied first)
# The package is left in FOLDER. Exits 77 (skipped, for the tests) when
# dpkg-deb or lintian is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$here/build-package}"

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
deb="$(ls "$folder"/pagewright_*.deb)"
echo "package.sh: built $deb"
# lintian warns that it runs as root, which CI does; that is not a finding.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "package.sh: lintian found no errors"
