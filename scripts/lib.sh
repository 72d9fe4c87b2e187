# Shared by scripts/test, scripts/install-deps and the stage scripts: which
# stages this machine runs, and how to configure and build one CMake preset.
# shellcheck shell=bash

# The top of the source tree, wherever the script runs from.
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_jobs() { nproc 2>/dev/null || echo 2; }

# die STATUS MESSAGE: the script's one line of error, on stderr and named
# after the script, and its exit status: 2 for a bad argument or a missing
# precondition, 1 for a failure.
die() {
    local status=$1
    shift
    echo "scripts/$(basename "$0"): $*" >&2
    exit "$status"
}

# release_epoch: exports SOURCE_DATE_EPOCH, the time that the release's files
# and the stripped Windows DLLs' headers carry: as given, or the commit's.
release_epoch() {
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%ct 2>/dev/null) ||
            die 2 "not in a git checkout; set SOURCE_DATE_EPOCH to the commit's time"
    fi
    case "$SOURCE_DATE_EPOCH" in
    '' | *[!0-9]*) die 2 "SOURCE_DATE_EPOCH must be a time in seconds, not '${SOURCE_DATE_EPOCH}'" ;;
    esac
    export SOURCE_DATE_EPOCH
}

# kernel_hooks NM FILE: the kernel override for tests (src/kernel_override.cpp,
# only in tovrin_internal) that FILE, a library or object with its symbol
# table, defines, as NM names them, one a line; status 1 if NM cannot read it.
kernel_hooks() {
    local symbols
    symbols=$("$1" -C --defined-only "$2") || return 1
    grep -oE 'tovrin::detail::(kernels|activeKernel|forceKernel|restoreKernel)\(' <<<"$symbols" |
        sed 's/($//' | sort -u
    return 0
}

# build_preset NAME: configures and builds one preset.
build_preset() {
    local preset=$1
    echo "==> preset ${preset}: configure"
    cmake --preset "${preset}" >"build/logs/${preset}.configure.log" 2>&1 ||
        { cat "build/logs/${preset}.configure.log"; return 1; }
    echo "==> preset ${preset}: build"
    cmake --build --preset "${preset}" -j "$(build_jobs)"
}

# bass_sdks: the BASS releases that the real-engine stages run against, one
# SDK folder a line: those of BASS_SDKS (colon-separated), or BASS_SDK alone
# where BASS_SDKS is not set; a name that is not a folder is left out.
bass_sdks() {
    local sdk
    local -a sdks=()
    IFS=: read -r -a sdks <<<"${BASS_SDKS:-${BASS_SDK:-}}"
    for sdk in "${sdks[@]}"; do
        [ -z "$sdk" ] || [ ! -d "$sdk" ] || (cd "$sdk" && pwd)
    done
}

# sdk_build_dir PRESET SDK: the build of PRESET against the SDK folder SDK:
# the preset's own (build/PRESET) for BASS_SDK, which the other stages build
# too, and build/PRESET-bass-NAME, NAME the SDK folder's, for any other.
sdk_build_dir() {
    local preset=$1 sdk=$2 first= name
    [ -z "${BASS_SDK:-}" ] || [ ! -d "$BASS_SDK" ] || first=$(cd "$BASS_SDK" && pwd)
    if [ "$sdk" = "$first" ]; then
        echo "build/${preset}"
    else
        name=$(basename "$sdk")
        name=${name#bass-}
        echo "build/${preset}-bass-${name//[^A-Za-z0-9._-]/_}"
    fi
}

# build_preset_sdk PRESET SDK: configures and builds PRESET against SDK, in
# sdk_build_dir's folder (the preset's own with BASS_SDK, as build_preset).
build_preset_sdk() {
    local preset=$1 sdk=$2 dir log
    dir=$(sdk_build_dir "$preset" "$sdk")
    if [ "$dir" = "build/${preset}" ]; then
        build_preset "$preset"
        return
    fi
    log="build/logs/$(basename "$dir").configure.log"
    echo "==> preset ${preset} against ${sdk}: configure in ${dir}"
    cmake --preset "${preset}" -B "$dir" -DTOVRIN_BASS_SDK="$sdk" >"$log" 2>&1 ||
        { cat "$log"; return 1; }
    echo "==> preset ${preset} against ${sdk}: build"
    cmake --build "$dir" -j "$(build_jobs)"
}

# machine_arch: this machine's Debian architecture (amd64, arm64, armhf, ...),
# from dpkg, or from the kernel's machine name where there is no dpkg.
# TOVRIN_MACHINE stands in for it, so that the stage selection of any machine
# can be shown and tested on any other.
machine_arch() {
    if [ -n "${TOVRIN_MACHINE:-}" ]; then
        echo "$TOVRIN_MACHINE"
    elif ! dpkg --print-architecture 2>/dev/null; then
        case "$(uname -m)" in
        x86_64) echo amd64 ;;
        aarch64 | arm64) echo arm64 ;;
        armv7* | armv8l) echo armhf ;;
        i?86) echo i386 ;;
        *) uname -m ;;
        esac
    fi
}

