# Shared by the release checks, each beside what it checks:
# packaging/archive/check, packaging/nuget/check and packaging/python/check:
# named checks that count toward the test totals, the processor a native
# library is built for, the stand-in engine and the real one, and the check
# that no artifact holds either.
# shellcheck shell=bash
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

checks_passed=0
checks_failed=0
checks_run=0
checks_skipped=()

# check NAME COMMAND...: runs COMMAND with its output in the log of the
# checks, and says PASS or FAIL with the last lines of that output; lines of
# it that start with "note: " are shown either way.
check() {
    local name=$1 out status
    shift
    checks_run=$((checks_run + 1))
    out=$("$@" 2>&1)
    status=$?
    check_said "$name" "$status" "$out"
}

# check_said NAME STATUS OUTPUT: what check says of a check that ended so.
check_said() {
    printf '%s\n' "== $1" "$3" >>"$checks_log"
    if [ "$2" -eq 0 ]; then
        checks_passed=$((checks_passed + 1))
        echo "PASS: $1"
        grep '^note: ' <<<"$3" | sed 's/^/    /'
    else
        checks_failed=$((checks_failed + 1))
        echo "FAIL: $1 (status $2)"
        tail -n 25 <<<"$3" | sed 's/^/    /'
    fi
}

# check_later NAME COMMAND...: a check run in the background, beside the
# checks that follow it (as many at once as this machine has processors, two
# at least); checks_collect says how each ended, in the order they began.
checks_pending=()
check_later() {
    local name=$1 out
    shift
    checks_run=$((checks_run + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$(($(build_jobs) > 2 ? $(build_jobs) : 2))" ]; do
        wait -n
    done
    out=$(mktemp "${TMPDIR:-/tmp}/check.XXXXXX")
    {
        local status=0
        "$@" >"$out" 2>&1 || status=$?
        echo "$status" >"$out.status"
    } &
    checks_pending+=("$out"$'\t'"$name")
}

checks_collect() {
    local entry out
    wait
    for entry in "${checks_pending[@]}"; do
        out=${entry%%$'\t'*}
        check_said "${entry#*$'\t'}" "$(cat "$out.status" 2>/dev/null || echo 1)" "$(cat "$out")"
        rm -f "$out" "$out.status"
    done
    checks_pending=()
}

# skip NAME REASON: a check that cannot run here, one line with its reason.
skip() {
    checks_run=$((checks_run + 1))
    checks_skipped+=("${checks_run}"$'\t'"$1")
    printf '%s\n' "== $1" "skipped: $2" >>"$checks_log"
    echo "SKIP: $1"
    echo "    $2"
}

# The lines scripts/test adds up, in CTest's words: a skipped check counts
# among the passed ones in the total, and is listed as CTest lists a skipped
# test, so that the totals show it apart.
checks_summary() {
    local total=$((checks_passed + checks_failed + ${#checks_skipped[@]})) entry
    for entry in "${checks_skipped[@]}"; do
        printf '%3d/%d Test #%d: %s ...***Skipped\n' "${entry%%$'\t'*}" "$total" "${entry%%$'\t'*}" "${entry#*$'\t'}"
    done
    echo "$((total == 0 ? 0 : 100 * (total - checks_failed) / total))% tests passed, ${checks_failed} tests failed out of ${total}"
    [ $checks_failed -eq 0 ] && [ $total -gt 0 ]
}

# wine_up: starts the wine server of WINEPREFIX (its prefix made first where
# new) to stay up until wine_down, and wine's own services beside it, all on
# /dev/null. A program run as $(wine ...) then ends when it does: the
# services that a program's own start of wine leaves behind hold its output
# open until they time out, 2.5 s a run.
wine_up() {
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 &&
        wine wineboot </dev/null >/dev/null 2>&1
}

# wine_down [PREFIX...]: stops the server of each prefix (WINEPREFIX's when
# none is named), and wine's services with it.
wine_down() {
    local prefix
    for prefix in "${@:-$WINEPREFIX}"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
        WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    done
}

# binary_check FILE TARGET [LABEL]: whether FILE, a native library, is one
# for TARGET, a release target (its fields from scripts/release), by its
# headers: the format (PE, or the ELF class), the
# machine and the ABI mark that the target's preset names, and the
# hardening: full RELRO and, on x86-64, the IBT and shadow-stack marks on
# Linux; DYNAMIC_BASE, NX_COMPAT and, on 64-bit, HIGH_ENTROPY_VA on Windows.
# One line either way, calling the file LABEL: what it is, or what is wrong
# (status 1); status 2 for a target that is not known.
binary_check() {
    local path=$1 target=$2 file=${3:-$1} found flags problems=() format expected abi
    if ! format=$(release field "$target" format 2>/dev/null); then
        echo "no machine is known for target '${target}' (known: $(release targets | xargs))"
        return 2
    fi
    expected=$(release field "$target" machine) abi=$(release field "$target" abi)
    case "$format" in
    pei-*)
        # The 64-bit toolchain's objdump reads both PE formats.
        local header dump objdump=x86_64-w64-mingw32-objdump
        header=$("$objdump" -f "$path" 2>/dev/null)
        found=$(sed -n 's/^architecture: \([^,]*\),.*/\1/p' <<<"$header")
        [ "$found" = "$expected" ] ||
            { echo "${file} is built for ${found:-an unknown machine}, expected ${expected}"; return 1; }
        grep -q "file format ${format}\$" <<<"$header" ||
            { echo "${file} is not a DLL of the format ${format}"; return 1; }
        dump=$("$objdump" -p "$path")
        flags=(DYNAMIC_BASE NX_COMPAT)
        [ "$format" = pei-i386 ] || flags+=(HIGH_ENTROPY_VA)
        for flag in "${flags[@]}"; do
            grep -qE "^[[:space:]]+${flag}\$" <<<"$dump" || problems+=("${flag}")
        done
        [ ${#problems[@]} -eq 0 ] || { echo "${file} lacks DllCharacteristics ${problems[*]}"; return 1; }
        echo "${file}: ${found}, ${flags[*]}"
        ;;
    *)
        local header class
        header=$(readelf -h "$path" 2>&1) || { echo "${file} is not an ELF file"; return 1; }
        found=$(sed -n 's/^ *Machine: *//p' <<<"$header")
        class=$(sed -n 's/^ *Class: *//p' <<<"$header")
        [ "$found" = "$expected" ] ||
            { echo "${file} is built for ${found:-an unknown machine}, expected ${expected}"; return 1; }
        [ "$class" = "$format" ] || { echo "${file} is ${class}, expected ${format}"; return 1; }
        if [ -n "$abi" ]; then
            grep -q "Flags: .*${abi}" <<<"$header" ||
                { echo "${file} is built for ${found} without the ${abi}, expected ${expected}, ${abi}"; return 1; }
            found="${found}, ${abi}"
        fi
        flags=("full RELRO")
        readelf -lW "$path" | grep -q "GNU_RELRO" || problems+=("RELRO (-z relro)")
        readelf -dW "$path" | grep -qE "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" ||
            problems+=("BIND_NOW (-z now)")
        if [ "$expected" = "Advanced Micro Devices X86-64" ]; then
            local note mark
            note=$(readelf -nW "$path" | sed -n 's/.*x86 feature: //p')
            for mark in IBT SHSTK; do
                grep -qw "$mark" <<<"$note" || problems+=("the x86 ${mark} mark (-fcf-protection)")
            done
            flags+=(IBT SHSTK)
        fi
        [ ${#problems[@]} -eq 0 ] ||
            { echo "${file} lacks $(IFS=,; echo "${problems[*]}" | sed 's/,/, /g')"; return 1; }
        echo "${file}: ${found}, $(IFS=,; echo "${flags[*]}" | sed 's/,/, /g')"
        ;;
    esac
}

# release_artifact DIR PATTERN: the one file of DIR, a folder that
# scripts/package filled, whose name matches PATTERN, by its full path; else
# the script's one line of error (die), in the subshell that reads it.
release_artifact() {
    local found
    [ -f "$1/SHA256SUMS" ] || die 2 "$1 is no folder of scripts/package (no SHA256SUMS); run scripts/package first"
    mapfile -t found < <(find "$1" -maxdepth 1 -type f -name "$2")
    [ ${#found[@]} -eq 1 ] || die 2 "$1 holds ${#found[@]} files named $2, not one"
    (cd "$(dirname "${found[0]}")" && echo "$PWD/$(basename "${found[0]}")")
}

# ---- The engine: the stand-in and the real one -------------------------------

# stand_in_bass OUT TARGET...: our stand-in engine (tests/engine/stand-in, the
# one the tests use) as each TARGET's build (build/TARGET, which
# scripts/package packaged) made it, copied into OUT/TARGET/ under the
# engine's name (libbass.so, bass.dll); and OUT/make_pcm, which makes a
# host's input and its expected output, from the build of the target that
# runs natively here.
stand_in_bass() {
    local out=$1 target built host
    shift
    for target in "$@"; do
        built=$(release stand-in "$target") || return 1
        mkdir -p "$out/$target" && cp "$built" "$out/$target/" || return 1
        echo "${out}/${target}/$(basename "$built"): from $(dirname "$built")"
    done
    host=$(release host 2>/dev/null) || { echo "no release target runs natively here, for make_pcm"; return 1; }
    built=$(release stand-in "$host" make_pcm) && cp "$built" "$out/make_pcm"
}

# The real engine is the vendor's, never ours to ship: hosts run on it from
# the folder that BASS_SDK names, which holds its SDK zips unpacked as they
# come (bass24/, bass24-linux/, ...) or one zip's own root.

# real_bass_dir TARGET: the folder of the SDK that holds the engine's library
# for TARGET, a release target (its preset's "engine"); when there is none,
# why not, and status 1.
real_bass_dir() { release engine-dir "$1" 2>&1 | sed 's#^scripts/release: ##'; return "${PIPESTATUS[0]}"; }

# engine_env TARGET DIR: the environment in which a host of TARGET running
# here finds the engine's library in DIR, where it lies: through WINEPATH
# under wine (searched after the program's own folder), the emulated
# loader's LD_LIBRARY_PATH under qemu, this machine's otherwise. One
# NAME=VALUE a line.
engine_env() { release engine-env "$1" "$2"; }

# ---- No engine in an artifact ------------------------------------------------

# engine_free ARTIFACT [REFERENCE...]: whether ARTIFACT (a zip, NuGet package
# or wheel, a tar archive, or a folder) holds none of the engine: no file
# named as one of the engine's libraries or its add-ons' (bass.dll,
# libbass.so.*, bass_fx.dll, bassmix.lib, bass.dll.a, ..., whatever the
# case), and none with the bytes of a file of the SDK that BASS_SDK names or
# of a REFERENCE (a file, or every file of a folder: the stand-in's
# libraries). Empty files match nothing. Says what it found, one line a file.
engine_free() {
    local artifact=$1 sdk=""
    shift
    [ -z "${BASS_SDK:-}" ] || [ ! -d "$BASS_SDK" ] || sdk=$BASS_SDK
    release engine-free "$artifact" "$sdk" "$@"
}

# engine_free_refuses ARTIFACT STAND_IN [REFERENCE...]: engine_free is proven
# on a copy of ARTIFACT (a zip) with two files added that it must find: one
# named as the engine (BASS.DLL, a few bytes of text) and the stand-in
# library STAND_IN under a name of ours.
engine_free_refuses() {
    local artifact=$1 stand_in=$2 copy
    shift 2
    copy="$(mktemp -d)/$(basename "$artifact")" && cp "$artifact" "$copy" || return 1
    release add-engine "$copy" "$stand_in" || { rm -rf "$(dirname "$copy")"; return 1; }
    local out status=0
    if out=$(engine_free "$copy" "$@"); then
        echo "$out"
        echo "the check passed a copy with extra/BASS.DLL and the stand-in as extra/helper.bin"
        status=1
    else
        echo "$out"
        grep -qF "extra/BASS.DLL is named as one of the engine's libraries" <<<"$out" &&
            grep -qF "extra/helper.bin has the bytes of " <<<"$out" ||
            { echo "the check did not name both files"; status=1; }
    fi
    rm -rf "$(dirname "$copy")"
    return $status
}

# ---- The hosts in the packages' READMEs --------------------------------------

# readme_block FILE LANG N: the text of the Nth fenced block of LANG
# (```LANG) in FILE, each a file of a host that the README gives; status 1,
# and a line, where FILE has no such block.
readme_block() { release readme-block "$@"; }

# readme_quotes LABEL README OUTPUT MESSAGE DIR head|tail N: whether OUTPUT,
# what a host printed when it could not load, holds MESSAGE (@DIR@ standing
# for DIR, the host's folder) and README quotes it as the user sees it (@DIR@
# as "..."). One line either way, starting with LABEL; without the message,
# the first (head) or last (tail) N lines of OUTPUT, and status 1.
readme_quotes() {
    local label=$1 readme=$2 out=$3 message=$4 dir=$5 end=$6 lines=$7
    if ! grep -qF -- "${message//@DIR@/$dir}" <<<"$out"; then
        echo "${label}: expected '${message//@DIR@/$dir}' in:"
        "$end" -n "$lines" <<<"$out"
        return 1
    elif ! grep -qF -- "${message//@DIR@/...}" "$readme"; then
        echo "${label}: the README does not quote '${message//@DIR@/...}'"
        return 1
    fi
    echo "${label}: $(grep -m1 -F -- "${message//@DIR@/$dir}" <<<"$out")"
}

# readme_output README OUTPUT [failed]: whether OUTPUT, what the host of
# README printed, is what README says it prints (its ```text block; with
# "failed", that block with the last line README gives for a failed device),
# and whether its "out:" samples are its "in:" samples as the library boosts
# them, computed here: the exact product with the gain of README's
# tovrin_DSP_setVolume call (as a float), truncated toward zero, saturated.
readme_output() { release readme-output "$@"; }
