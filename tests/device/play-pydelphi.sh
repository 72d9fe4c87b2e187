#!/usr/bin/env bash
# The Python and Delphi hosts (examples/hosts/boost_host.py, boost_host.dpr
# built by Free Pascal with each of Tovrin.pas and TovrinDynamic.pas) play
# through tovrin's boost on BASS's device 1, ALSA's default, into a private
# PulseAudio server (tests/device/pulse.sh) that is killed (and ended) and
# started again under them, three times in one run of each host, and
# stopped (SIGSTOP) and continued (SIGCONT) 1 s after the host saw it, three
# times in another. Each must see every failure once (a stopped server as
# BASS reports it on 2.4.16, as a stall the host notices itself on 2.4.18:
# tests/device/lib.sh, expect), come back and play to the end, every sample
# that went through its tap exact; what BASS wrote to the device (ALSA's file
# plugin, TOVRIN_CAPTURE) must be the exact product too. A server killed or
# stopped for good ends each host with status 3 within its bound. With no server at
# all, --play is one line naming the device and BASS's error, status 1 and
# no output. SIGINT while a host plays, and while it waits for a device that
# has gone, ends it within a second with status 130, no output and no
# OUTPUT.part.
#
#   tests/device/play-pydelphi.sh BUILD [WIN32_BUILD]
#
# BUILD is a native Release build configured with one real engine release
# (TOVRIN_BASS_SDK); the script takes libtovrin from it, the engine from that
# SDK, and builds the Delphi host into BUILD/device-pydelphi with fpc.
# WIN32_BUILD is taken for the stage's calling convention and not used: these
# hosts run on Linux only here. Exit status 0 when every check held, 1 when
# one did not, 2 when the build lacks what they need.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
    echo "usage: tests/device/play-pydelphi.sh BUILD [WIN32_BUILD] (build folders)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
root=$(pwd)
source tests/device/pulse.sh
source tests/device/lib.sh

need_sdk "$build"
engine_dir=$(sdk_linux_dir "$sdk")
[ -n "$engine_dir" ] || lacks "the SDK ${sdk} has no libbass.so for $(uname -m)"
make_pcm=$build/tests/engine/stand-in/tovrin_make_pcm
compare=$build/tests/device/tovrin_compare_capture
for file in "$build/libtovrin.so" "$make_pcm" "$compare"; do
    [ -e "$file" ] || lacks "${build} has no ${file#"$build"/}: build it"
done
command -v python3 >/dev/null || lacks "no python3"
command -v fpc >/dev/null || lacks "no fpc (Free Pascal) to build the Delphi host"

work=$build/device-pydelphi
rm -rf "$work"
mkdir -p "$work"

# The hosts, each a command that finds both libraries by name through the
# loader's path, with the signals' default actions (a background job would
# otherwise start with SIGINT ignored).
libraries=("LD_LIBRARY_PATH=$build:$engine_dir")
declare -A hosts=()
hosts[python]="env --default-signal=INT,TERM ${libraries[*]} PYTHONPATH=$root/bindings/python python3 $root/examples/hosts/boost_host.py"
for variant in static dynamic; do
    out=$work/pascal-$variant
    mkdir -p "$out"
    define=()
    [ "$variant" = static ] || define=(-dTOVRIN_DYNAMIC)
    if ! fpc -Mdelphi -Sew -vw "${define[@]}" -Fu"$root/bindings/delphi" -Fl"$build" \
        -Fl"$engine_dir" -FE"$out" -FU"$out" "$root/examples/hosts/boost_host.dpr" \
        >"$out/fpc.log" 2>&1; then
        echo "play-pydelphi.sh: fpc could not build the Delphi host ($variant); its log:" >&2
        cat "$out/fpc.log" >&2
        exit 2
    fi
    hosts[delphi-$variant]="env --default-signal=INT,TERM ${libraries[*]} $out/boost_host"
done
use_host() { read -r -a host_command <<<"${hosts[$1]}"; }

pulse_setup "$work/pulse"
device_inputs "$make_pcm"

