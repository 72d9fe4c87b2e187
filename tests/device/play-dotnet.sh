#!/usr/bin/env bash
# The C# host (examples/hosts/BoostHost.cs) and its VB.NET port
# (examples/hosts/BoostHost.vb) play through tovrin's boost on a
# real output device that fails, under the real engine: BASS's device 1,
# ALSA's default, plays into a private PulseAudio server (tests/device/
# pulse.sh), which is killed and started again three times while the host
# plays, and then stopped (SIGSTOP) and continued three times (device_fails
# of tests/device/lib.sh: 2.4.16 reports a stopped server, 2.4.18 does not
# and the host sees the stream stall). Each time the host must see the
# failure once, come back and play to the end, and what went to the device
# (its OUTPUT, which its tap copies) must be the exact product. So:
#
#   the C# host on .NET (linux-x64), with the vendor's x86-64 libbass.so;
#   the C# host as self-contained win-x86 and win-x64 publishes under wine,
#     whose audio driver (winepulse) reaches the same server, with the
#     vendor's 32-bit and 64-bit bass.dll beside each;
#   the VB.NET host on .NET.
#
# A server stopped for good ends each Windows publish, and on .NET each
# host (killed for good too), with status 3 within its bound, no output.
# Then, on .NET, for each host: SIGINT while it plays stops it with status
# 130, no output, no .part; and --play with no server (no output
# device) is one line naming the device and BASS's error, status 1, no
# output.
#
#   tests/device/play-dotnet.sh BUILD WIN32_BUILD
#
# BUILD is a native Release build and WIN32_BUILD a win32 one, configured
# with the same real engine (TOVRIN_BASS_SDK in BUILD/CMakeCache.txt). The
# win-x64 publish takes tovrin.dll from the win64 build beside WIN32_BUILD
# (its name with win32 replaced by win64, or build/win64), which is
# configured and built (its tovrin target only) where it lacks the DLL. The
# hosts are built and published in BUILD/device-dotnet, with a package cache
# and SDK home of their own there; nothing of BASS is copied outside it.
# Exit status 0 when every check held, 1 when one did not, 2 when a build
# lacks what is needed.
set -euo pipefail
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
    echo "usage: tests/device/play-dotnet.sh BUILD WIN32_BUILD (build folders)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
win32_build=$(cd "$2" && pwd)
cd "$(dirname "$0")/../.."
root=$(pwd)
source tests/device/pulse.sh
source tests/device/lib.sh

need_sdk "$build"
linux_bass=$(sdk_linux_dir "$sdk")
dll_dir=$(sdk_dll_dir "$sdk")
make_pcm=$build/tests/engine/stand-in/tovrin_make_pcm
for file in "$build/libtovrin.so.1" "$make_pcm" "$win32_build/tovrin.dll" "${linux_bass:-$sdk}/libbass.so" \
    "${dll_dir:-$sdk}/bass.dll" "${dll_dir:-$sdk}/x64/bass.dll"; do
    [ -f "$file" ] || lacks "no ${file}: build BUILD and WIN32_BUILD configured with the real engine's SDK"
