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
status=0
for sdk in "${sdks[@]}"; do
    echo "=== the device fails under the engine of ${sdk}"
    host=$(release host)
    build_preset_sdk "$host" "$sdk"
    build_preset_sdk win32 "$sdk"
    release=$(sdk_build_dir "$host" "$sdk")
    win32=$(sdk_build_dir win32 "$sdk")
    for script in tests/device/run.sh tests/device/play-*.sh; do
        [ -f "$script" ] || continue
        echo "==> ${script} ${release} ${win32}"
        "$script" "$release" "$win32" || {
            echo "==> ${script} against ${sdk}: failed (status $?)"
            status=1
        }
    done
done
exit "$status"
