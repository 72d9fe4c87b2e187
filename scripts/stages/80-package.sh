# The release artifacts of every target, each checked as its user takes it
# (packaging/archive/check, packaging/nuget/check, packaging/python/check, all reading the one
# folder that scripts/package made); the package checks proven to fail on
# libraries that lack a machine or a hardening flag and on archives with a
# fault, the engine inside among them. The artifacts are made from each
# target's own build, build/TARGET, the one its workflow tests (configured
# and built here where it is not there yet). That a second build gives the
# same bytes is stage 85-reproducible's to prove.
#
# That is the release, and only an x86-64 machine builds and runs every one of
# its targets. Another machine makes and checks the archives of the targets it
# runs (package_targets in scripts/lib.sh); the control
# libraries, the NuGet package and the wheels, which need the Windows DLLs and
# an x86-64 compiler, are left out with a line that says so.
set -euo pipefail
source scripts/lib.sh

targets=()
if [ "$(machine_arch)" != amd64 ]; then
    list=$(package_targets)
    mapfile -t targets <<<"$list"
    echo "this $(machine_arch) machine makes the archives of ${targets[*]}; the control libraries, the NuGet package and the wheels need an x86-64 machine"
fi

rm -rf build/packages
scripts/package --out build/packages "${targets[@]}"

# expect_refusal LABEL WHAT EXPECTED ARG...: packaging/archive/check ARG...
# must fail and say EXPECTED; its output is left in $refusal. WHAT names the
# input in the message if it passes.
expect_refusal() {
    local label=$1 what=$2 expected=$3
    shift 3
    if refusal=$(packaging/archive/check "$@" 2>&1); then
        echo "$refusal"
        echo "${label}: packaging/archive/check passed ${what}"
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
        release fault "$good" "$bad" "$fault" "$controls/stand-in/libbass.so"
        TOVRIN_NOT_SHIPPED="$PWD/$controls/stand-in" expect_refusal "fault ${fault}" "the archive" "$expected" "$bad"
        echo "fault ${fault}: refused, $(tail -n 1 <<<"$refusal")"
    done
}
# Another machine is done here (above).
[ ${#targets[@]} -eq 0 ] || exit 0

# The refusals, and the NuGet package and the wheels tried as .NET and
# Python hosts take them, side by side: each in its own folders and wine
# prefixes, its output in build/logs/80-package-NAME.log, printed whole in
# this order as each ends. What the checks need is installed first, once.
scripts/install-deps 80-package win32 win64 linux-arm64 linux-armhf
names=() pids=()
part() {
    local name=$1
    shift
    "$@" >"build/logs/80-package-${name}.log" 2>&1 &
    names+=("$name") pids+=($!)
}
part refusals check_refusals
part nuget packaging/nuget/check build/packages
part wheels packaging/python/check build/packages
failed=()
for index in "${!names[@]}"; do
    status=0
    wait "${pids[index]}" || status=$?
    cat "build/logs/80-package-${names[index]}.log"
    [ "$status" -eq 0 ] || failed+=("${names[index]} (status ${status})")
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
