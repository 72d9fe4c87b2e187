#!/usr/bin/env bats
# The release targets as the presets' vendor entries give them (the release
# tool, scripts/release), as an x86-64 and a 64-bit ARM machine build and run
# them, each given as TOVRIN_MACHINE; and what the tool and the packaging
# scripts make of a new target, a faulty entry, a name that is no target and
# a preset they make no archive from.

bats_require_minimum_version 1.5.0
load tree

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
}

# The targets as a machine builds them, each from its own preset, one a
# line: TARGET CC RUN ("-" for a target whose programs run natively).
targets_on() {
    TOVRIN_MACHINE=$1 bash -c 'targets=$(scripts/release targets) &&
        for target in $targets; do
            run=$(scripts/release field "$target" run) &&
                echo "$target $(scripts/release field "$target" cc) ${run:--}" || exit 1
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
     "vendor": {"tovrin": {"archive": "tovrin-{version}-linux-riscv64.tar.gz",
       "library": "libtovrin.so.1", "nuget": "linux-riscv64", "debian": "riscv64",
       "wheel": "manylinux_2_31_riscv64", "format": "ELF64", "machine": "RISC-V",
       "title": "RISC-V library", "engine": "bass24-linux/libs/riscv64"}},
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
    run packaging/archive/check --binary /bin/sh linux-riscv64
    [ "$status" -eq 1 ]
    [ "$output" = "/bin/sh is built for $(readelf -h /bin/sh | sed -n 's/^ *Machine: *//p'), expected RISC-V" ]
    run packaging/archive/check --binary /bin/sh linux-sparc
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
        run "$tree/packaging/archive/check" --binary /bin/sh linux-armhf
        [ "$status" -eq 1 ] &&
            [ "$output" = "packaging/archive/check: the release target linux-armhf has no ${key} in its preset" ] ||
            { echo "$key: $output"; return 1; }
    done <<'EOF_'
archive "archive": "tovrin-{version}-linux-armhf.tar.gz"
engine "engine": "bass24-linux/libs/armhf"
nuget "nuget": "linux-arm"
wheel "wheel": "manylinux_2_17_armv7l"
format "format": "ELF32"
machine "machine": "ARM"
title "title": "ARM hard-float library"
toolchain "toolchainFile": "${sourceDir}/cmake/toolchains/linux-armhf.cmake"
EOF_
}

@test "the release tool refuses, in one line on stderr, a name that is no target, a field or command it lacks, a wrong call and a file it cannot use" {
    # status|arguments|what it says on stderr
    while IFS='|' read -r expected_status arguments expected; do
        read -ra words <<<"$arguments"
        run --separate-stderr scripts/release "${words[@]}"
        [ "$status" -eq "$expected_status" ] && [ -z "$output" ] && [ "$stderr" = "$expected" ] ||
            { echo "$arguments: status $status, stdout '$output', stderr '$stderr'"; return 1; }
    done <<'EOF_'
2|field linux-sparc machine|scripts/release: 'linux-sparc' is not a release target (one of: linux-x86_64 linux-arm64 linux-armhf win32 win64)
2|archive hosts 1.0.0|scripts/release: 'hosts' is not a release target (one of: linux-x86_64 linux-arm64 linux-armhf win32 win64)
2|field win32 colour|scripts/release: a release target has no field 'colour' (fields: archive library nuget wheel format machine title engine debian folder abi description toolchain triple cc run windows stand-in build)
2|in-archive tovrin-1.0.0-linux-sparc.tar.gz|scripts/release: tovrin-1.0.0-linux-sparc.tar.gz is not named as a release archive (tovrin-{version}-linux-arm64.tar.gz, tovrin-{version}-linux-armhf.tar.gz, tovrin-{version}-linux-x86_64.tar.gz, tovrin-{version}-windows.zip)
2|status nonesuch|scripts/release: no configure preset 'nonesuch'
2|field win32|scripts/release: usage: scripts/release field TARGET KEY
2|frobnicate|scripts/release: unknown command 'frobnicate' (scripts/release --help lists them)
1|samples raw write /dev/full|scripts/release: No space left on device
1|unpack /nonesuch.zip /tmp|scripts/release: /nonesuch.zip: No such file or directory
EOF_
    # A target's entry that lacks a field it must give fails every command that reads the targets.
    tree="$BATS_TEST_TMPDIR/tree"
    copy_tree "$tree"
    sed -i 's|"engine": "bass24/x64"|"engine": ""|' "$tree/cmake/presets/cross.json"
    run --separate-stderr "$tree/scripts/release" field linux-x86_64 library
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "scripts/release: the release target win64 has no engine in its preset" ]
    run --separate-stderr "$tree/scripts/release" --as scripts/package targets
    [ "$status" -eq 1 ]
    [ "$stderr" = "scripts/package: the release target win64 has no engine in its preset" ]
}

@test "each target's spellings come from its preset: archive, folder in the zip, SDK folder, runtime, tag" {
    # target|archive of 1.2.3|folder|engine folder|NuGet RID|wheel tag|build
    while IFS='|' read -r target archive folder engine rid wheel build; do
        [ "$(scripts/release archive "$target" 1.2.3)" = "$archive" ] &&
            [ "$(scripts/release field "$target" folder)" = "$folder" ] &&
            [ "$(scripts/release field "$target" engine)" = "$engine" ] &&
            [ "$(scripts/release field "$target" nuget)" = "$rid" ] &&
            [ "$(scripts/release field "$target" wheel)" = "$wheel" ] &&
            [ "$(scripts/release field "$target" build)" = "$build" ] || { echo "$target"; return 1; }
    done <<'EOF_'
linux-x86_64|tovrin-1.2.3-linux-x86_64.tar.gz||bass24-linux/libs/x86_64|linux-x64|manylinux_2_17_x86_64|build/linux-x86_64
linux-armhf|tovrin-1.2.3-linux-armhf.tar.gz||bass24-linux/libs/armhf|linux-arm|manylinux_2_17_armv7l|build/linux-armhf
win32|tovrin-1.2.3-windows.zip||bass24|win-x86|win32|build/win32
win64|tovrin-1.2.3-windows.zip|x64/|bass24/x64|win-x64|win_amd64|build/win64
EOF_
    [ "$(scripts/release in-archive tovrin-1.2.3-windows.zip | xargs)" = "win32 win64 1.2.3" ]
    [ "$(TOVRIN_MACHINE=amd64 scripts/release host)" = linux-x86_64 ]
    [ "$(TOVRIN_MACHINE=arm64 scripts/release host)" = linux-arm64 ]
    run --separate-stderr env TOVRIN_MACHINE=riscv64 scripts/release host
    [ "$status" -eq 1 ]
    [[ "$stderr" == "scripts/release: no release target is built for this riscv64 machine"* ]]
}
