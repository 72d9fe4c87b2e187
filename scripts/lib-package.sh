# Shared by scripts/check-nuget, scripts/check-wheels and scripts/check-package:
# named checks that count toward the test totals, the processor a native
# library is built for, the stand-in engine and the real one, and the check
# that no artifact holds either.
# shellcheck shell=bash
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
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

# binary_check FILE TARGET [LABEL]: whether FILE, a native library, is one
# for TARGET, a release target (read_release_targets in scripts/lib.sh,
# called first), by its headers: the format (PE, or the ELF class), the
# machine and the ABI mark that the target's preset names, and the
# hardening: full RELRO and, on x86-64, the IBT and shadow-stack marks on
# Linux; DYNAMIC_BASE, NX_COMPAT and, on 64-bit, HIGH_ENTROPY_VA on Windows.
# One line either way, calling the file LABEL: what it is, or what is wrong
# (status 1); status 2 for a target that is not known.
binary_check() {
    local path=$1 target=$2 file=${3:-$1} found flags problems=()
    local format=${target_field[$2.format]:-} expected=${target_field[$2.machine]:-} abi=${target_field[$2.abi]:-}
    [ -n "$expected" ] ||
        { echo "no machine is known for target '${target}' (known: ${release_targets[*]})"; return 2; }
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
# one the tests use) as scripts/package built it beside each TARGET's
# library (build/package/TARGET/tests/engine/stand-in/), copied into
# OUT/TARGET/ under the engine's name (libbass.so, bass.dll); and OUT/make_pcm,
# which makes a host's input and its expected output, from the build of the
# target that runs natively here.
stand_in_bass() {
    local out=$1 target built file
    shift
    for target in "$@"; do
        built="$source_root/build/package/${target}/tests/engine/stand-in"
        case "${target_field[$target.format]}" in pei-*) file=bass.dll ;; *) file=libbass.so ;; esac
        [ -f "$built/$file" ] || { echo "no ${built}/${file}: run scripts/package first"; return 1; }
        mkdir -p "$out/$target" && cp "$built/$file" "$out/$target/" || return 1
        echo "${out}/${target}/${file}: from ${built}"
    done
    for target in "${release_targets[@]}"; do
        [ -n "${target_field[$target.run]}" ] ||
            { cp "$source_root/build/package/${target}/tests/engine/stand-in/tovrin_make_pcm" "$out/make_pcm"; return; }
    done
    echo "no release target runs natively here, for make_pcm"
    return 1
}

# The real engine is the vendor's, never ours to ship: hosts run on it from
# the folder that BASS_SDK names, which holds its SDK zips unpacked as they
# come (bass24/, bass24-linux/, ...) or one zip's own root.

# real_bass_dir TARGET: the folder of the SDK that holds the engine's library
# for TARGET, a release target; when there is none, why not, and status 1.
real_bass_dir() {
    local target=$1 zip sub file root
    case "${target_field[$target.format]:-}/${target_field[$target.machine]:-}" in
    pei-i386/*) zip=bass24 sub="" file=bass.dll ;;
    pei-x86-64/*) zip=bass24 sub=x64 file=bass.dll ;;
    ELF*/"Advanced Micro Devices X86-64") zip=bass24-linux sub=libs/x86_64 file=libbass.so ;;
    ELF*/AArch64) zip=bass24-linux sub=libs/aarch64 file=libbass.so ;;
    ELF*/ARM) zip=bass24-linux sub=libs/armhf file=libbass.so ;;
    *) echo "the engine's SDK has no library for ${target}"; return 1 ;;
    esac
    if [ -z "${BASS_SDK:-}" ]; then
        echo "BASS_SDK is not set: the real engine is the vendor's, never in this repository; unpack the BASS zips from un4seen.com (${zip}.zip among them) into one folder and set BASS_SDK to it"
        return 1
    elif [ ! -d "$BASS_SDK" ]; then
        echo "BASS_SDK names ${BASS_SDK}, which is not a folder"
        return 1
    fi
    for root in "$BASS_SDK/$zip" "$BASS_SDK"; do
        if [ -f "$root${sub:+/$sub}/$file" ]; then
            (cd "$root${sub:+/$sub}" && pwd)
            return 0
        fi
    done
    echo "BASS_SDK names ${BASS_SDK}, which holds no ${zip}/${sub:+$sub/}${file} (nor ${sub:+$sub/}${file} at its root)"
    return 1
}

