"""A whole host of tovrin in Python (ctypes, standard library only): boosts
raw PCM (stereo, 44100 Hz) through a BASS decoding stream with tovrin's DSP
callback, and watches for a device failure with tovrin's sync callback.

    python3 boost_host.py INPUT OUTPUT GAIN [s16|u8|f32]

INPUT holds interleaved little-endian samples in the given format (s16 by
default); OUTPUT, which must not exist yet, gets the boosted samples. A
channel whose DSP data would not be 16-bit integers is refused with a message
and status 1, as is any other error; OUTPUT is then not left behind.

The package tovrin must be importable (installed, or on PYTHONPATH) and BASS
loadable by its name (beside this script on Windows).
"""
import ctypes
import os
import sys

import tovrin

FREQUENCY = 44100
CHANNELS = 2

# The part of BASS this host calls, declared as its documentation gives it.
# Its functions are stdcall on 32-bit Windows (WinDLL), cdecl elsewhere.
BASS_SAMPLE_8BITS = 1
BASS_SAMPLE_FLOAT = 256
BASS_STREAM_DECODE = 0x200000
BASS_CONFIG_FLOATDSP = 25
BASS_SYNC_DEV_FAIL = 14
BASS_ERROR_ENDED = 45
STREAMPROC_PUSH = ctypes.c_void_p(-1)
DWORD = ctypes.c_uint32


class BASS_CHANNELINFO(ctypes.Structure):
    _fields_ = [("freq", DWORD), ("chans", DWORD), ("flags", DWORD), ("ctype", DWORD),
                ("origres", DWORD), ("plugin", DWORD), ("sample", DWORD),
                ("filename", ctypes.c_char_p)]


def load_bass():
    if sys.platform == "win32":
        os.add_dll_directory(os.path.dirname(os.path.abspath(__file__)))
        bass = ctypes.WinDLL("bass.dll")
    else:
        bass = ctypes.CDLL("libbass.so")
    for name, restype, argtypes in [
        ("BASS_Init", ctypes.c_int, [ctypes.c_int, DWORD, DWORD, ctypes.c_void_p, ctypes.c_void_p]),
        ("BASS_Free", ctypes.c_int, []),
        ("BASS_ErrorGetCode", ctypes.c_int, []),
        ("BASS_GetConfig", DWORD, [DWORD]),
        ("BASS_StreamCreate", DWORD, [DWORD, DWORD, DWORD, ctypes.c_void_p, ctypes.c_void_p]),
        ("BASS_StreamPutData", DWORD, [DWORD, ctypes.c_void_p, DWORD]),
        ("BASS_StreamFree", ctypes.c_int, [DWORD]),
        ("BASS_ChannelGetInfo", ctypes.c_int, [DWORD, ctypes.POINTER(BASS_CHANNELINFO)]),
        ("BASS_ChannelGetData", DWORD, [DWORD, ctypes.c_void_p, DWORD]),
        # The callbacks' parameters as the engine's types: tovrin.DSPPROC
        # and tovrin.SYNCPROC made from tovrin's addresses pass them as they are.
        ("BASS_ChannelSetDSP", DWORD, [DWORD, tovrin.DSPPROC, ctypes.c_void_p, ctypes.c_int]),
        ("BASS_ChannelRemoveDSP", ctypes.c_int, [DWORD, DWORD]),
        ("BASS_ChannelSetSync", DWORD,
         [DWORD, DWORD, ctypes.c_uint64, tovrin.SYNCPROC, ctypes.c_void_p]),
        ("BASS_ChannelRemoveSync", ctypes.c_int, [DWORD, DWORD]),
    ]:
        function = getattr(bass, name)
        function.restype = restype
        function.argtypes = argtypes
    return bass


