# needs: BASS_SDK
# machines: amd64
# elsewhere: it fails a real output device under the vendor's x86-64 library and, under wine, its 32-bit DLL, which need an x86-64 machine; an ARM machine gets the real engine's tests of 50-real-bass instead, natively, the C host playing on the engine's "no sound" device
# A real output device that fails under the real engine, without a sound
# card: a private PulseAudio server with a null sink, which BASS reaches
# through ALSA's pulse plugin, is killed, ended, loses its sink, cuts the
# host's connection and stream, and stops answering, while a host plays
# through tovrin's boost; the host must see each failure, come back and play
# to the end. What BASS writes to the device is compared with the exact
# product. The same host built for 32-bit Windows plays under wine. The C
# host is tests/device/run.sh; every other playing host has a script
# tests/device/play-NAME.sh of its own, called alike:
#   tests/device/play-NAME.sh BUILD WIN32_BUILD
# (exit 0 when every check held, 1 when one did not, 2 when a build lacks
# what it needs). All of them run once per release of the engine given
# (bass_sdks: BASS_SDKS, or BASS_SDK alone), on this machine's own target's
# build (scripts/release host: linux-x86_64) and the win32 one configured
# with that release: for BASS_SDK each the one its own stage made, for
# another release a build of its own (build/PRESET-bass-NAME); each made
# here first where it is not there.
set -euo pipefail
source scripts/lib.sh

mapfile -t sdks < <(bass_sdks)
[ ${#sdks[@]} -ne 0 ] || die 2 "no BASS SDK folder in BASS_SDKS or BASS_SDK"
# Each release's builds first, in turn (each build uses every core); then
# the releases' device runs side by side. They share nothing: each has its
# builds, and so its own work folders, private PulseAudio server (socket,
# runtime and pid file in BUILD/...), wine prefixes and package caches.
# Each release's output goes to a log of its own, printed whole, in order.
for sdk in "${sdks[@]}"; do
    build_preset_sdk "$(release host)" "$sdk"
    build_preset_sdk win32 "$sdk"
done
# device_runs SDK: every device script against the release in SDK.
device_runs() {
    local sdk=$1 native win32 script status=0 child=
    # Stopped, it stops the script it runs (whose own trap ends its server).
    trap '[ -z "$child" ] || { kill -TERM "$child" 2>/dev/null; wait "$child"; }; exit 143' TERM
    native=$(sdk_build_dir "$(release host)" "$sdk")
    win32=$(sdk_build_dir win32 "$sdk")
    echo "=== the device fails under the engine of ${sdk}"
    for script in tests/device/run.sh tests/device/play-*.sh; do
        [ -f "$script" ] || continue
        echo "==> ${script} ${native} ${win32}"
        "$script" "$native" "$win32" &
        child=$!
        wait "$child" || {
            echo "==> ${script} against ${sdk}: failed (status $?)"
            status=1
        }
        child=
    done
    return "$status"
}
mkdir -p build/logs
pids=()
logs=()
stop_runs() {
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait
    exit "$1"
}
trap 'stop_runs 130' INT
trap 'stop_runs 143' TERM
for sdk in "${sdks[@]}"; do
    log=build/logs/55-device-$(basename "$(sdk_build_dir "$(release host)" "$sdk")").log
    device_runs "$sdk" >"$log" 2>&1 &
    pids+=($!)
    logs+=("$log")
done
status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "${logs[$i]}"
done
exit "$status"
