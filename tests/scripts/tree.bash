# copy_tree DIR: this tree's scripts, presets and toolchain files, copied into
# DIR to be changed there as a new preset, target or stage would change them.
copy_tree() {
    mkdir -p "$1/scripts/stages" "$1/cmake"
    mkdir -p "$1/packaging/archive"
    cp -r packaging/release "$1/packaging/"
    cp packaging/checks.sh "$1/packaging/"
    cp packaging/archive/check "$1/packaging/archive/"
    cp scripts/lib.sh scripts/release scripts/test scripts/install-deps \
        scripts/package scripts/packages.txt "$1/scripts/"
    cp scripts/stages/*.sh "$1/scripts/stages/"
    cp -r cmake/presets cmake/toolchains "$1/cmake/"
    cp CMakePresets.json "$1/"
}
