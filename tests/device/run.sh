#!/usr/bin/env bash
# A real output device that fails, under the real engine: the C host
# (examples/hosts/boost_host.c) plays through tovrin's boost on BASS's device
# 1, ALSA's default, which plays into a private PulseAudio server
# (tests/device/pulse.sh) with a null sink, and the server fails under it in
# each way a host meets:
#
#   killed       kill -KILL; a new server on the same socket 1 s later
#   ended        kill -TERM; the same
#   unloaded     its sink's module unloaded (pactl); loaded again 1 s later
#   client-cut   the host's connection cut (pacmd kill-client)
#   stream-cut   the host's stream cut (pacmd kill-sink-input)
#   suspended    kill -STOP; kill -CONT 1 s after the host saw the failure
#
# three times each in one run of the host. Each time the host must see the
# failure (BASS calls tovrin's sync, and tovrin_getDeviceStatus flips to 0)
# within the kind's bound, once, come back and play to the end, every sample
# that went to the device exact. A device that does not come back must end
# the host with status 3 within its bound. What BASS writes to the device
# (ALSA's file plugin in front of the pulse plugin) is compared with the
# exact product, for float and 16-bit output, with the start ramp off, and
# with it on; and what BASS_CONFIG_FLOATDSP does to the same audio is shown;
# and how long a new gain takes to reach the DSP and the device. Two
# streams, each with tovrin's sync, meet one failure each time; 70 failures
# in one play are all recovered.
# Before all that, the stage's own machinery: a server that would not start
# is one line and its log, and the server is gone when the script that
# started it is killed.
#
# With a 32-bit Windows build, the same host built for it plays with the
# vendor's 32-bit bass.dll under wine, whose own audio driver (winepulse)
# reaches the same server, and the server is killed and stopped under it
# (three times each), and stopped for good.
#
#   tests/device/run.sh BUILD [WIN32_BUILD]
#
# BUILD is a native build configured with the real engine (TOVRIN_BASS_SDK),
# WIN32_BUILD one of the win32 preset, configured alike. Everything lands in
# BUILD/device-failure. Exit status 0 when every check held, 1 when one did
# not, 2 when a build lacks the programs.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ] || { [ $# -eq 2 ] && [ ! -d "$2" ]; }; then
    echo "usage: tests/device/run.sh BUILD [WIN32_BUILD] (build folders)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
