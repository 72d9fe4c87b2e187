# Shared by scripts/test, scripts/install-deps and the stage scripts: which
# stages this machine runs, and how to configure and build one CMake preset.
# shellcheck shell=bash

# The top of the source tree, wherever the script runs from.
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_jobs() { nproc 2>/dev/null || echo 2; }

# die STATUS MESSAGE: the script's one line of error, on stderr and named
# after the script (script_name, where a script outside scripts/ sets it, as
# the release checks in packaging/ do), and its exit status: 2 for a bad
# argument or a missing precondition, 1 for a failure.
die() {
    local status=$1
    shift
    echo "${script_name:-scripts/$(basename "$0")}: $*" >&2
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

# maker_start NAME ARGS...: how a maker that scripts/package runs begins
# (TOVRIN_NATIVES=DIR TOVRIN_VERSION=X.Y.Z scripts/package-NAME OUTDIR):
# refuses any other call in one line, fixes the time (release_epoch) and the
# umask, and sets out (OUTDIR, made, by its full path), natives (DIR, the
# stripped library of each target as DIR/<target>/<library>) and
# release_targets (scripts/release targets); from the top of the source tree.
maker_start() {
    local name=$1 listed
    shift
    [ $# -eq 1 ] || die 2 "usage: TOVRIN_NATIVES=DIR TOVRIN_VERSION=X.Y.Z scripts/package-${name} OUTDIR"
    [ -d "${TOVRIN_NATIVES:-}" ] && [ -n "${TOVRIN_VERSION:-}" ] ||
        die 2 "scripts/package runs this with TOVRIN_NATIVES and TOVRIN_VERSION set; run scripts/package"
    release_epoch
    mkdir -p "$1"
    out=$(cd "$1" && pwd)
    natives=$(cd "$TOVRIN_NATIVES" && pwd)
    cd "$root_dir"
    listed=$(release --as "scripts/package-${name}" targets) || exit 1
    mapfile -t release_targets <<<"$listed"
    umask 022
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

# release ARGS...: the release tool (scripts/release, packaging/release/),
# which reads the presets and owns every spelling of a target: its stages,
# its fields, how its programs run here.
release() { "$root_dir/scripts/release" "$@"; }

# machine_arch: this machine's Debian architecture (amd64, arm64, armhf, ...).
# TOVRIN_MACHINE stands in for it, so that the stage selection of any machine
# can be shown and tested on any other.
machine_arch() {
    if [ -n "${TOVRIN_MACHINE:-}" ]; then
        echo "$TOVRIN_MACHINE"
    else
        release machine
    fi
}

# stage_status PRESET: whether this machine runs the workflow of the configure
# preset PRESET ("-" for the script stages), as
#   run                  it does
#   skip<tab>REASON      it cannot: the stage is reported as skipped
# (scripts/release status: the Windows targets need wine, which only an
# x86-64 machine runs; a Linux target runs natively on its own kind of
# machine and under qemu-user on x86-64 and 64-bit ARM machines.)
stage_status() {
    if [ "$1" = - ]; then
        echo run
    else
        release status "$1"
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
# --every: scripts/release stages) and the scripts scripts/stages/NN-NAME.sh:
# those numbered below 50 before the workflows, the others after them.
stage_plan() {
    local name script workflows
    local -a early=() late=()
    # The machine is read once, for every stage's question below.
    local TOVRIN_MACHINE
    TOVRIN_MACHINE=$(machine_arch) || return 1
    export TOVRIN_MACHINE
    workflows=$(release stages ${1:+"$1"}) || return 1
    for script in scripts/stages/*.sh; do
        name=$(basename "$script" .sh)
        if [ "${name%%-*}" -lt 50 ] 2>/dev/null; then early+=("$name"); else late+=("$name"); fi
    done
    for name in "${early[@]}"; do printf '%s\t%s\n' "$name" "$(script_status "$name")"; done
    [ -z "$workflows" ] || printf '%s\n' "$workflows"
    for name in "${late[@]}"; do printf '%s\t%s\n' "$name" "$(script_status "$name")"; done
}

# cross_presets: the release targets that this machine builds and runs under
# an emulator, whose workflows are in the full run.
cross_presets() {
    local target targets
    targets=$(release targets --built) || return 1
    for target in $targets; do
        [ -z "$(release field "$target" run)" ] || echo "$target"
    done
}

# package_targets: the release targets whose archives this machine builds
# and checks: those whose programs it runs, natively or under an emulator.
package_targets() { release targets --built; }
