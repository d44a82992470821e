# Checks that the packages the build needs are installed, and says which
# Debian package to install for each one that is missing.
# shellcheck shell=bash

pagewright_missing=()

pagewright_need_command() {  # command package
    command -v "$1" >/dev/null 2>&1 || pagewright_missing+=("$2")
}

pagewright_check_prerequisites() {
    pagewright_missing=()
    pagewright_need_command cmake cmake
    pagewright_need_command g++ g++
    pagewright_need_command make make
    if [ "${1:-}" = tests ]; then
        if ! ls /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
                /usr/share/cmake*/Modules/FindGTest.cmake >/dev/null 2>&1 ||
           ! ls /usr/include/gtest/gtest.h >/dev/null 2>&1; then
            pagewright_missing+=(libgtest-dev)
        fi
    fi
    if [ ${#pagewright_missing[@]} -gt 0 ]; then
        echo "Missing prerequisites. Install them with:" >&2
        echo "    sudo apt-get install ${pagewright_missing[*]}" >&2
        return 1
    fi
}