# engine_env TARGET DIR: the environment in which a host of TARGET running
# here finds the engine's library in DIR, where it lies: through WINEPATH
# under wine (searched after the program's own folder), the emulated
# loader's LD_LIBRARY_PATH under qemu, this machine's otherwise. One
# NAME=VALUE a line.
engine_env() {
    local target=$1 dir=$2
    case "${target_field[$target.run]:-}" in
    wine*) echo "WINEPATH=Z:${dir//\//\\}${WINEPATH:+;$WINEPATH}" ;;
    qemu*) echo "QEMU_SET_ENV=LD_LIBRARY_PATH=${dir}" ;;
    *) echo "LD_LIBRARY_PATH=${dir}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
    esac
}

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
    python3 - "$artifact" "$sdk" "$@" <<'PYTHON'
import hashlib, os, re, sys, tarfile, zipfile

artifact, sdk, references = sys.argv[1], sys.argv[2], sys.argv[3:]
engine_name = re.compile(r"(lib)?bass[a-z0-9_]*\.(dll\.a|dll|lib|a|dylib|so(\.[0-9]+)*)", re.I)


def walk(folder):
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(top, name)


def members(path):
    """(name, bytes or None for a link) of each file in the artifact."""
    if os.path.isdir(path):
        for file in walk(path):
            with open(file, "rb") as f:
                yield os.path.relpath(file, path), f.read()
    elif zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if not info.is_dir():
                    yield info.filename, z.read(info)
    elif tarfile.is_tarfile(path):
        with tarfile.open(path) as t:
            for info in t.getmembers():
                if info.isfile():
                    yield info.name, t.extractfile(info).read()
                elif info.issym() or info.islnk():
                    yield info.name, None
    else:
        sys.exit("{}: neither a folder, a zip nor a tar archive".format(path))


known = {}
for reference in ([sdk] if sdk else []) + references:
    if not os.path.exists(reference):
        sys.exit("{}: no such file or folder to compare with".format(reference))
    for file in walk(reference) if os.path.isdir(reference) else [reference]:
        with open(file, "rb") as f:
            data = f.read()
        if data:
            known.setdefault(hashlib.sha256(data).hexdigest(), file)
found, count = [], 0
for name, data in members(artifact):
    count += 1
    if engine_name.fullmatch(name.replace("\\", "/").rsplit("/", 1)[-1]):
        found.append("{} is named as one of the engine's libraries".format(name))
    if data:
        same = known.get(hashlib.sha256(data).hexdigest())
        if same:
            found.append("{} has the bytes of {}".format(name, same))
for line in found:
    print("{}: {}".format(artifact, line))
if found:
    sys.exit(1)
print("{}: none of its {} files is named as the engine's libraries or has the bytes of one of "
      "the {} files compared: {}, and {} other files or folders given".format(
          artifact, count, len(known),
          "the SDK's in " + sdk if sdk else "not the SDK's (no BASS_SDK given)", len(references)))
PYTHON
}

