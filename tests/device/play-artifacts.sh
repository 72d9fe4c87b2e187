#!/usr/bin/env bash
# The recovery program of each artifact's README, as its reader builds it,
# played on a device that fails: the wheel's play.py (packaging/python/
# README.md), the NuGet package's Play program (packaging/nuget/README.md),
# and the C host that the tarball's README.txt builds with its own cc line
# (packaging/archive/README-linux.txt). Each plays on BASS's device 1 into
# the private PulseAudio server (tests/device/pulse.sh), which is killed
# and started again three times under it: the program must see each
# failure once, get the device back and play to its end (status 0). With
# the server killed for good, it must give up with status 3 within its
# bound.
#
#   tests/device/play-artifacts.sh BUILD [WIN32_BUILD]
#
# BUILD is a native Release build configured with the real engine
# (TOVRIN_BASS_SDK in its CMakeCache.txt), whose install tree is what the
# archive ships; the programs take tovrin from there and BASS where it lies
# in that SDK. With WIN32_BUILD, a build of the win32 preset, the Windows
# zip's 32-bit C host too: built by README-windows.txt's own MinGW line
# from that build's files laid out as the zip lays them out, and played
# under wine (winepulse reaches the same server) with the SDK's 32-bit
# bass.dll. Without an SDK each run is a TAP skip line with the reason.
# Everything lands in BUILD/play-artifacts.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ] || { [ $# -eq 2 ] && [ ! -d "$2" ]; }; then
    echo "usage: tests/device/play-artifacts.sh BUILD [WIN32_BUILD] (build folders)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
