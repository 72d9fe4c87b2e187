# The release artifacts of every target, each checked as its user takes it
# (scripts/check-package, check-nuget, check-wheels, all reading the one
# folder that scripts/package made); the package checks proven to fail on
# libraries that lack a machine or a hardening flag and on archives with a
# fault, the engine inside among them; and the whole release built a second
# time, from a copy of the source in another folder (with a stray C# file
# beside the NuGet project, which the binding must not take in), later and
# under another umask, which must give the same bytes and the same
# SHA256SUMS (and so needs no checks of its own).
#
# That is the release, and only an x86-64 machine builds and runs every one of
# its targets. Another machine makes and checks the archives of the targets it
# runs (package_targets in scripts/lib.sh) and builds them twice; the control
# libraries, the NuGet package and the wheels, which need the Windows DLLs and
# an x86-64 compiler, are left out with a line that says so.
set -euo pipefail
source scripts/lib.sh

# The commit's time, fixed for both builds: the copy has no git history.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

targets=()
if [ "$(machine_arch)" != amd64 ]; then
    list=$(package_targets)
    mapfile -t targets <<<"$list"
    echo "this $(machine_arch) machine makes the archives of ${targets[*]}; the control libraries, the NuGet package and the wheels need an x86-64 machine"
fi

rm -rf build/packages
scripts/package --out build/packages "${targets[@]}"

# expect_refusal LABEL WHAT EXPECTED ARG...: scripts/check-package ARG...
# must fail and say EXPECTED; its output is left in $refusal. WHAT names the
# input in the message if it passes.
expect_refusal() {
    local label=$1 what=$2 expected=$3
    shift 3
    if refusal=$(scripts/check-package "$@" 2>&1); then
        echo "$refusal"
        echo "${label}: scripts/check-package passed ${what}"
        exit 1
    fi
    grep -qF -- "$expected" <<<"$refusal" ||
        { echo "$refusal"; echo "${label}: expected the check to say '${expected}'"; exit 1; }
}

