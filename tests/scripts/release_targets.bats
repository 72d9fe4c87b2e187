#!/usr/bin/env bats
# The release targets as the presets' vendor entries give them
# (read_release_targets in scripts/lib.sh), as an x86-64 and a 64-bit ARM
# machine build and run them, each given as TOVRIN_MACHINE; and what the
# packaging scripts make of a new target, a faulty entry and a preset they
# make no archive from.

load tree

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
}

# The targets as a machine builds them, one a line: TARGET PRESET CC RUN
# ("-" for a target whose programs run natively).
targets_on() {
    TOVRIN_MACHINE=$1 bash -c 'source scripts/lib.sh && read_release_targets &&
        for target in "${release_targets[@]}"; do
            echo "$target ${target_field[$target.preset]} ${target_field[$target.cc]} ${target_field[$target.run]:--}"
        done'
}

@test "each target is built by its preset, or by release on its own machine, and runs under its emulator" {
    # machine, then what targets_on lists
    table="amd64 linux-x86_64 release gcc -
amd64 linux-arm64 linux-arm64 aarch64-linux-gnu-gcc qemu-aarch64 -L /usr/aarch64-linux-gnu
amd64 linux-armhf linux-armhf arm-linux-gnueabihf-gcc qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7
amd64 win32 win32 i686-w64-mingw32-gcc wine
amd64 win64 win64 x86_64-w64-mingw32-gcc wine
arm64 linux-x86_64 linux-x86_64 x86_64-linux-gnu-gcc qemu-x86_64 -L /usr/x86_64-linux-gnu
arm64 linux-arm64 release gcc -
arm64 linux-armhf linux-armhf arm-linux-gnueabihf-gcc qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7
arm64 win32 win32 i686-w64-mingw32-gcc wine
arm64 win64 win64 x86_64-w64-mingw32-gcc wine"
    for machine in amd64 arm64; do
        run targets_on "$machine"
        [ "$status" -eq 0 ]
        [ "$output" = "$(sed -n "s/^${machine} //p" <<<"$table")" ] || { echo "$machine: $output"; return 1; }
    done
}

@test "scripts/package refuses, in one line, a preset that makes no archive on the machine" {
    # machine|preset|what it says
    while IFS='|' read -r machine preset expected; do
        run env TOVRIN_MACHINE="$machine" scripts/package --out "$BATS_TEST_TMPDIR/out" "$preset"
        [ "$status" -eq 2 ] && [ "$output" = "$expected" ] || { echo "$machine $preset: $output"; return 1; }
    done <<'EOF_'
amd64|hosts|scripts/package: no archive is made from preset 'hosts' (one of: release linux-x86_64 linux-arm64 linux-armhf win32 win64)
riscv64|release|scripts/package: preset 'release' builds none of the release targets (linux-x86_64 linux-arm64 linux-armhf win32 win64) on this riscv64 machine
EOF_
    [ ! -e "$BATS_TEST_TMPDIR/out" ]
}
