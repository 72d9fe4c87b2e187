# needs: BASS_SDK
# machines: amd64
# elsewhere: it fails a real output device under the vendor's x86-64 library and, under wine, its 32-bit DLL, which need an x86-64 machine; an ARM machine gets the real engine's tests of 50-real-bass instead, natively, the C host playing on the engine's "no sound" device
# A real output device that fails under the real engine, without a sound
# card: a private PulseAudio server with a null sink, which BASS reaches
# through ALSA's pulse plugin, is killed, ended, loses its sink, cuts the
# host's connection and stream, and stops answering, while the C host plays
# through tovrin's boost; the host must see each failure, come back and play
# to the end. What BASS writes to the device is compared with the exact
# product. The same host built for 32-bit Windows plays under wine. All of
# it is tests/device/run.sh, on this machine's build (release) and the win32
# one, each the one its own stage made, or made here first.
set -euo pipefail
source scripts/lib.sh

build_preset release
build_preset win32
tests/device/run.sh build/release build/win32