# The GNU triple of Debian's own compiler on an architecture, as the Linux
# toolchain files name their targets.
arch_triple() {
    case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    *) echo "$1-linux-gnu" ;;
    esac
}

# toolchain_setting FILE NAME: what a toolchain file sets NAME to (set(NAME
# VALUE) on a line of its own), or nothing.
toolchain_setting() {
    sed -nE "s/^set\\($2 ([^)]*)\\)\$/\\1/p" "$1"
}

# stage_status TOOLCHAIN: whether this machine runs a stage, as
#   run                  it does
#   skip<tab>REASON      it cannot: the stage is reported as skipped
#   native<tab>REASON    the stage cross-builds for this very machine, whose
#                        own build (release and the sanitizers) runs that suite
# TOOLCHAIN is the stage's toolchain file ("-" for the native workflows and
# the script stages). Windows targets need wine running x86 programs, which
# only an x86-64 machine does (wine32 from its i386 half); the Linux cross
# targets need Debian's cross compiler and qemu-user for them, which are
# known to be there for x86-64 and 64-bit ARM machines.
stage_status() {
    local toolchain=$1 arch triple
    arch=$(machine_arch)
    if [ "$toolchain" = - ]; then
        echo run
        return
    fi
    triple=$(toolchain_setting "$toolchain" TOVRIN_LINUX_TRIPLE)
    if [ -n "$(toolchain_setting "$toolchain" TOVRIN_MINGW_TRIPLE)" ]; then
        if [ "$arch" = amd64 ]; then
            echo run
        else
            printf 'skip\tits Windows x86 programs run only under wine on an x86-64 machine, and this one is %s\n' "$arch"
        fi
    elif [ "$triple" = "$(arch_triple "$arch")" ]; then
        printf 'native\tthis %s machine is its target: the release, asan and tsan stages run its suite natively\n' "$arch"
    elif [ "$arch" = amd64 ] || [ "$arch" = arm64 ]; then
        echo run
    else
        printf 'skip\tthe Linux cross targets (here %s) run on x86-64 and 64-bit ARM machines, whose Debian packages are known to have their compilers and qemu-user, and this one is %s\n' "$triple" "$arch"
    fi
}

# script_status NAME: whether this machine runs the script stage NAME, as
# stage_status says it. A script that runs on some machines only lists their
# Debian architectures in a line "# machines: ARCH...", and says what the
# others get instead in a line "# elsewhere: REASON". A script that needs the
# vendor's audio engine says so in a line "# needs: BASS_SDK", and runs only
# where BASS_SDK names a folder.
script_status() {
    local script="scripts/stages/$1.sh" machines arch
    machines=$(sed -n 's/^# machines: //p' "$script")
    arch=$(machine_arch)
    if [ -n "$machines" ] && [[ " ${machines} " != *" ${arch} "* ]]; then
        printf 'skip\t%s (this machine is %s)\n' "$(sed -n 's/^# elsewhere: //p' "$script")" "$arch"
        return
    fi
    if grep -qx '# needs: BASS_SDK' "$script"; then
        if [ -z "${BASS_SDK:-}" ]; then
            printf 'skip\tthe tests on the real engine need its SDK: unpack the BASS zips from un4seen.com (bass24.zip, bass24-linux.zip, bass_fx24.zip, bass_fx24-linux.zip) into one folder and set BASS_SDK to it\n'
            return
        elif [ ! -d "$BASS_SDK" ]; then
            printf 'skip\tBASS_SDK names %s, which is not a folder\n' "$BASS_SDK"
            return
        fi
    fi
    stage_status -
}

