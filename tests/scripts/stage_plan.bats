#!/usr/bin/env bats
# Which stages scripts/test runs and which packages scripts/install-deps takes,
# on an x86-64 and on a 64-bit ARM machine, each given as TOVRIN_MACHINE.

load tree

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
}

# The stages of the full run, in order, each "NAME: STATUS", on a machine
# without the real engine's SDK.
plan() {
    env -u BASS_SDK TOVRIN_MACHINE=$1 scripts/test --list |
        sed -nE 's/^  ([^:]+): ([a-z ]+)(:.*)?$/\1: \2/p'
}

@test "an x86-64 machine runs every stage of the full run, the debug workflow aside" {
    run plan amd64
    [ "$status" -eq 0 ]
    expected="05-lint: runs
10-scripts: runs
asan: runs
tsan: runs
win32: runs
win64: runs
linux-arm64: runs
linux-armhf: runs
linux-x86_64: runs
50-real-bass: skipped
55-device-failure: skipped
60-fuzz: runs
70-soak: runs
80-package: runs
85-reproducible: runs
90-bench: runs"
    [ "$output" = "$expected" ]
}

@test "a 64-bit ARM machine skips the wine stages and runs its own target natively" {
    run plan arm64
    [ "$status" -eq 0 ]
    expected="05-lint: runs
10-scripts: runs
asan: runs
tsan: runs
win32: skipped
win64: skipped
linux-arm64: runs
linux-armhf: runs
linux-x86_64: runs
50-real-bass: skipped
55-device-failure: skipped
60-fuzz: runs
70-soak: runs
80-package: runs
85-reproducible: runs
90-bench: runs"
    [ "$output" = "$expected" ]
    run env TOVRIN_MACHINE=arm64 scripts/test --list
    [[ "$output" == *"win32: skipped: its Windows x86 programs run only under wine on an x86-64 machine, and this one is arm64"* ]]
    # Each machine's own target is its own preset's workflow, run natively.
    [ "$(TOVRIN_MACHINE=arm64 scripts/release host)" = linux-arm64 ]
    [ -z "$(TOVRIN_MACHINE=arm64 scripts/release field linux-arm64 run)" ]
    [ -z "$(TOVRIN_MACHINE=amd64 scripts/release field linux-x86_64 run)" ]
}

@test "without TOVRIN_MACHINE the machine is dpkg's architecture" {
    run env -u TOVRIN_MACHINE scripts/test --list
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "stages on this $(dpkg --print-architecture) machine:" ]
}

