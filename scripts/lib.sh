# Shared by scripts/test, scripts/install-deps and the stage scripts: which
# stages this machine runs, and how to configure and build one CMake preset.
# shellcheck shell=bash

build_jobs() { nproc 2>/dev/null || echo 2; }

# build_preset NAME: configures and builds one preset.
build_preset() {
    local preset=$1
    echo "==> preset ${preset}: configure"
    cmake --preset "${preset}" >"build/logs/${preset}.configure.log" 2>&1 ||
        { cat "build/logs/${preset}.configure.log"; return 1; }
    echo "==> preset ${preset}: build"
    cmake --build --preset "${preset}" -j "$(build_jobs)"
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
    triple=$(sed -nE 's/^set\(TOVRIN_(LINUX|MINGW)_TRIPLE ([^ )]+)\)/\2/p' "$toolchain")
    if grep -q '^set(TOVRIN_MINGW_TRIPLE' "$toolchain"; then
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
    for name in "${early[@]}"; do printf '%s\t%s\n' "$name" "$(stage_status -)"; done
    while IFS=$'\t' read -r name toolchain full; do
        [ "$full" = yes ] || [ "$every" = --every ] || continue
        printf '%s\t%s\n' "$name" "$(stage_status "$toolchain")"
    done <<<"$presets"
    for name in "${late[@]}"; do printf '%s\t%s\n' "$name" "$(stage_status -)"; done
}

# package_presets: the presets whose release archives this machine builds and
# checks: its own (release) and each cross target that it runs.
package_presets() {
    local name toolchain full presets
    presets=$(cmake -P scripts/presets.cmake) || return 1
    echo release
    while IFS=$'\t' read -r name toolchain full; do
        if [ "$toolchain" != - ] && [ "$full" = yes ] &&
            [ "$(stage_status "$toolchain")" = run ]; then
            echo "$name"
        fi
    done <<<"$presets"
}
