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

# The targets as a machine builds them, each from its own preset, one a
# line: TARGET CC RUN ("-" for a target whose programs run natively).
targets_on() {
    TOVRIN_MACHINE=$1 bash -c 'source scripts/lib.sh && read_release_targets &&
        for target in "${release_targets[@]}"; do
            echo "$target ${target_field[$target.cc]} ${target_field[$target.run]:--}"
        done'
}

@test "each target is built by its own preset everywhere, and runs natively or under its emulator" {
    # machine, then what targets_on lists
    table="amd64 linux-x86_64 x86_64-linux-gnu-gcc -
amd64 linux-arm64 aarch64-linux-gnu-gcc qemu-aarch64 -L /usr/aarch64-linux-gnu
amd64 linux-armhf arm-linux-gnueabihf-gcc qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7
amd64 win32 i686-w64-mingw32-gcc wine
amd64 win64 x86_64-w64-mingw32-gcc wine
arm64 linux-x86_64 x86_64-linux-gnu-gcc qemu-x86_64 -L /usr/x86_64-linux-gnu
arm64 linux-arm64 aarch64-linux-gnu-gcc -
arm64 linux-armhf arm-linux-gnueabihf-gcc qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7
arm64 win32 i686-w64-mingw32-gcc wine
arm64 win64 x86_64-w64-mingw32-gcc wine"
    for machine in amd64 arm64; do
        run targets_on "$machine"
        [ "$status" -eq 0 ]
        [ "$output" = "$(sed -n "s/^${machine} //p" <<<"$table")" ] || { echo "$machine: $output"; return 1; }
    done
}

@test "scripts/package refuses, in one line, what is no release target or is not built on the machine" {
    # machine|target|what it says
    while IFS='|' read -r machine target expected; do
        run env TOVRIN_MACHINE="$machine" scripts/package --out "$BATS_TEST_TMPDIR/out" "$target"
        [ "$status" -eq 2 ] && [ "$output" = "$expected" ] || { echo "$machine $target: $output"; return 1; }
    done <<'EOF_'
amd64|hosts|scripts/package: 'hosts' is not a release target (one of: linux-x86_64 linux-arm64 linux-armhf win32 win64)
amd64|release|scripts/package: 'release' is not a release target (one of: linux-x86_64 linux-arm64 linux-armhf win32 win64)
arm64|win32|scripts/package: this arm64 machine does not build win32: its Windows x86 programs run only under wine on an x86-64 machine, and this one is arm64
EOF_
    [ ! -e "$BATS_TEST_TMPDIR/out" ]
}

@test "a new release target is its preset and its toolchain file, and the checks know it" {
    tree="$BATS_TEST_TMPDIR/tree"
    copy_tree "$tree"
    printf 'set(TOVRIN_LINUX_TRIPLE riscv64-linux-gnu)\nset(TOVRIN_QEMU qemu-riscv64)\n' \
        >"$tree/cmake/toolchains/linux-riscv64.cmake"
    cat >"$tree/cmake/presets/riscv.json" <<'EOF_'
{
  "version": 6,
  "include": ["cross.json"],
  "configurePresets": [
    {"name": "linux-riscv64", "inherits": "cross",
     "vendor": {"tovrin": {"archive": true, "library": "libtovrin.so.1", "nuget": "linux-riscv64",
       "wheel": "manylinux_2_31_riscv64", "format": "ELF64", "machine": "RISC-V",
       "title": "RISC-V library"}},
     "toolchainFile": "${sourceDir}/cmake/toolchains/linux-riscv64.cmake"}
  ]
}
EOF_
    sed -i 's|"cmake/presets/fuzz.json"|"cmake/presets/fuzz.json", "cmake/presets/riscv.json"|' \
        "$tree/CMakePresets.json"
    cd "$tree"
    run targets_on amd64
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "linux-riscv64 riscv64-linux-gnu-gcc qemu-riscv64 -L /usr/riscv64-linux-gnu" ]
    run targets_on riscv64
    [ "${lines[-1]}" = "linux-riscv64 riscv64-linux-gnu-gcc -" ]
    # The package check takes its machine from the new entry.
    run scripts/check-package --binary /bin/sh linux-riscv64
    [ "$status" -eq 1 ]
    [ "$output" = "/bin/sh is built for $(readelf -h /bin/sh | sed -n 's/^ *Machine: *//p'), expected RISC-V" ]
    run scripts/check-package --binary /bin/sh linux-sparc
    [ "$status" -eq 2 ]
    [[ "$output" == *"(known: linux-x86_64 linux-arm64 linux-armhf win32 win64 linux-riscv64)" ]]
}

@test "a target's entry without a key that it must give is refused in one line" {
    # key as refused, then what linux-armhf's entry says of it, emptied here
    while read -r key entry; do
        tree="$BATS_TEST_TMPDIR/$key"
        copy_tree "$tree"
        sed -i "s|${entry}|${entry%%:*}: \"\"|" "$tree/cmake/presets/cross.json"
        ! cmp -s cmake/presets/cross.json "$tree/cmake/presets/cross.json" || { echo "$key: not emptied"; return 1; }
        run "$tree/scripts/check-package" --binary /bin/sh linux-armhf
        [ "$status" -eq 1 ] &&
            [ "$output" = "read_release_targets: the release target linux-armhf has no ${key} in its preset" ] ||
            { echo "$key: $output"; return 1; }
    done <<'EOF_'
nuget "nuget": "linux-arm"
wheel "wheel": "manylinux_2_17_armv7l"
format "format": "ELF32"
machine "machine": "ARM"
title "title": "ARM hard-float library"
toolchain "toolchainFile": "${sourceDir}/cmake/toolchains/linux-armhf.cmake"
EOF_
}
