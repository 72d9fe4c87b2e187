#!/usr/bin/env bash
# The demo heard: scripts/demo's playing part (examples/play_boost.py) plays
# the demo's boosted tone through the real BASS on the default device, which
# here is ALSA's default and plays into a private PulseAudio server
# (tests/device/pulse.sh). What reached the device (ALSA's file plugin, the
# capture that TOVRIN_CAPTURE names) must be the exact product of the tone
# and the gain, as boost_wav.py writes it, after BASS's start ramp; the
# device status must be shown while it plays. Without BASS the demo's helper
# says so with its own status; with a device that does not exist, one line.
#
#   tests/device/play-demo.sh BUILD WIN32_BUILD
#
# BUILD is a native Release build configured with one real engine release
# (TOVRIN_BASS_SDK in its CMakeCache.txt); WIN32_BUILD is not used. TAP lines;
# exit status 0 when every check held, 1 when one did not, 2 when a build
# lacks what it needs.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
    echo "usage: tests/device/play-demo.sh BUILD [WIN32_BUILD] (build folders)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
source tests/device/pulse.sh

sdk=$(sed -n 's/^TOVRIN_BASS_SDK:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
compare=$build/tests/device/tovrin_compare_capture
library=$build/libtovrin.so
python=/usr/bin/python3
if [ -z "$sdk" ] || [ ! -x "$compare" ] || [ ! -f "$library" ]; then
    echo "play-demo.sh: ${build} has no TOVRIN_BASS_SDK, tests/device/tovrin_compare_capture or libtovrin.so: build it configured with the real engine (BASS_SDK)" >&2
    exit 2
fi
work=$build/device-demo
rm -rf "$work"
mkdir -p "$work"
source tests/device/lib.sh

pulse_setup "$work/pulse"
if ! pulse_start; then
    fail "no server to play on"
    exit 1
fi

# The demo's tone and its boost, as scripts/demo makes them; the exact
# product is the boosted file's samples.
gain=2.5
"$python" examples/make_tone.py "$work/tone.wav" --seconds 1
"$python" tools/boost_wav/boost_wav.py "$work/tone.wav" "$work/boosted.wav" --gain "$gain" \
    --library "$library" >/dev/null
"$python" - "$work/boosted.wav" "$work/expected.raw" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "rb") as boosted, open(sys.argv[2], "wb") as out:
    out.write(boosted.readframes(boosted.getnframes()))
PY

play() {
    env "${client_env[@]}" TOVRIN_CAPTURE="$work/$1.cap" BASS_SDK="$sdk" "$python" \
        examples/play_boost.py "$work/tone.wav" --gain "$gain" --library "$library" "${@:2}" \
        >"$work/$1.log" 2>&1
}

echo "== the demo played on the default device (BASS_SDK=${sdk})"
status=0
play default || status=$?
shown=$(grep -c 'device status 1 (healthy)' "$work/default.log" || true)
said=$(grep '^played ' "$work/default.log" || true)
heading=$(head -n 1 "$work/default.log")
if [ "$status" = 0 ] && [ "${shown:-0}" -ge 2 ] &&
    [[ "$said" == "played 1.00 s of 2 channel(s) at 44100 Hz through tovrin's boost (gain 2.5), the device healthy throughout" ]]; then
    check "the demo played and said so (${heading%:}); the device status shown ${shown} times while it played"
else
    fail "the demo: status ${status}, its log: $(cat "$work/default.log")"
fi
if result=$("$compare" "$work/default.cap" f32 "$work/expected.raw" --ramp-within 10); then
    check "what reached the device: ${result//$'\n'/; }"
else
    fail "what reached the device is not the exact product: ${result//$'\n'/; }"
fi

echo "== the device fails under the demo"
# A 10 s tone; the server killed once the status has been shown twice: the
# flip is shown, reset, and the demo stops with one line, long before the
# tone's end.
"$python" examples/make_tone.py "$work/long.wav" --seconds 10
env "${client_env[@]}" BASS_SDK="$sdk" "$python" examples/play_boost.py "$work/long.wav" \
    --gain "$gain" --library "$library" >"$work/fails.log" 2>&1 &
host_pid=$!
if wait_for_line "$work/fails.log" 'device status 1 (healthy)' 2 20; then
    inflict killed
    finish_host 10
    if [ "$host_status" = 1 ] && grep -q 'device status 0 (failed); reset$' "$work/fails.log" &&
        grep -q '^play_boost: the output device failed [0-9.]* s into the 10.00 s tone; stopped' "$work/fails.log"; then
        check "server killed while it played: shown as $(grep 'device status 0' "$work/fails.log" | xargs), then one line and status 1 after ${host_took} s: $(tail -n 1 "$work/fails.log")"
    else
        fail "server killed while it played: status ${host_status} after ${host_took} s, its log: $(cat "$work/fails.log")"
    fi
    restore killed
else
    fail "the demo did not start playing the long tone: $(cat "$work/fails.log")"
    finish_host 1
fi

echo "== the demo where it cannot play"
status=0
env "${client_env[@]}" BASS_SDK="$work/no-sdk" LD_LIBRARY_PATH="" "$python" examples/play_boost.py \
    "$work/tone.wav" --gain "$gain" --library "$library" >"$work/no-bass.log" 2>&1 || status=$?
if [ "$status" = 3 ] && [ "$(wc -l <"$work/no-bass.log")" = 1 ] &&
    grep -q '^play_boost: BASS not found at ' "$work/no-bass.log"; then
    check "no BASS: status 3 and one line: $(cat "$work/no-bass.log")"
else
    fail "no BASS: status ${status}, $(cat "$work/no-bass.log")"
fi
status=0
play no-device --device 99 || status=$?
if [ "$status" = 1 ] && [ "$(grep -c . "$work/no-device.log")" = 2 ] &&
    grep -q '^play_boost: BASS_Init on device 99 failed (error 23)' "$work/no-device.log"; then
    check "no such device: status 1 and one line: $(tail -n 1 "$work/no-device.log")"
else
    fail "no such device: status ${status}, $(cat "$work/no-device.log")"
fi
echo "1..${checks}"
exit "$failed"
