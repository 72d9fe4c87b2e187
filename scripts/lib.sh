# Shared by the stage scripts: configure and build, or configure, build and
# test, one CMake preset.
# shellcheck shell=bash

jobs() { nproc 2>/dev/null || echo 2; }

# build_preset NAME: configures and builds one preset.
build_preset() {
    local preset=$1
    echo "==> preset ${preset}: configure"
    cmake --preset "${preset}" >"build/logs/${preset}.configure.log" 2>&1 ||
        { cat "build/logs/${preset}.configure.log"; return 1; }
    echo "==> preset ${preset}: build"
    cmake --build --preset "${preset}" -j "$(jobs)"
}

# run_preset NAME [COMMAND...]: COMMAND, if given, runs after the build and
# before the tests (to prepare what the tests run in, say).
run_preset() {
    local preset=$1
    shift
    build_preset "${preset}" || return 1
    if [ $# -gt 0 ]; then
        echo "==> preset ${preset}: $*"
        "$@" || return 1
    fi
    echo "==> preset ${preset}: test"
    ctest --preset "${preset}" -j "$(jobs)"
}

# wine_prefix DIR ARCH: creates the wine prefix DIR for ARCH (win32 or win64)
# once, and waits until wine has finished with it, so that tests started in
# parallel afterwards find it ready. Console programs need no display.
wine_prefix() {
    WINEPREFIX=$1 WINEARCH=$2 WINEDEBUG=-all wineboot --init &&
        WINEPREFIX=$1 wineserver --wait
}