@test "install-deps takes only what the machine can install and run" {
    # machine, packages that must be listed, packages that must not
    while read -r machine present absent; do
        run env TOVRIN_MACHINE="$machine" scripts/install-deps --list
        [ "$status" -eq 0 ]
        for pkg in ${present//,/ }; do
            grep -qxF "$pkg" <<<"$output" || { echo "$machine: $pkg missing"; return 1; }
        done
        for pkg in ${absent//,/ }; do
            ! grep -qxF "$pkg" <<<"$output" || { echo "$machine: $pkg listed"; return 1; }
        done
    done <<'EOF'
amd64 cmake,wine,wine32:i386,g++-mingw-w64-i686-posix,g++-aarch64-linux-gnu,g++-arm-linux-gnueabihf,qemu-user,clang,mono-mcs,fusefat g++-x86-64-linux-gnu
arm64 cmake,g++-arm-linux-gnueabihf,g++-x86-64-linux-gnu,qemu-user,clang,mono-mcs,fp-compiler,libbenchmark-dev,python3-matplotlib,exfat-fuse wine,wine32:i386,wine64,g++-mingw-w64-i686-posix,g++-mingw-w64-x86-64-posix,g++-aarch64-linux-gnu,fusefat,fusefat[amd64,i386]
EOF
}

@test "install-deps names a stage the machine does not run and installs nothing for it" {
    run env TOVRIN_MACHINE=arm64 scripts/install-deps --list win32
    [ "$status" -eq 0 ]
    [[ "$output" == *"install-deps: nothing for win32, which this machine does not run: "*"wine"* ]]
    ! grep -qE '^(wine|wine32:i386|g\+\+-mingw-w64-i686-posix)$' <<<"$output"
}

@test "install-deps gives the machine's own target the native packages, not its cross compiler" {
    # machine, stage, a package it must get, one it must not
    while read -r machine stage present absent; do
        run env TOVRIN_MACHINE="$machine" scripts/install-deps --list "$stage"
        [ "$status" -eq 0 ]
        grep -qxF "$present" <<<"$output" || { echo "$machine $stage: $present missing"; return 1; }
        ! grep -qxF "$absent" <<<"$output" || { echo "$machine $stage: $absent listed"; return 1; }
    done <<'EOF'
amd64 linux-x86_64 mono-mcs g++-x86-64-linux-gnu
arm64 linux-arm64 mono-mcs g++-aarch64-linux-gnu
arm64 linux-x86_64 g++-x86-64-linux-gnu mono-mcs
amd64 linux-arm64 g++-aarch64-linux-gnu mono-mcs
EOF
}

@test "a skipped stage is reported with its reason and counted as no passed test" {
    run env TOVRIN_MACHINE=arm64 scripts/test win64
    [ "$status" -eq 0 ]
    [[ "$output" == *"=== stage win64: skipped: its Windows x86 programs run only under wine"* ]]
    [[ "${lines[-1]}" == "tests: 0 passed, 0 failed, 0 skipped; not counted: the tests of the skipped stages win64" ]]
}

@test "the archives are those of the targets the machine runs" {
    while read -r machine presets; do
        run env TOVRIN_MACHINE="$machine" bash -c 'source scripts/lib.sh && package_targets | xargs'
        [ "$status" -eq 0 ]
        [ "$output" = "$presets" ] || { echo "$machine: $output"; return 1; }
    done <<'EOF'
amd64 linux-x86_64 linux-arm64 linux-armhf win32 win64
arm64 linux-x86_64 linux-arm64 linux-armhf
EOF
}

@test "a new preset or stage script joins the list with no other change" {
    tree="$BATS_TEST_TMPDIR/tree"
    copy_tree "$tree"
    : >"$tree/scripts/stages/50-extra.sh"
    : >"$tree/scripts/stages/07-early.sh"
    printf 'set(TOVRIN_LINUX_TRIPLE riscv64-linux-gnu)\n' >"$tree/cmake/toolchains/linux-riscv64.cmake"
    cat >"$tree/cmake/presets/riscv.json" <<'EOF'
{
  "version": 6,
  "include": ["base.json"],
  "configurePresets": [
    {"name": "riscv-base", "hidden": true, "inherits": "base",
     "toolchainFile": "${sourceDir}/cmake/toolchains/linux-riscv64.cmake"},
    {"name": "linux-riscv64", "inherits": "riscv-base", "vendor": {"tovrin": {"debian": "riscv64"}}}
  ],
  "workflowPresets": [
    {"name": "linux-riscv64", "steps": [{"type": "configure", "name": "linux-riscv64"}]}
  ]
}
EOF
    sed -i 's|"cmake/presets/fuzz.json"|"cmake/presets/fuzz.json", "cmake/presets/riscv.json"|' \
        "$tree/CMakePresets.json"
    cd "$tree"
    run plan arm64
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(sed -n 2p <<<"$output")" = "07-early: runs" ]
    [ "$(grep -n . <<<"$output" | grep -E 'linux-riscv64|50-extra|60-fuzz' | cut -d: -f2- | xargs)" = \
        "linux-riscv64: runs 50-extra: runs 60-fuzz: runs" ]
    # On its own kind of machine it runs, natively; the other cross targets do not.
    run env TOVRIN_MACHINE=riscv64 scripts/test --list
    [[ "$output" == *"linux-riscv64: runs"* ]]
    [[ "$output" == *"linux-arm64: skipped: the Linux cross targets (here aarch64-linux-gnu) run on x86-64 and 64-bit ARM machines"* ]]
}

@test "the stages on the real engine run where BASS_SDK names a folder, and say why not elsewhere" {
    run env -u BASS_SDK scripts/test --list
    [[ "$output" == *"50-real-bass: skipped: the tests on the real engine need its SDK: unpack the BASS zips"*"set BASS_SDK to it"* ]]
    run env BASS_SDK="$BATS_TEST_TMPDIR/none" scripts/test --list
    [[ "$output" == *"50-real-bass: skipped: BASS_SDK names $BATS_TEST_TMPDIR/none, which is not a folder"* ]]
    mkdir -p "$BATS_TEST_TMPDIR/sdk"
    run env BASS_SDK="$BATS_TEST_TMPDIR/sdk" scripts/test --list
    [[ "$output" == *"50-real-bass: runs"* ]]
}

@test "the failing device runs on an x86-64 machine with BASS_SDK; an ARM machine is told what it gets instead" {
    mkdir -p "$BATS_TEST_TMPDIR/sdk"
    # machine, BASS_SDK given, what the listing says of the stage
    while read -r machine sdk expected; do
        if [ "$sdk" = yes ]; then
            run env TOVRIN_MACHINE="$machine" BASS_SDK="$BATS_TEST_TMPDIR/sdk" scripts/test --list
        else
            run env -u BASS_SDK TOVRIN_MACHINE="$machine" scripts/test --list
        fi
        [ "$status" -eq 0 ]
        [[ "$output" == *"55-device-failure: ${expected}"* ]] || { echo "$machine $sdk: $output"; return 1; }
    done <<'EOF'
amd64 yes runs
amd64 no skipped: the tests on the real engine need its SDK
arm64 yes skipped: it fails a real output device under the vendor's x86-64 library
arm64 no skipped: it fails a real output device
EOF
    run env TOVRIN_MACHINE=arm64 BASS_SDK="$BATS_TEST_TMPDIR/sdk" scripts/test --list
    [[ "$output" == *"an ARM machine gets the real engine's tests of 50-real-bass instead"*"(this machine is arm64)"* ]]
    # Its packages only where it runs.
    run env TOVRIN_MACHINE=amd64 BASS_SDK="$BATS_TEST_TMPDIR/sdk" scripts/install-deps --list
    grep -qx pulseaudio <<<"$output"
    run env TOVRIN_MACHINE=arm64 BASS_SDK="$BATS_TEST_TMPDIR/sdk" scripts/install-deps --list
    ! grep -qx pulseaudio <<<"$output"
}
