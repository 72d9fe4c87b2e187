# Shared by the stage scripts: configure and build one CMake preset.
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