win32_build=
if [ $# -eq 2 ]; then
    win32_build=$(cd "$2" && pwd)
fi
cd "$(dirname "$0")/../.."
root=$(pwd)
source tests/device/pulse.sh
work=$build/play-artifacts
rm -rf "$work"
mkdir -p "$work"
source tests/device/lib.sh

programs=("the wheel README's play.py" "the NuGet README's Play program" "the tarball README.txt's C host")
[ -z "$win32_build" ] || programs+=("the Windows zip README.txt's 32-bit C host under wine")
sdk=$(build_sdk "$build")
libs=$(sdk_linux_dir "$sdk")
# bass.h beside the libs/ folder, as the vendor lays the SDK out.
bass_dir=${libs%/libs/*}
if [ -z "$libs" ] || [ "$bass_dir" = "$libs" ] || [ ! -f "$bass_dir/bass.h" ]; then
    why="${build} was not configured with the real engine's SDK (TOVRIN_BASS_SDK${sdk:+ is ${sdk}, which holds no bass24-linux/libs/x86_64/libbass.so})"
    for program in "${programs[@]}"; do
        checks=$((checks + 1))
        echo "ok ${checks} ${program} on a failing device # skip ${why}"
    done
    echo "1..${checks}"
    exit 0
fi
version=$(python3 -c 'import ctypes, sys; v = ctypes.CDLL(sys.argv[1]).BASS_GetVersion(); print(".".join(str(v >> s & 255) for s in (24, 16, 8, 0)))' "$libs/libbass.so")
echo "== the artifacts' recovery programs on BASS ${version} (${libs})"

# The install tree of BUILD, as the tarball holds it.
tree=$work/tree
cmake --install "$build" --prefix "$tree" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "cmake --install ${build} failed" >&2; exit 1; }

# plays NAME ARGS...: the program (host_command) plays on device 1 while the
# server is killed and started again `repeats` times.
plays() {
    local name=$1 log=$work/$1.log n t0 seen summary
    local -a flips=() backs=()
    shift
    start_host "$log" "$@"
    if ! wait_for_line "$log" '^playing on device 1' 1 30; then
        fail "${name}: it did not start playing: $(cat "$log")"
        finish_host 1
        return
    fi
    for ((n = 1; n <= repeats; n++)); do
        sleep 2
        t0=$(date +%s.%N)
        inflict killed
        if ! wait_for_line "$log" '^device failure seen' "$n" 1; then
            fail "${name} ${n}: no failure seen within 1 s: $(cat "$log")"
            restore killed || true
            break
        fi
        seen=$(grep '^device failure seen' "$log" | sed -n "${n}s/.*unix time \([0-9.]*\).*/\1/p")
        flips+=("$(awk -v a="$t0" -v b="$seen" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
        sleep 1
        if ! restore killed; then
            fail "${name} ${n}: the server did not start again"
            break
        fi
        if ! wait_for_line "$log" '^device back after' "$n" 12; then
            fail "${name} ${n}: it did not play on within 12 s: $(cat "$log")"
            break
        fi
        backs+=("$(grep '^device back after' "$log" | sed -n "${n}s/^device back after \([0-9.]*\) s.*/\1/p")")
    done
    finish_host 60
    sed -i 's/\r$//' "$log"
    summary="${name}: ${repeats} kills, $(grep -c '^device failure seen' "$log" || true) failures seen; flips ${flips[*]/%/ ms}; back after ${backs[*]/%/ s}"
    if [ "$host_status" = 0 ] && [ "${#backs[@]}" = "$repeats" ] &&
        [ "$(grep -c '^device failure seen' "$log")" = "$repeats" ] &&
        grep -qx "played to the end: ${repeats} device failure(s)" "$log"; then
        check "${summary}; played to its end (status 0)"
    else
        fail "${summary}; status ${host_status}; its log: $(cat "$log")"
    fi
}

# gone NAME ARGS...: the server killed for good under the program, which
# must give up with status 3, within its 10 s and a margin.
gone() {
    local name=$1 log=$work/$1-gone.log
    shift
    start_host "$log" "$@"
    if ! wait_for_line "$log" '^playing on device 1' 1 30; then
        fail "${name}, server gone: it did not start playing: $(cat "$log")"
        finish_host 1
        return
    fi
    sleep 1
    inflict killed
    finish_host 15
    if [ "$host_status" = 3 ] && grep -q 'did not come back within 10 s' "$log"; then
        check "${name}, server killed for good: status 3 after ${host_took} s: $(grep 'did not come back' "$log")"
    else
        fail "${name}, server killed for good: status ${host_status} after ${host_took} s; its log: $(cat "$log")"
    fi
    PULSE_PID=
    pulse_start || fail "${name}, server gone: the server did not start again"
}

pulse_setup "$work/pulse"
pulse_start || { fail "no server to fail"; echo "1..${checks}"; exit 1; }

# The wheel's play.py, with the package as the install tree holds it (its
# load() finds the tree's library by itself) and BASS by name.
mkdir -p "$work/python"
scripts/release readme-block packaging/python/README.md python 2 >"$work/python/play.py"
host_command=(env "PYTHONPATH=$tree/lib/python3/dist-packages" "LD_LIBRARY_PATH=$libs" python3 "$work/python/play.py")
plays python 20
gone python 20

# The NuGet package's Play program under .NET: a console project of the
# README's second C# block and the binding that the package compiles
# (Tovrin.cs, as the tree ships it), the tree's libtovrin.so beside the
# program as the package's runtimes/linux-x64/native puts it there.
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export MSBUILDDISABLENODEREUSE=1 DOTNET_CLI_USE_MSBUILD_SERVER=0 UseSharedCompilation=false
export NUGET_PACKAGES=$work/nuget-packages
csharp=$work/csharp
mkdir -p "$csharp"
scripts/release readme-block packaging/nuget/README.md csharp 2 >"$csharp/Program.cs"
cp tests/hosts/NuGet.config.in "$csharp/NuGet.config"
cat >"$csharp/Play.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="Program.cs" />
    <Compile Include="$tree/share/doc/tovrin/bindings/csharp/Tovrin.cs" />
  </ItemGroup>
</Project>
PROJECT
if dotnet build "$csharp" -c Release -o "$csharp/out" >"$csharp/build.log" 2>&1 &&
    cp "$tree/lib/libtovrin.so.1" "$csharp/out/libtovrin.so"; then
    host_command=(env "LD_LIBRARY_PATH=$libs" dotnet "$csharp/out/Play.dll")
    plays csharp-dotnet 20
    gone csharp-dotnet 20
else
    fail "the NuGet README's Play program did not build: $(tail -n 20 "$csharp/build.log")"
fi

# The tarball's C host, built by README.txt's own cc line (<this folder>
# the install tree, <BASS SDK> the SDK's Linux folder), which finds both
# libraries by its run paths; it plays as the device stage's hosts do.
line=$(awk '!found && $1 == "cc" && /^    / { found = 1 }
    found { sub(/^ +/, ""); line = line $0; if (!sub(/\\$/, "", line)) { print line; exit } }' \
    packaging/archive/README-linux.txt)
line=${line//@BASS_LIBS@/x86_64}
line=${line//<this folder>/$tree}
line=${line//<BASS SDK>/$bass_dir}
if [ -n "$line" ] && (cd "$tree" && bash -c "$line") >"$work/cc.log" 2>&1; then
    device_inputs "$build/tests/engine/stand-in/tovrin_make_pcm"
    host_command=("$tree/boost_host")
    device_fails c-host killed
else
    fail "README-linux.txt's cc line (${line:-none found}) did not build the C host: $(cat "$work/cc.log" 2>/dev/null)"
fi

# The Windows zip's 32-bit C host, built by README-windows.txt's own MinGW
# line in a folder laid out as the zip (tovrin.dll, c/, doc/examples/hosts/)
# from WIN32_BUILD's install tree, and played under wine with the SDK's
# 32-bit bass.dll beside it.
if [ -n "$win32_build" ]; then
    zip=$work/zip
    dll_dir=$(sdk_dll_dir "$sdk")
    dll_dir=${dll_dir:-$sdk}
    if ! cmake --install "$win32_build" --prefix "$work/win32-tree" >"$work/win32-install.log" 2>&1; then
        fail "cmake --install ${win32_build} failed: $(tail -n 5 "$work/win32-install.log")"
    elif [ ! -f "$dll_dir/bass.dll" ] || [ ! -f "$dll_dir/c/bass.h" ]; then
        fail "the SDK ${sdk} holds no 32-bit bass.dll and c/bass.h (bass24/)"
    else
        mkdir -p "$zip/c" "$zip/doc/examples/hosts" "$work/win32-run"
        cp "$work/win32-tree/bin/tovrin.dll" "$zip/" &&
            cp "$work/win32-tree/include/tovrin.h" "$work/win32-tree/lib/libtovrin.dll.a" "$zip/c/" &&
            cp "$work/win32-tree/share/doc/tovrin/examples/hosts/boost_host.c" "$zip/doc/examples/hosts/"
        line=$(awk '!found && $1 == "i686-w64-mingw32-gcc" && /^    / { found = 1 }
            found { sub(/^ +/, ""); line = line $0; if (!sub(/\\$/, "", line)) { print line; exit } }' \
            packaging/archive/README-windows.txt)
        line=${line//<BASS SDK>/$dll_dir}
        if [ -n "$line" ] && (cd "$zip" && bash -c "$line") >"$work/mingw.log" 2>&1 && [ ! -s "$work/mingw.log" ]; then
            cp "$zip/boost_host.exe" "$zip/tovrin.dll" "$dll_dir/bass.dll" "$work/win32-run/"
            wine_env=("WINEPREFIX=$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all)
            if ! env "${client_env[@]}" "${wine_env[@]}" wine wineboot --init >"$work/wineboot.log" 2>&1 ||
                ! env "${client_env[@]}" "${wine_env[@]}" wineserver --wait; then
                fail "wine could not make its prefix: $(cat "$work/wineboot.log")"
            else
                [ -f "$work/long.raw" ] || device_inputs "$build/tests/engine/stand-in/tovrin_make_pcm"
                host_command=(env "${wine_env[@]}" wine "$work/win32-run/boost_host.exe")
                device_fails zip-c-host-win32 killed
            fi
        else
            fail "README-windows.txt's MinGW line (${line:-none found}) did not build the host without a word: $(cat "$work/mingw.log" 2>/dev/null)"
        fi
    fi
fi

echo "1..${checks}"
exit "$failed"
