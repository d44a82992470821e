#!/usr/bin/env bash
# The Debian packages that tools/package.sh left in FOLDER (the test
# PackagePassesLintian builds them): the programmer's package holds the
# programmer, its bench and the DOS program, and depends on no emulator
# library; the emulated PC, where it is built, is a package of its own; each
# package's description names every program it holds and no other.
# Usage: package_contents_test.sh FOLDER DOS_SIM_BUILT (1 or 0)
set -uo pipefail
folder="$1" dos_sim_built="$2"
if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "skipped: dpkg-deb is not installed"
    exit 77
fi
shopt -s nullglob
main=("$folder"/pagewright_*.deb)
dos_sim=("$folder"/pagewright-dos-sim_*.deb)
if [ ${#main[@]} -eq 0 ]; then
    echo "skipped: no package was built (tools/package.sh needs dpkg-deb and lintian)"
    exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The paths a package holds, one a line. (Read whole before any grep -q:
# with pipefail, a grep that stops early would fail dpkg-deb's pipe.)
contents() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
programs_in() { contents "$1" | sed -n 's|^\./usr/bin/\(..*\)|\1|p' | sort; }

# Whether text names program as a word of its own (pagewright is not named
# by pagewright-sim), in any case (Pagewright names pagewright) or, with a
# third argument, in its own.
names() {  # text, program, [exact]
    local flags=-qiE
    [ $# -lt 3 ] || flags=-qE
    grep "$flags" -- "(^|[^-[:alnum:]])$2([^-[:alnum:]]|\$)" <<<"$1"
}

# Every program the package holds is named in its description, and no
# program of the other package is.
check_description() {  # deb, programs of the other package...
    local deb="$1" program
    shift
    local description
    description="$(dpkg-deb -f "$deb" Description)"
    for program in $(programs_in "$deb"); do
        names "$description" "$program" || fail "$(basename "$deb")'s description does not name $program"
    done
    for program in "$@"; do
        names "$description" "$program" exact &&
            fail "$(basename "$deb")'s description names $program, which is not in it"
    done
}

[ ${#main[@]} -eq 1 ] || fail "expected one pagewright package, found ${main[*]}"
main_programs="$(programs_in "${main[0]}" | tr '\n' ' ')"
[ "$main_programs" = "pagewright pagewright-sim " ] ||
    fail "pagewright's package holds the programs: $main_programs"
grep -q '/usr/share/pagewright/dos/PAGEWRIGHT.COM$' <<<"$(contents "${main[0]}")" ||
    fail "pagewright's package lacks PAGEWRIGHT.COM"
depends="$(dpkg-deb -f "${main[0]}" Depends)"
if grep -qE 'unicorn|capstone' <<<"$depends"; then
    fail "pagewright's package depends on the emulated PC's libraries: $depends"
fi
check_description "${main[0]}" pagewright-dos-sim

if [ "$dos_sim_built" = 1 ]; then
    if [ ${#dos_sim[@]} -ne 1 ]; then
        fail "expected one pagewright-dos-sim package, found ${dos_sim[*]}"
    else
        dos_programs="$(programs_in "${dos_sim[0]}" | tr '\n' ' ')"
        [ "$dos_programs" = "pagewright-dos-sim " ] ||
            fail "pagewright-dos-sim's package holds the programs: $dos_programs"
        grep -q '/usr/share/man/man1/pagewright-dos-sim\.1\.gz$' <<<"$(contents "${dos_sim[0]}")" ||
            fail "pagewright-dos-sim's package lacks its manual page"
        grep -q unicorn <<<"$(dpkg-deb -f "${dos_sim[0]}" Depends)" ||
            fail "pagewright-dos-sim's package does not depend on Unicorn"
        check_description "${dos_sim[0]}" pagewright pagewright-sim
    fi
elif [ ${#dos_sim[@]} -ne 0 ]; then
    fail "a pagewright-dos-sim package, though it is not built here"
fi
exit $failed