# The check's refusals, proven on libraries and archives made bad on purpose.
check_refusals() {
    # Libraries without a mark the check must find missing, each built
    # here (hardened as the release is, but for the one flag) and named with
    # what the check must say. Run in a folder of their own.
    controls=build/package/controls
    rm -rf "$controls"
    mkdir -p "$controls"
    printf 'int tovrin_probe(int x) { return x + 1; }\n' >"$controls/probe.c"
    hardened=(-fcf-protection=full -nostartfiles "$(gcc -print-file-name=crtbeginS.o)")
    end=$(gcc -print-file-name=crtendS.o)
    cases=(
        "linux-x86_64|lacks BIND_NOW|gcc -shared -fPIC ${hardened[*]} -Wl,-z,relro PROBE ${end}"
        "linux-x86_64|lacks RELRO (-z relro), BIND_NOW|gcc -shared -fPIC ${hardened[*]} -Wl,-z,norelro PROBE ${end}"
        "linux-x86_64|lacks the x86 IBT mark (-fcf-protection), the x86 SHSTK mark|gcc -shared -fPIC -Wl,-z,relro,-z,now PROBE"
        "linux-x86_64|lacks the x86 IBT mark (-fcf-protection)|gcc -shared -fPIC -fcf-protection=return ${hardened[*]:1} -Wl,-z,relro,-z,now PROBE ${end}"
        "linux-x86_64|is built for AArch64, expected Advanced Micro Devices X86-64|aarch64-linux-gnu-gcc -shared -fPIC -Wl,-z,relro,-z,now PROBE"
        "linux-armhf|is built for ARM without the hard-float ABI|arm-linux-gnueabihf-gcc -mfloat-abi=softfp -shared -nostdlib PROBE"
        "win64|lacks DllCharacteristics HIGH_ENTROPY_VA|x86_64-w64-mingw32-gcc -shared -Wl,--disable-high-entropy-va PROBE"
        "win64|lacks DllCharacteristics DYNAMIC_BASE|x86_64-w64-mingw32-gcc -shared -Wl,--disable-dynamicbase PROBE"
        "win32|lacks DllCharacteristics NX_COMPAT|i686-w64-mingw32-gcc -shared -Wl,--disable-nxcompat PROBE"
        "win32|is built for i386:x86-64, expected i386|x86_64-w64-mingw32-gcc -shared PROBE"
        "linux-sparc|no machine is known for target 'linux-sparc'|gcc -shared -fPIC PROBE"
    )
    index=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r target expected command <<<"$entry"
        index=$((index + 1))
        compiler=${command%% *}
        if ! command -v "$compiler" >/dev/null; then
            echo "control ${index} (${target}): skipped, ${compiler} is not installed"
            continue
        fi
        library="$controls/control-${index}.$(case "$target" in win*) echo dll ;; *) echo so ;; esac)"
        # shellcheck disable=SC2086
        ${command/PROBE/"$controls/probe.c"} -o "$library"
        expect_refusal "control ${index}" "a library that ${expected}" "$expected" \
            --binary "$library" "$target"
        echo "control ${index} (${target}): refused, ${refusal#"$library" }"
    done

    # scripts/package refuses a library that holds the kernel override for
    # tests; its check must find all of it in the one object that has it.
    c++ -std=c++17 -c -Isrc -Iinclude src/kernel_override.cpp -o "$controls/kernel_override.o"
    hooks=$(kernel_hooks nm "$controls/kernel_override.o" | paste -sd ' ')
    expected="tovrin::detail::activeKernel tovrin::detail::forceKernel tovrin::detail::kernels tovrin::detail::restoreKernel"
    [ "$hooks" = "$expected" ] ||
        { echo "the check of the kernel override found '${hooks}' in its object, not ${expected}"; exit 1; }
    echo "the kernel override's object: ${hooks}, which scripts/package refuses in a library"

    # Archives with the faults the check is there for, each made from a good one
    # by one change, in a folder of its own under the good archive's name.
    # Two hold the engine: a file named as its library, and our stand-in's
    # library under a name of ours, built here with bytes of its own (-O1)
    # and named to the check in TOVRIN_NOT_SHIPPED.
    mkdir -p "$controls/stand-in"
    gcc -std=c99 -O1 -shared -fPIC -fvisibility=hidden -DBASS_STAND_IN_BUILDING -Itests/engine/stand-in \
        -o "$controls/stand-in/libbass.so" tests/engine/stand-in/bass.c -lm
    faults=(
        "linux-x86_64|links-as-files|lib/libtovrin.so is not a symbolic link when python unpacks it"
        "linux-x86_64|demo-not-executable|share/doc/tovrin/examples/boost_wav.py is not executable"
        "linux-x86_64|no-licence|no LICENSE at its top"
        "linux-x86_64|no-hosts-doc|README.txt names share/doc/tovrin/docs/hosts.md, which is not in the archive"
        "linux-x86_64|engine-library|lib/libbass.so is named as one of the engine's libraries"
        "windows|no-mingw-x64-implib|c/x64/libtovrin.dll.a"
        "windows|x86-dll-in-x64|x64/tovrin.dll is built for i386, expected i386:x86-64"
        "windows|engine-bytes|x64/helper.dll has the bytes of ${PWD}/${controls}/stand-in/libbass.so"
    )
    for entry in "${faults[@]}"; do
        IFS='|' read -r target fault expected <<<"$entry"
        good=$(echo build/packages/tovrin-*-"${target}".*)
        mkdir -p "$controls/$fault"
        bad="$controls/$fault/$(basename "$good")"
        python3 - "$good" "$bad" "$fault" "$controls/stand-in/libbass.so" <<'EOF'
import copy, io, sys, tarfile, zipfile
good, bad, fault, stand_in = sys.argv[1:]
if good.endswith(".zip"):
    with zipfile.ZipFile(good) as z, zipfile.ZipFile(bad, "w") as out:
        for info in z.infolist():
            data = z.read(info)
            if fault == "no-mingw-x64-implib" and info.filename == "c/x64/libtovrin.dll.a":
                continue
            if fault == "x86-dll-in-x64" and info.filename == "x64/tovrin.dll":
                data = z.read("tovrin.dll")
            out.writestr(copy.copy(info), data)  # writing moves the copy's offsets
        if fault == "engine-bytes":
            out.write(stand_in, "x64/helper.dll")
    sys.exit()
with tarfile.open(good) as t, tarfile.open(bad, "w:gz") as out:
    for info in t.getmembers():
        data = t.extractfile(info).read() if info.isfile() else None
        name = info.name.split("/", 1)[-1]
        if fault == "links-as-files" and info.issym():
            # What an extractor that ignores links leaves: the target's name.
            data = info.linkname.encode()
            info.type, info.linkname, info.size = tarfile.REGTYPE, "", len(data)
        if fault == "demo-not-executable" and name.endswith("examples/boost_wav.py"):
            info.mode = 0o644
        if (fault, name) in (("no-licence", "LICENSE"), ("no-hosts-doc", "share/doc/tovrin/docs/hosts.md")):
            continue
        out.addfile(info, io.BytesIO(data) if data is not None else None)
        if fault == "engine-library" and name == "lib/libtovrin.so.1":
            data = b"named as the engine's library\n"
            extra = copy.copy(info)
            extra.name, extra.size = info.name.replace("libtovrin.so.1", "libbass.so"), len(data)
            out.addfile(extra, io.BytesIO(data))
EOF
        TOVRIN_NOT_SHIPPED="$PWD/$controls/stand-in" expect_refusal "fault ${fault}" "the archive" "$expected" "$bad"
        echo "fault ${fault}: refused, $(tail -n 1 <<<"$refusal")"
    done
}
[ ${#targets[@]} -ne 0 ] || check_refusals

# The second build: the tracked and new files of this tree, in another folder.
copy=build/package/second
rm -rf "$copy"
mkdir -p "$copy/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - | tar -xf - -C "$copy/src"
# The C# binding is its listed files: a stray one in the project's folder or
# beside the binding changes nothing.
printf 'this is not C#\n' >"$copy/src/packaging/nuget/Stray.cs"
printf 'this is not C#\n' >"$copy/src/bindings/csharp/Stray.cs"
(umask 0077 && "$copy/src/scripts/package" --out "$PWD/$copy/packages" --unchecked "${targets[@]}") >build/logs/package-second.log 2>&1 ||
    { cat build/logs/package-second.log; echo "the second build failed"; exit 1; }
if ! diff -r build/packages "$copy/packages"; then
    diff build/packages/SHA256SUMS "$copy/packages/SHA256SUMS" || true
    echo "two builds of one commit differ"
    exit 1
fi
(cd build/packages && sha256sum --quiet -c SHA256SUMS)
echo "two builds of one commit, in $(pwd)/build/package and ${copy}/src, are byte for byte the same:"
cat build/packages/SHA256SUMS

# The NuGet package and the wheels of the first build, tried as .NET and
# Python hosts take them.
if [ ${#targets[@]} -eq 0 ]; then
    scripts/check-nuget build/packages
    scripts/check-wheels build/packages
fi