echo "== no output device: the server not running"
for name in python delphi-static delphi-dynamic; do
    use_host "$name"
    status=0
    env "${client_env[@]}" "${host_command[@]}" "$work/input.raw" "$work/none-$name.raw" 2.5 \
        --play --device 1 >"$work/none-$name.log" 2>"$work/none-$name.err" || status=$?
    # ALSA's own complaints come first; the host's line is the last.
    said=$(tail -n 1 "$work/none-$name.err")
    if [ "$status" = 1 ] && [[ "$said" =~ ^BASS_Init\ of\ device\ 1\ failed\ \(error\ [0-9]+\)$ ]] &&
        [ ! -e "$work/none-$name.raw" ] && [ ! -e "$work/none-$name.raw.part" ]; then
        check "${name}: --play with no device: status 1, \"${said}\", no output"
    else
        fail "${name}: --play with no device: status ${status}, output $(ls "$work/none-$name.raw"* 2>/dev/null || echo none); stderr: $(cat "$work/none-$name.err")"
    fi
done

if ! pulse_start; then
    fail "no server to fail"
    echo "1..${checks}"
    exit 1
fi

echo "== a device that fails under the host (killed, stopped, ended), ${repeats} times each way"
for name in python delphi-static delphi-dynamic; do
    use_host "$name"
    kinds=(killed suspended)
    [ "$name" = delphi-dynamic ] || kinds+=(ended)
    for kind in "${kinds[@]}"; do
        device_fails "${name}-${kind}" "$kind"
        echo "# ${name}-${kind}: $(head -n 1 "$work/${name}-${kind}.log")"
    done
done

echo "== a device that does not come back: status 3, within the host's bound"
for name in python delphi-static delphi-dynamic; do
    use_host "$name"
    for kind in killed suspended; do
        device_gone "$name-$kind" "$kind"
    done
done

echo "== what reaches the device: 16-bit output, no start ramp"
for name in python delphi-static delphi-dynamic; do
    use_host "$name"
    rm -f "$work/$name.cap"
    if ! env "${client_env[@]}" TOVRIN_CAPTURE="$work/$name.cap" "${host_command[@]}" \
        "$work/input.raw" "$work/$name.out" 2.5 --play --device 1 --16-bit --no-ramp \
        >"$work/$name-capture.log" 2>&1; then
        fail "${name}: the host failed: $(cat "$work/$name-capture.log")"
    elif result=$("$compare" "$work/$name.cap" s16 "$work/expected-2.5.raw") &&
        cmp -s "$work/$name.out" "$work/expected-2.5.raw"; then
        check "${name}, 16-bit output: ${result//$'\n'/; }; its own output exact"
    else
        fail "${name}, 16-bit output: ${result//$'\n'/; } (and the host's own output: $(cmp "$work/$name.out" "$work/expected-2.5.raw" 2>&1 || echo exact))"
    fi
done

echo "== SIGINT while playing, and while waiting for a device that has gone"
# interrupt NAME WHEN: SIGINT to the host playing the long input, 1 s after
# it started playing or 0.3 s after it saw the server killed for good; it
# must end within a second (finish_host's tenths), with status 130, and leave
# neither OUTPUT nor OUTPUT.part.
interrupt() {
    local name=$1 when=$2 log=$work/interrupt-$1-$2.log output=$work/interrupt-$1-$2.raw
    start_host "$log" "$work/long.raw" "$output" 2.5 --play --device 1
    if ! wait_for_line "$log" '^playing on device 1' 1 20; then
        fail "${name} ${when}: the host did not start playing: $(cat "$log")"
        finish_host 1
        return
    fi
    sleep 1
    if [ "$when" = recovering ]; then
        inflict killed
        if ! wait_for_line "$log" '^device failure seen' 1 2; then
            fail "${name} ${when}: no failure seen within 2 s: $(cat "$log")"
        fi
        sleep 0.3
    fi
    kill -INT "$host_pid"
    finish_host 5
    if [ "$when" = recovering ]; then
        restore killed
    fi
    if [ "$host_status" = 130 ] && awk -v t="$host_took" 'BEGIN { exit !(t <= 1.0) }' &&
        [ ! -e "$output" ] && [ ! -e "$output.part" ]; then
        check "${name}: SIGINT while ${when}: status 130 after ${host_took} s, no output, no .part"
    else
        fail "${name}: SIGINT while ${when}: status ${host_status} after ${host_took} s, output $(ls "$output"* 2>/dev/null || echo none); its log: $(cat "$log")"
    fi
}
for name in python delphi-static delphi-dynamic; do
    use_host "$name"
    interrupt "$name" playing
    interrupt "$name" recovering
done

echo "1..${checks}"
exit "$failed"