done
command -v dotnet >/dev/null || lacks "no dotnet on the PATH"
command -v wine >/dev/null || lacks "no wine on the PATH"
win64_build=${win32_build%/*}/$(basename "$win32_build" | sed 's/win32/win64/')
[ "$win64_build" != "$win32_build" ] || win64_build=$root/build/win64
if [ ! -f "$win64_build/tovrin.dll" ]; then
    echo "# building tovrin.dll for win64 in ${win64_build}"
    if { [ -f "$win64_build/CMakeCache.txt" ] ||
        cmake --preset win64 -B "$win64_build" "-DTOVRIN_BASS_SDK=$sdk"; } >"$build/win64-build.log" 2>&1 &&
        cmake --build "$win64_build" --target tovrin >>"$build/win64-build.log" 2>&1; then
        :
    else
        lacks "cannot build tovrin.dll for win64 in ${win64_build}: $(tail -n 5 "$build/win64-build.log")"
    fi
fi

work=$build/device-dotnet
rm -rf "$work"
mkdir -p "$work"

# The SDK offline but for the local package copy (the runtime packs of the
# self-contained publishes), its first-run files and packages in $work.
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export DOTNET_CLI_HOME=$work/home NUGET_PACKAGES=$work/packages
export MSBUILDDISABLENODEREUSE=1 DOTNET_CLI_USE_MSBUILD_SERVER=0 UseSharedCompilation=false
framework=net$(dotnet --version | cut -d. -f1).0

echo "== building the hosts (${framework})"
mkdir -p "$work/cs" "$work/binding" "$work/vb"
sed -e "s|@dotnet_framework@|${framework}|" -e "s|@csharp_dir@|${root}/bindings/csharp|" \
    -e "s|@hosts_dir@|${root}/examples/hosts|" tests/hosts/BoostHost.csproj.in >"$work/cs/BoostHost.csproj"
# The VB.NET host takes the binding as a project that it references, as a
# host of the NuGet package takes the package's assembly.
cat >"$work/binding/Tovrin.Binding.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>${framework}</TargetFramework>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="${root}/bindings/csharp/Tovrin.cs" />
  </ItemGroup>
</Project>
EOF
cat >"$work/vb/VbHost.vbproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <TargetFramework>${framework}</TargetFramework>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="${root}/examples/hosts/BoostHost.vb" />
    <ProjectReference Include="../binding/Tovrin.Binding.csproj" />
  </ItemGroup>
</Project>
EOF
# build_step NAME COMMAND...: one check, its output in NAME.log.
build_step() {
    local name=$1
    shift
    if "$@" >"$work/$name.log" 2>&1; then
        check "${name}: $*"
    else
        fail "${name}: $*: $(tail -n 20 "$work/$name.log")"
    fi
}
build_step build-cs dotnet build -nologo -c Release -o "$work/cs-out" "$work/cs/BoostHost.csproj"
build_step build-vb dotnet build -nologo -c Release -o "$work/vb-out" "$work/vb/VbHost.vbproj"
for rid in win-x86 win-x64; do
    build_step "publish-$rid" dotnet publish -nologo -c Release -r "$rid" --self-contained \
        -o "$work/publish-$rid" "$work/cs/BoostHost.csproj"
done
# Beside each Windows host: tovrin.dll of its build and the vendor's bass.dll.
cp "$win32_build/tovrin.dll" "$dll_dir/bass.dll" "$work/publish-win-x86/" 2>/dev/null || true
cp "$win64_build/tovrin.dll" "$dll_dir/x64/bass.dll" "$work/publish-win-x64/" 2>/dev/null || true
# Wine makes its prefix meanwhile (one of 64 bits, which runs both), a
# client of the private server only, as every program here.
pulse_setup "$work/pulse"
wine_env=("WINEPREFIX=$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all)
env "${client_env[@]}" "${wine_env[@]}" wine wineboot --init >"$work/wineboot.log" 2>&1 &
wineboot=$!

dotnet_env=(env "LD_LIBRARY_PATH=${build}:${linux_bass}")
declare -A hosts=([cs]="$work/cs-out/BoostHost.dll" [vb]="$work/vb-out/VbHost.dll")

if ! pulse_start; then
    fail "no server to fail"
    echo "1..${checks}"
    exit 1
fi
device_inputs "$make_pcm"

echo "== a device that fails under the host, ${repeats} times, with the engine of ${sdk}"
for name in cs vb; do
    if [ -f "${hosts[$name]}" ]; then
        host_command=("${dotnet_env[@]}" dotnet "${hosts[$name]}")
        device_fails "dotnet-$name-killed" killed
        device_fails "dotnet-$name-suspended" suspended
    fi
done
status=0
wait "$wineboot" || status=$?
if [ "$status" != 0 ] || ! env "${client_env[@]}" "${wine_env[@]}" wineserver --wait; then
    fail "wine could not make its prefix (wineboot status ${status}): $(cat "$work/wineboot.log")"
else
    for rid in win-x86 win-x64; do
        if [ -f "$work/publish-$rid/BoostHost.exe" ]; then
            host_command=(env "${wine_env[@]}" wine "$work/publish-$rid/BoostHost.exe")
            device_fails "wine-$rid-killed" killed
            # A stopped server: 2.4.18 does not report it, and 2.4.16's
            # Windows build only once the server answers again, the channel
            # paused by its device meanwhile; the host sees the stall in
            # both (lib.sh, expect), and, stopped for good, gives up within
            # its bound.
            device_fails "wine-$rid-suspended" suspended
            device_gone "wine-$rid-suspended" suspended
        fi
    done
fi

echo "== a device that does not come back (.NET): status 3, within the host's bound"
for name in cs vb; do
    [ -f "${hosts[$name]}" ] || continue
    host_command=("${dotnet_env[@]}" dotnet "${hosts[$name]}")
    device_gone "dotnet-$name-killed" killed
    device_gone "dotnet-$name-suspended" suspended
done

echo "== --play with no output device, and SIGINT while playing (.NET)"
for name in cs vb; do
    [ -f "${hosts[$name]}" ] || continue
    host_command=("${dotnet_env[@]}" dotnet "${hosts[$name]}")
    # SIGINT while it plays. A job in the background inherits SIGINT
    # ignored, which .NET keeps: env gives the host the default back, as a
    # program run from a terminal has it.
    log=$work/sigint-$name.log
    out=$work/sigint-$name.raw
    env "${client_env[@]}" env --default-signal=INT "${host_command[@]}" "$work/long.raw" "$out" 2.5 \
        --play --device 1 >"$log" 2>&1 &
    host_pid=$!
    if ! wait_for_line "$log" '^playing on device 1' 1 20; then
        fail "${name} SIGINT: the host did not start playing: $(cat "$log")"
        finish_host 1
    else
        sleep 1
        kill -INT "$host_pid"
        finish_host 3
        if [ "$host_status" = 130 ] && [ ! -e "$out" ] && [ ! -e "$out.part" ]; then
            check "${name} SIGINT while playing: status 130 after ${host_took} s, no output, no .part"
        else
            fail "${name} SIGINT while playing: status ${host_status} after ${host_took} s; $(ls "$out"* 2>/dev/null || true); its log: $(cat "$log")"
        fi
    fi
done
pulse_stop
for name in cs vb; do
    [ -f "${hosts[$name]}" ] || continue
    out=$work/no-device-$name.raw
    status=0
    env "${client_env[@]}" "${dotnet_env[@]}" dotnet "${hosts[$name]}" "$work/input.raw" "$out" 2.5 \
        --play --device 1 >"$work/no-device-$name.out" 2>"$work/no-device-$name.err" || status=$?
    # ALSA's pulse plugin says on stderr that it cannot connect, each time
    # with an empty line after: its own lines, not the host's.
    said=$(grep -v -e '^ALSA lib ' -e '^$' "$work/no-device-$name.err" || true)
    if [ "$status" = 1 ] && [[ "$said" =~ ^BASS_Init\ of\ device\ 1\ failed\ \(error\ [0-9]+\)$ ]] &&
        [ ! -e "$out" ] && [ ! -e "$out.part" ]; then
        check "${name} with no output device: status 1, '${said}' (besides ALSA's $(grep -c '^ALSA lib ' "$work/no-device-$name.err") lines), no output"
    else
        fail "${name} with no output device: status ${status}, said '$(cat "$work/no-device-$name.err")'; $(ls "$out"* 2>/dev/null || true)"
    fi
done

echo "1..${checks}"
exit "$failed"