win32_build=
if [ $# -eq 2 ]; then
    win32_build=$(cd "$2" && pwd)
fi
cd "$(dirname "$0")/../.."
source tests/device/pulse.sh
source tests/device/lib.sh

host=$build/real_bass/tovrin_boost_host_c_real
float_play=$build/real_bass/tovrin_float_dsp_play
gain_latency=$build/real_bass/tovrin_gain_latency
compare=$build/tests/device/tovrin_compare_capture
make_pcm=$build/tests/engine/stand-in/tovrin_make_pcm
for program in "$host" "$float_play" "$gain_latency" "$compare" "$make_pcm"; do
    if [ ! -x "$program" ]; then
        echo "run.sh: ${build} has no ${program#"$build"/}: build it configured with the real engine (BASS_SDK)" >&2
        exit 2
    fi
done
win32_host=
if [ -n "$win32_build" ]; then
    win32_host=$win32_build/real_bass/tovrin_boost_host_c_real.exe
    # The vendor's DLL where it lies in the SDK that the build was
    # configured with.
    dll_dir=$(sdk_dll_dir "$(build_sdk "$win32_build")")
    if [ ! -f "$win32_host" ] || [ -z "$dll_dir" ]; then
        echo "run.sh: ${win32_build} has no real_bass/tovrin_boost_host_c_real.exe, or its SDK no 32-bit bass.dll: build it configured with the real engine (BASS_SDK)" >&2
        exit 2
    fi
fi
work=$build/device-failure
rm -rf "$work"
mkdir -p "$work"
host_command=("$host")

echo "== the stage's machinery"
pulse_setup "$work/pulse"
if ! pulse_start; then
    fail "no server to fail"
    exit 1
fi
check "a private PulseAudio server (pid ${PULSE_PID}) with a null sink, on ${PULSE_SOCKET}"
# A second server on the same folders is refused (its pid file): the one
# line and its log.
second=$( (if pulse_start; then
    pulse_stop
    echo "started"
fi) 2>&1)
PULSE_STARTS=$((PULSE_STARTS + 1))
if [[ "$(head -n 1 <<<"$second")" =~ ^PulseAudio\ would\ not\ start:\ it\ exited\ with\ status\ [1-9][0-9]*\;\ its\ log,\ .*server-2\.log:$ ]] &&
    grep -q 'Daemon already running' <<<"$second"; then
    check "a server that would not start: $(head -n 1 <<<"$second")"
else
    fail "a server that would not start was not reported in one line with its log: ${second}"
fi
# The script that keeps a server, killed (INT, TERM): the server goes with
# it. A background job inherits SIGINT ignored (and so may this script,
# where it was started in the background), and bash cannot trap a signal
# ignored at its start: env gives the script the signals' default actions
# back.
for signal in INT TERM; do
    env --default-signal=INT,TERM bash tests/device/pulse.sh serve "$work/held-$signal" \
        >"$work/held-$signal.log" 2>&1 &
    serve=$!
    if ! wait_for_line "$work/held-$signal.log" '^serving [0-9]' 1 15; then
        fail "pulse.sh serve did not start a server: $(cat "$work/held-$signal.log")"
        kill -KILL "$serve" 2>/dev/null || true
        continue
    fi
    held=$(sed -n 's/^serving //p' "$work/held-$signal.log")
    kill "-$signal" "$serve"
    # Bounded: a script that ignored the signal is a failure, not a hang.
    for _ in $(seq 100); do
        kill -0 "$serve" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$serve" 2>/dev/null; then
        fail "pulse.sh serve did not end on SIG${signal}"
        kill -KILL "$serve" 2>/dev/null || true
    fi
    wait "$serve" 2>/dev/null || true
    gone=no
    for _ in $(seq 50); do
        if ! kill -0 "$held" 2>/dev/null; then
            gone=yes
            break
        fi
        sleep 0.1
    done
    if [ "$gone" = yes ]; then
        check "killed with SIG${signal}, the script that started server ${held} ended it"
    else
        fail "server ${held} outlived the script that started it (SIG${signal})"
        kill -KILL "$held" 2>/dev/null || true
    fi
done

device_inputs "$make_pcm"

echo "== a device that fails under the host, ${repeats} times each way"
for kind in killed ended unloaded client-cut stream-cut suspended; do
    device_fails "$kind" "$kind"
done

echo "== two streams on the device, each with tovrin's failure sync"
# BASS reports a failure to each channel; both syncs set the one flag, so
# that the host sees each failure once, and both streams play to the end.
device_fails two-streams killed --streams 2
if grep -q '^2 streams played to their end, the same samples$' "$work/two-streams.log"; then
    check "two streams: both played to their end, the same samples"
else
    fail "two streams: not both played to their end: $(cat "$work/two-streams.log")"
fi

echo "== a device that fails more often than the host's report keeps"
# The host's connection cut 70 times, each as soon as the host is back: it
# recovers every time (no cap on the failures), and its report names the
# first 10 and the last 10, each as the host said when it was back, and the
# number of those between.
many=70
log=$work/many.log
start_host "$log" "$work/long.raw" "$work/many.raw" 2.5 --play --device 1
if wait_for_line "$log" '^playing on device 1' 1 20; then
    for ((n = 1; n <= many; n++)); do
        cut=
        for _ in $(seq 50); do
            cut=$(sink_input_field 3)
            [ -z "$cut" ] || break
            sleep 0.02
        done
        if [ -z "$cut" ] || ! pulse_cmd kill-client "$cut" >/dev/null ||
            ! wait_for_line "$log" '^device back after' "$n" 5; then
            fail "failure ${n} of ${many}: not made, or the host was not back within 5 s"
            break
        fi
    done
fi
finish_host 60
sed -i 's/\r$//' "$log"
backs=$(sed -n 's/^device back after \([0-9.]*\) s.*/\1/p' "$log")
kept=$( (sed -n '1,10p' <<<"$backs"; sed -n "$((many - 9)),${many}p" <<<"$backs") | xargs)
reported=$(sed -n 's/^  failure [0-9]*: seen at [0-9.]* s, back after \([0-9.]*\) s$/\1/p' "$log" | xargs)
numbers=$(sed -n 's/^  failure \([0-9]*\):.*/\1/p' "$log" | xargs)
if [ "$host_status" = 0 ] && [ "$(grep -c '^device back after' "$log")" = "$many" ] &&
    grep -qx "played on device 1 (.*): ${many} device failures" "$log" &&
    grep -qx "  failures 11 to $((many - 10)): not kept" "$log" &&
    [ "$numbers" = "$(seq 1 10 | xargs) $(seq $((many - 9)) "$many" | xargs)" ] &&
    [ "$reported" = "$kept" ] && cmp -s "$work/many.raw" "$work/long-expected.raw"; then
    check "${many} failures in one play: all recovered, status 0, every sample exact; the report keeps failures 1-10 and $((many - 9))-${many}, each back after what the host said"
else
    fail "${many} failures in one play: host status ${host_status}; output $(cmp "$work/many.raw" "$work/long-expected.raw" 2>&1 || true); its log: $(cat "$log")"
fi

echo "== a device that does not come back: status 3, within the host's bound"
for kind in killed suspended; do
    device_gone "$kind" "$kind"
done

echo "== what reaches the device"
# capture NAME COMMAND...: runs COMMAND on the private server, BASS's
# output captured into NAME.cap.
capture() {
    local name=$1
    shift
    rm -f "$work/$name.cap" "$work/$name.out"
    env "${client_env[@]}" TOVRIN_CAPTURE="$work/$name.cap" "$@" >"$work/$name.log" 2>&1
}
# exact NAME FORMAT WHAT [--ramp-within MS] HOST-OPTION...: the host's
# capture against the product, and the host's own output.
exact() {
    local name=$1 format=$2 what=$3 ramp=()
    shift 3
    if [ "$1" = --ramp-within ]; then
        ramp=("$1" "$2")
        shift 2
    fi
    if ! capture "$name" "$host" "$work/input.raw" "$work/$name.out" 2.5 --play --device 1 "$@"; then
        fail "${name}: the host failed: $(cat "$work/$name.log")"
    elif result=$("$compare" "$work/$name.cap" "$format" "$work/expected-2.5.raw" "${ramp[@]}") &&
        cmp -s "$work/$name.out" "$work/expected-2.5.raw"; then
        check "${what}: ${result//$'\n'/; }"
    else
        fail "${what}: ${result//$'\n'/; } (and the host's own output: $(cmp "$work/$name.out" "$work/expected-2.5.raw" 2>&1 || echo exact))"
    fi
}
exact float-output f32 "float output, no start ramp (--no-ramp)" --no-ramp
exact 16-bit-output s16 "16-bit output (--16-bit --no-ramp)" --16-bit --no-ramp
exact float-output-ramp f32 "float output with the start ramp" --ramp-within 10
exact 16-bit-output-ramp s16 "16-bit output with the start ramp" --ramp-within 10 --16-bit
for gain in 2.5 0.9; do
    for format in f32 s16; do
        options=()
        [ "$format" = f32 ] || options=(--16-bit)
        name=float-dsp-$gain-$format
        if ! capture "$name" "$float_play" "$work/input.raw" "$gain" 1 "${options[@]}"; then
            fail "${name}: $(cat "$work/$name.log")"
        elif result=$("$compare" --damage "$work/$name.cap" "$format" "$work/expected-$gain.raw"); then
            check "BASS_CONFIG_FLOATDSP on, gain ${gain}, ${format} output, destroyed: ${result}"
        else
            fail "BASS_CONFIG_FLOATDSP on, gain ${gain}: the exact product reached the device: ${result}"
        fi
    done
done

echo "== when a new gain reaches the DSP and the device"
# Measured, not bounded: each change must arrive; the times are BASS's
# buffers' (docs/hosts.md quotes them).
status=0
env "${client_env[@]}" "$gain_latency" 1 >"$work/gain-latency.log" 2>&1 || status=$?
if [ "$status" = 0 ]; then
    check "$(paste -sd ';' "$work/gain-latency.log" | sed 's/;/; /g')"
else
    fail "gain changes on the device: status ${status}: $(cat "$work/gain-latency.log")"
fi

echo "== a device that is a pipe whose reader goes away"
# ALSA's file plugin writes to a command; once it has read 500 kB it exits,
# and the next write raises SIGPIPE. The host ignores it: BASS sees its
# write fail, reports a failure of the device, and the host plays on. A
# program that leaves SIGPIPE alone (float_dsp_play) is killed by it.
for _ in 1 2 3 4; do cat "$work/input.raw"; done >"$work/pipe.raw"
for _ in 1 2 3 4; do cat "$work/expected-2.5.raw"; done >"$work/pipe-expected.raw"
pipe_reader="|head -c 500000 >/dev/null"
status=0
env "${client_env[@]}" TOVRIN_CAPTURE="$pipe_reader" "$host" "$work/pipe.raw" "$work/pipe.out" 2.5 \
    --play --device 1 >"$work/pipe.log" 2>&1 || status=$?
if [ "$status" = 0 ] && grep -q '^device failure seen' "$work/pipe.log" &&
    cmp -s "$work/pipe.out" "$work/pipe-expected.raw"; then
    check "the host: status 0, $(grep -c '^device failure seen' "$work/pipe.log") failures seen, every sample exact"
else
    fail "the host on a pipe: status ${status}; its log: $(cat "$work/pipe.log")"
fi
status=0
env "${client_env[@]}" TOVRIN_CAPTURE="$pipe_reader" "$float_play" "$work/pipe.raw" 1.0 1 \
    >"$work/pipe-unguarded.log" 2>&1 || status=$?
if [ "$status" = $((128 + 13)) ]; then
    check "a program that does not ignore SIGPIPE: killed by it (status ${status})"
else
    fail "a program that does not ignore SIGPIPE: status ${status}, not killed by SIGPIPE"
fi

if [ -n "$win32_build" ]; then
    echo "== the 32-bit host under wine, with the vendor's 32-bit bass.dll"
    # A prefix of its own; wine's audio driver, winepulse, is a client of
    # the private server like any other (PULSE_SERVER), and BASS's device 1
    # is wine's default output.
    wine_env=("WINEPREFIX=$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all
        "WINEPATH=Z:${dll_dir//\//\\}")
    if ! env "${client_env[@]}" "${wine_env[@]}" wine wineboot --init >"$work/wineboot.log" 2>&1 ||
        ! env "${client_env[@]}" "${wine_env[@]}" wineserver --wait; then
        fail "wine could not make its prefix: $(cat "$work/wineboot.log")"
    else
        host_command=(env "${wine_env[@]}" wine "$win32_host")
        device_fails wine-killed killed
        device_fails wine-suspended suspended
        device_gone wine-suspended suspended
        host_command=("$host")
    fi
fi

echo "1..${checks}"
exit "$failed"
