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
    local name=$1 out
    shift
    checks_run=$((checks_run + 1))
    out=$("$@" 2>&1)
    local status=$?
    printf '%s\n' "== ${name}" "$out" >>"$checks_log"
    if [ $status -eq 0 ]; then
        checks_passed=$((checks_passed + 1))
        echo "PASS: ${name}"
        grep '^note: ' <<<"$out" | sed 's/^/    /'
    else
        checks_failed=$((checks_failed + 1))
        echo "FAIL: ${name} (status ${status})"
        tail -n 25 <<<"$out" | sed 's/^/    /'
    fi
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

# is_built_for TARGET FILE: whether FILE is a native library for TARGET, one
# of the release targets (read_release_targets in scripts/lib.sh, called
# first), by its headers: the file format (a DLL) or class, the machine and
# the ABI mark that its preset's entry names.
is_built_for() {
    local target=$1 file=$2 header
    local format=${target_field[$1.format]:-} machine=${target_field[$1.machine]:-} abi=${target_field[$1.abi]:-}
    case "$format" in
    pei-*)
        header=$(objdump -f "$file") || return 1
        grep -q "file format ${format}\$" <<<"$header" ||
            { echo "${file} is not a DLL for ${target}: ${header}"; return 1; }
        ;;
    *)
        header=$(readelf -h "$file") || return 1
        local class found flags
        class=$(sed -n 's/^ *Class: *//p' <<<"$header")
        found=$(sed -n 's/^ *Machine: *//p' <<<"$header")
        flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
        if [ "$class" != "$format" ] || [ "$found" != "$machine" ]; then
            echo "${file} is not a library for ${target}: ${class} ${found}"
            return 1
        fi
        [ -z "$abi" ] || grep -q "$abi" <<<"$flags" ||
            { echo "${file} is not built for the ${abi}: ${flags}"; return 1; }
        ;;
    esac
    echo "${file}: built for ${target}"
}

# ---- The engine: the stand-in and the real one -------------------------------

# stand_in_bass OUT TARGET...: our stand-in engine (tests/bass/bass.c) built
# for each TARGET (a release target) into OUT/TARGET/ under the engine's name
# (libbass.so, bass.dll), as tests/bass/CMakeLists.txt builds it: C99, hidden
# visibility, libm on Linux; on Windows plain export names (--kill-at) and no
# MinGW runtime DLL. Each must export exactly that file's list of the
# stand-in's functions. Also OUT/make_pcm, which makes a host's input and its
# expected output, for this machine.
stand_in_bass() {
    local out=$1 target src="$source_root/tests/bass/bass.c" library found
    shift
    local flags=(-std=c99 -O2 -shared -Wall -Wextra -pedantic -Werror -DBASS_STAND_IN_BUILDING
        "-I$source_root/tests/bass")
    local exports
    exports=$(sed -n '/^set(bass_exports/,/)/p' "$source_root/tests/bass/CMakeLists.txt" |
        sed 's/set(bass_exports//; s/)//' | tr -s ' \n' '\n\n' | grep . | sort)
    [ -n "$exports" ] || { echo "no set(bass_exports ...) in tests/bass/CMakeLists.txt"; return 1; }
    for target in "$@"; do
        mkdir -p "$out/$target" || return 1
        case "${target_field[$target.format]}" in
        pei-*)
            library="$out/$target/bass.dll"
            "${target_field[$target.cc]}" "${flags[@]}" -static-libgcc -Wl,--kill-at -o "$library" "$src" ||
                return 1
            found=$(x86_64-w64-mingw32-objdump -p "$library" |
                sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\t\[ *[0-9]*\] \([^ ]*\)$/\1/p' | sort)
            ;;
        *)
            library="$out/$target/libbass.so"
            "${target_field[$target.cc]}" "${flags[@]}" -fPIC -fvisibility=hidden -o "$library" "$src" -lm ||
                return 1
            found=$(readelf --dyn-syms -W "$library" |
                awk '$4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" { print $8 }' | sort)
            ;;
        esac
        [ "$found" = "$exports" ] ||
            { echo "${library} exports $(tr '\n' ' ' <<<"$found"), not $(tr '\n' ' ' <<<"$exports")"; return 1; }
        echo "${library}: the $(wc -l <<<"$exports") exports of tests/bass/CMakeLists.txt"
    done
    cc -std=c99 -O2 -o "$out/make_pcm" "$source_root/tests/bass/make_pcm.c" -lm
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
print("as {} shows, {} samples boosted by {}{}".format(
    readme, len(boosted), gain, ", the device failure seen" if failed else ""))
PYTHON
}