def unsuitable(bass, stream):
    """Why tovrin's gain callbacks cannot run on this channel, or None if they
    can: they need 16-bit integer samples in the DSP buffers."""
    info = BASS_CHANNELINFO()
    if not bass.BASS_ChannelGetInfo(stream, ctypes.byref(info)):
        return "BASS_ChannelGetInfo failed"
    if info.flags & BASS_SAMPLE_FLOAT:
        return "the channel has 32-bit floating-point samples"
    if info.flags & BASS_SAMPLE_8BITS:
        return "the channel has 8-bit samples"
    if bass.BASS_GetConfig(BASS_CONFIG_FLOATDSP):
        return "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data"
    return None


def boost(bass, lib, stream, out, gain):
    """Boosts `stream`, a suitable channel, into the file `out`."""
    info = BASS_CHANNELINFO()
    bass.BASS_ChannelGetInfo(stream, ctypes.byref(info))
    dsp = bass.BASS_ChannelSetDSP(
        stream, tovrin.DSPPROC(lib.tovrin_DSP_getProcAddress_boost(info.chans)), None, 0)
    sync = bass.BASS_ChannelSetSync(
        stream, BASS_SYNC_DEV_FAIL, 0,
        tovrin.SYNCPROC(lib.tovrin_DSP_getProcAddress_deviceFail()), None)
    if not dsp or not sync:
        raise OSError(f"cannot register tovrin's callbacks (error {bass.BASS_ErrorGetCode()})")
    try:
        lib.tovrin_DSP_setVolume(gain)
        buffer = ctypes.create_string_buffer(4096)
        while True:
            got = bass.BASS_ChannelGetData(stream, buffer, len(buffer))
            if got == 0xFFFFFFFF:
                break
            out.write(buffer.raw[:got])
            # Poll after each buffer: on a failure reset first, then react.
            if lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED:
                lib.tovrin_resetDeviceStatus()
                print("device failure seen; status reset, carrying on", flush=True)
        if bass.BASS_ErrorGetCode() != BASS_ERROR_ENDED:
            raise OSError(f"BASS_ChannelGetData failed (error {bass.BASS_ErrorGetCode()})")
    finally:
        bass.BASS_ChannelRemoveDSP(stream, dsp)
        bass.BASS_ChannelRemoveSync(stream, sync)


def main(argv):
    if len(argv) not in (4, 5):
        print(f"usage: {argv[0]} INPUT OUTPUT GAIN [s16|u8|f32]", file=sys.stderr)
        return 2
    source, target, gain = argv[1], argv[2], argv[3]
    flags = BASS_STREAM_DECODE | {"u": BASS_SAMPLE_8BITS, "f": BASS_SAMPLE_FLOAT}.get(
        (argv[4] if len(argv) > 4 else "s16")[:1], 0)
    try:
        gain = float(gain)
    except ValueError:
        print(f"GAIN must be a number, not '{gain}'", file=sys.stderr)
        return 2
    try:
        with open(source, "rb") as f:
            data = f.read()
        lib = tovrin.load()
        bass = load_bass()
    except (OSError, AttributeError) as error:
        print(f"cannot start: {error}", file=sys.stderr)
        return 1
    if not bass.BASS_Init(0, FREQUENCY, 0, None, None):
        print(f"BASS_Init failed (error {bass.BASS_ErrorGetCode()})", file=sys.stderr)
        return 1
    lib.tovrin_init()
    stream = bass.BASS_StreamCreate(FREQUENCY, CHANNELS, flags, STREAMPROC_PUSH, None)
    bass.BASS_StreamPutData(stream, data, len(data))
    status = 1
    why = unsuitable(bass, stream)
    if why is not None:
        print(f"refused: {why}; tovrin's boost needs 16-bit integer samples", file=sys.stderr)
    else:
        try:
            with open(target, "xb") as out:  # never an existing file
                try:
                    boost(bass, lib, stream, out, gain)
                    status = 0
                except OSError as error:
                    print(error, file=sys.stderr)
            if status != 0:
                os.remove(target)  # whole or not at all
        except OSError as error:
            print(f"cannot create {target}: {error}", file=sys.stderr)
    # The DSP and the sync are removed: free the stream, then tovrin's lock.
    bass.BASS_StreamFree(stream)
    lib.tovrin_free()
    bass.BASS_Free()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