# engine_free_refuses ARTIFACT STAND_IN [REFERENCE...]: engine_free is proven
# on a copy of ARTIFACT (a zip) with two files added that it must find: one
# named as the engine (BASS.DLL, a few bytes of text) and the stand-in
# library STAND_IN under a name of ours.
engine_free_refuses() {
    local artifact=$1 stand_in=$2 copy
    shift 2
    copy="$(mktemp -d)/$(basename "$artifact")" && cp "$artifact" "$copy" || return 1
    python3 - "$copy" "$stand_in" <<'PYTHON' || { rm -rf "$(dirname "$copy")"; return 1; }
import sys, zipfile
copy, stand_in = sys.argv[1:]
with zipfile.ZipFile(copy, "a") as z:
    z.writestr("extra/BASS.DLL", b"not the engine, but named as it\n")
    z.write(stand_in, "extra/helper.bin")
PYTHON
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
# (```LANG) in FILE, each a file of a host that the README gives.
readme_block() {
    awk -v lang="$2" -v want="$3" '
        $0 == "```" lang { n++; inside = (n == want); next }
        inside && $0 == "```" { inside = 0; next }
        inside { print }' "$1"
}

# readme_output README OUTPUT [failed]: whether OUTPUT, what the host of
# README printed, is what README says it prints (its ```text block; with
# "failed", that block with the last line README gives for a failed device),
# and whether its "out:" samples are its "in:" samples as the library boosts
# them, computed here: the exact product with the gain of README's
# tovrin_DSP_setVolume call (as a float), truncated toward zero, saturated.
readme_output() {
    python3 - "$@" <<'PYTHON'
import re, struct, sys

readme, output = sys.argv[1], sys.argv[2]
failed = sys.argv[3:] == ["failed"]
with open(readme, encoding="utf-8") as f:
    text = f.read()
shown = re.search(r"^```text\n(.*?)^```$", text, re.S | re.M)
if not shown:
    sys.exit("{} shows no output (no ```text block)".format(readme))
want = shown.group(1).splitlines()
if failed:
    line = re.search(r"the last line is\s+`([^`]+)`", text)
    if not line:
        sys.exit("{} does not say what the host prints when the device has failed".format(readme))
    want[-1] = line.group(1)
got = output.splitlines()
if got != want:
    sys.exit("the host printed\n{}\ninstead of what {} shows:\n{}".format(
        "\n".join(got), readme, "\n".join(want)))
gains = set(re.findall(r"tovrin_DSP_setVolume\(([-+0-9.eE]+)f?\)", text))
if len(gains) != 1:
    sys.exit("{} sets the gain {} times, not once: {}".format(readme, len(gains), sorted(gains)))
gain = struct.unpack("<f", struct.pack("<f", float(gains.pop())))[0]
samples = {}
for line in got:
    key, _, values = line.partition(":")
    if key in ("in", "out"):
        samples[key] = [int(v) for v in values.split()]
if sorted(samples) != ["in", "out"] or not samples["in"]:
    sys.exit("the host printed no \"in:\" and \"out:\" samples")
boosted = [max(-32768, min(32767, int(s * gain))) for s in samples["in"]]
if samples["out"] != boosted:
    sys.exit("out: {}, but the input boosted by {} is {}".format(
        " ".join(map(str, samples["out"])), gain, " ".join(map(str, boosted))))
# Each "A gives B" of its prose holds at that gain, and each one said of
# saturation is one whose exact product leaves the 16-bit range.
prose = re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M)
claims = 0
for sentence in re.split(r"(?<=\.)\s", prose):
    saturated_from = sentence.find("saturated")
    for m in re.finditer(r"(-?\d+) gives (-?\d+)", sentence):
        claims += 1
        sample, said = int(m.group(1)), int(m.group(2))
        product = sample * gain
        if max(-32768, min(32767, int(product))) != said:
            sys.exit("{} says {} gives {}; at gain {} it gives {}".format(
                readme, sample, said, gain, max(-32768, min(32767, int(product)))))
        if 0 <= saturated_from < m.start() and -32768 <= int(product) <= 32767:
            sys.exit("{} offers {} gives {} as saturation, but {} x {} = {} truncates inside the range".format(
                readme, sample, said, sample, gain, product))
if claims == 0:
    sys.exit("{} says of no sample what it gives".format(readme))
print("as {} shows, {} samples boosted by {}{}, its {} claims of what a sample gives hold".format(
    readme, len(boosted), gain, ", the device failure seen" if failed else "", claims))
PYTHON
}