# stage_plan [--every]: this machine's stages of the full run of scripts/test,
# in order, one line each: NAME<tab>STATUS[<tab>REASON] (see stage_status).
# They are the workflow presets (those not marked out of the full run, unless
# --every) and the scripts scripts/stages/NN-NAME.sh: those numbered below 50
# before the workflows, the others after them. Needs cmake to read the presets.
stage_plan() {
    local every=${1:-} name toolchain full script presets
    local -a early=() late=()
    presets=$(cmake -P scripts/presets.cmake) || return 1
    for script in scripts/stages/*.sh; do
        name=$(basename "$script" .sh)
        if [ "${name%%-*}" -lt 50 ] 2>/dev/null; then early+=("$name"); else late+=("$name"); fi
    done
    for name in "${early[@]}"; do printf '%s\t%s\n' "$name" "$(script_status "$name")"; done
    while IFS=$'\t' read -r name toolchain full; do
        [ "$full" = yes ] || [ "$every" = --every ] || continue
        printf '%s\t%s\n' "$name" "$(stage_status "$toolchain")"
    done <<<"$presets"
    for name in "${late[@]}"; do printf '%s\t%s\n' "$name" "$(script_status "$name")"; done
}

# cross_presets: the workflows of the full run that cross-build for another
# machine and that this one runs.
cross_presets() {
    local name toolchain full presets
    presets=$(cmake -P scripts/presets.cmake) || return 1
    while IFS=$'\t' read -r name toolchain full; do
        if [ "$toolchain" != - ] && [ "$full" = yes ] &&
            [ "$(stage_status "$toolchain")" = run ]; then
            echo "$name"
        fi
    done <<<"$presets"
}

# package_targets: the release targets whose archives this machine builds
# and checks: those whose programs it runs, natively or under an emulator.
package_targets() {
    local target
    read_release_targets || return 1
    for target in "${release_targets[@]}"; do
        case "$(stage_status "$root_dir/${target_field[$target.toolchain]}" | cut -f1)" in
        run | native) echo "$target" ;;
        esac
    done
}

# read_release_targets: the release's targets, as the vendor entries of the
# configure presets describe them (scripts/presets.cmake vendor): each preset
# marked "archive": true is a target of its own name, built from that preset
# and no other on every machine. Fills, from any folder:
#   release_targets   the targets, in the order of the presets files
#   target_field      TARGET.KEY for each member KEY of a target's entry and
#     TARGET.toolchain; a target's entry must give each of
#       library      the file that a host loads (tovrin.dll, libtovrin.so.1)
#       nuget        the NuGet runtime identifier (win-x86, linux-arm64)
#       wheel        the wheel's platform tag (manylinux_2_17_aarch64)
#       format       the file format (objdump -f) of a DLL, the class
#                    (readelf -h) of an ELF library: pei-i386, ELF64
#       machine      the machine as objdump -f (architecture) or readelf -h
#                    (Machine) names it: i386:x86-64, AArch64
#       title        the library in words, as the checks name it
#     and may give
#       abi          a mark that readelf -h must show among the flags
#       description  the machine in words, for a Linux archive's README.txt
#     To them this machine adds, for a target:
#       triple       the GNU triple of its compiler, from its toolchain file
#       cc           its C compiler, by that triple
#       run          how a program of it runs here: natively (empty) on its
#                    own kind of machine, else under qemu-user with the cross
#                    sysroot (as its toolchain file runs the tests) or under
#                    wine
# A target's entry that lacks a key it must give is refused with one line.
read_release_targets() {
    local listing name key value toolchain triple qemu
    local -a names=()
    local -A seen=()
    listing=$(cd "$root_dir" && cmake -P scripts/presets.cmake vendor) ||
        { echo "read_release_targets: cmake -P scripts/presets.cmake vendor could not read the presets" >&2; return 1; }
    release_targets=()
    declare -gA target_field=()
    while IFS=$'\t' read -r name key value; do
        [ -n "$name" ] || continue
        [ -n "${seen[$name]:-}" ] || { seen[$name]=1; names+=("$name"); }
        target_field[$name.$key]=$value
    done <<<"$listing"
    for name in "${names[@]}"; do
        [ "${target_field[$name.archive]:-}" = true ] || continue
        release_targets+=("$name")
        for key in library nuget wheel format machine title toolchain; do
            [ "${target_field[$name.$key]:--}" != - ] || {
                echo "read_release_targets: the release target ${name} has no ${key} in its preset" >&2
                return 1
            }
        done
        toolchain="$root_dir/${target_field[$name.toolchain]}"
        triple=$(toolchain_setting "$toolchain" TOVRIN_LINUX_TRIPLE)
        qemu=$(toolchain_setting "$toolchain" TOVRIN_QEMU)
        if [ -z "$triple" ]; then
            triple=$(toolchain_setting "$toolchain" TOVRIN_MINGW_TRIPLE)
            target_field[$name.run]=wine
        elif [ "$(stage_status "$toolchain" | cut -f1)" = native ]; then
            target_field[$name.run]=""
        else
            target_field[$name.run]="${qemu} -L /usr/${triple} $(toolchain_setting "$toolchain" TOVRIN_QEMU_OPTIONS)"
            target_field[$name.run]=${target_field[$name.run]% }
        fi
        target_field[$name.triple]=$triple target_field[$name.cc]="${triple}-gcc"
    done
}
