# Checks that the packages the build needs are installed, and says which
# Debian package to install for each one that is missing.
# shellcheck shell=bash

pagewright_missing=()

pagewright_need_command() {  # command package
    command -v "$1" >/dev/null 2>&1 || pagewright_missing+=("$2")
}

pagewright_have_gtest() {
    local config
    [ -f /usr/include/gtest/gtest.h ] || return 1
    for config in /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake; do
        [ -f "$config" ] && return 0
    done
    return 1
}

pagewright_check_prerequisites() {
    pagewright_missing=()
    pagewright_need_command cmake cmake
    pagewright_need_command g++ g++
    pagewright_need_command make make
    if [ "${1:-}" = tests ] && ! pagewright_have_gtest; then
        pagewright_missing+=(libgtest-dev)
    fi
    if [ ${#pagewright_missing[@]} -gt 0 ]; then
        echo "Missing prerequisites. Install them with:" >&2
        echo "    sudo apt-get install ${pagewright_missing[*]}" >&2
        return 1
    fi
}
