"""A whole host of tovrin in Python (ctypes, standard library only): boosts
raw PCM (44100 Hz) through a BASS decoding stream with tovrin's DSP callback,
and watches for a device failure with tovrin's sync callback.

    python3 boost_host.py INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
                          [--float-dsp]

INPUT holds interleaved little-endian samples in the given format (s16 by
default) with N channels (2 by default); OUTPUT, which must not exist yet,
gets the boosted samples. --float-dsp turns BASS_CONFIG_FLOATDSP on first, as
a host's other components might. A channel whose DSP data would not be
16-bit integers is refused with a message and status 1, as is an input that
is not whole sample frames and any other error; OUTPUT is then not left
behind. OUTPUT is written whole or not at all: into OUTPUT.part, then
renamed. A usage error is one line and status 2.

The package tovrin must be importable (installed, or on PYTHONPATH) and BASS
loadable by its name (beside this script on Windows).
"""
import ctypes
import os
import re
import sys

import tovrin

FREQUENCY = 44100
# BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
MAX_INPUT = 0x7FFFFFFF
USAGE = "INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]"

# The part of BASS this host calls, with the values of BASS's own header. Its
# functions are stdcall on 32-bit Windows (WinDLL), cdecl elsewhere.
BASS_SAMPLE_8BITS = 1
BASS_SAMPLE_FLOAT = 256
BASS_STREAM_DECODE = 0x200000
BASS_CONFIG_FLOATDSP = 9
BASS_SYNC_DEV_FAIL = 14
BASS_STREAMPROC_END = 0x80000000  # in BASS_StreamPutData's length: the stream ends
BASS_ERROR_ENDED = 45
STREAMPROC_PUSH = ctypes.c_void_p(-1)
DWORD = ctypes.c_uint32
FAILED = 0xFFFFFFFF  # (DWORD)-1, BASS's error value
# The sample formats: BASS_StreamCreate's flag and the bytes of a sample.
FORMATS = {"s16": (0, 2), "u8": (BASS_SAMPLE_8BITS, 1), "f32": (BASS_SAMPLE_FLOAT, 4)}


class BASS_CHANNELINFO(ctypes.Structure):
    _fields_ = [("freq", DWORD), ("chans", DWORD), ("flags", DWORD), ("ctype", DWORD),
                ("origres", DWORD), ("plugin", DWORD), ("sample", DWORD),
                ("filename", ctypes.c_char_p)]


class Failure(Exception):
    """What went wrong, as the one line the host prints; status 1."""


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
        ("BASS_SetConfig", ctypes.c_int, [DWORD, DWORD]),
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


def parse(argv):
    """The options as a dict, or the reason for the usage line (a str)."""
    if len(argv) < 4:
        return "INPUT, OUTPUT and GAIN are needed"
    options = {"input": argv[1], "output": argv[2], "channels": 2, "format": "s16",
               "float_dsp": False}
    try:
        options["gain"] = float(argv[3])
    except ValueError:
        return "GAIN must be a number"
    rest = iter(argv[4:])
    for option in rest:
        if option == "--channels":
            value = next(rest, "")
            if not re.fullmatch(r"0*[0-9]{1,2}", value) or not 1 <= int(value) <= 32:
                return "--channels takes a whole number from 1 to 32"
            options["channels"] = int(value)
        elif option == "--format":
            value = next(rest, "")
            if value not in FORMATS:
                return "--format takes s16, u8 or f32"
            options["format"] = value
        elif option == "--float-dsp":
            options["float_dsp"] = True
        else:
            return "unknown option"
    return options


def read_whole(path):
    """The whole of a file, or None if it is larger than BASS takes at once;
    and its length."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size > MAX_INPUT:
            return None, size
        data = f.read()
    return data, len(data)


def write_whole(path, data):
    """Writes `data` to `path` whole or not at all: into PATH.part, renamed
    to PATH once written and closed."""
    part = path + ".part"
    if os.path.lexists(part):
        raise Failure(f"{part} exists already; remove it or give another OUTPUT")
    try:
        out = open(part, "xb")
    except OSError:
        raise Failure(f"cannot create {part}") from None
    try:
        with out:
            out.write(data)
        os.rename(part, path)
    except OSError:
        try:
            os.remove(part)
        except OSError:
            pass
        raise Failure(f"cannot write {path}") from None


def check_suitable(bass, stream):
    """Fails unless tovrin's gain callbacks can run on this channel: they
    need 16-bit integer samples in the DSP buffers."""
    info = BASS_CHANNELINFO()
    if not bass.BASS_ChannelGetInfo(stream, ctypes.byref(info)):
        raise Failure(f"BASS_ChannelGetInfo failed (error {bass.BASS_ErrorGetCode()})")
    why = None
    if info.flags & BASS_SAMPLE_FLOAT:
        why = "the channel has 32-bit floating-point samples"
    elif info.flags & BASS_SAMPLE_8BITS:
        why = "the channel has 8-bit samples"
    else:
        # -1 is BASS's error value, not "on": this host cannot tell.
        float_dsp = bass.BASS_GetConfig(BASS_CONFIG_FLOATDSP)
        if float_dsp == FAILED:
            raise Failure(f"cannot read BASS_CONFIG_FLOATDSP (error {bass.BASS_ErrorGetCode()})")
        if float_dsp:
            why = "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data"
    if why is not None:
        raise Failure(f"refused: {why}; tovrin's boost needs 16-bit integer samples")


def poll_device(lib):
    """Polls the device status: on a failure, reset first, then react."""
    if lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED:
        lib.tovrin_resetDeviceStatus()
        print("device failure seen; status reset, carrying on", flush=True)


def decode(bass, lib, stream, size):
    """Reads the decoding `stream`, of `size` bytes put, to its end; the data."""
    output = bytearray()
    buffer = ctypes.create_string_buffer(4096)
    while True:
        got = bass.BASS_ChannelGetData(stream, buffer, len(buffer))
        if got == FAILED:
            break
        if got == 0:
            # A push stream gives 0 until its end is put: never wait here.
            raise Failure("BASS_ChannelGetData gave no data before the end of the stream")
        if got > size - len(output):
            raise Failure("BASS_ChannelGetData gave more data than was put")
        output += buffer.raw[:got]
        poll_device(lib)
    if bass.BASS_ErrorGetCode() != BASS_ERROR_ENDED:
        raise Failure(f"BASS_ChannelGetData failed (error {bass.BASS_ErrorGetCode()})")
    return output


def boost(bass, lib, stream, options, data, size):
    """Checks the channel and the input, registers tovrin's callbacks, queues
    the input and ends the stream, decodes and writes OUTPUT. The callbacks
    are removed again."""
    check_suitable(bass, stream)
    frame = FORMATS[options["format"]][1] * options["channels"]
    if size % frame:
        raise Failure(f"refused: {options['input']} is {size} bytes, not a whole number of "
                      f"{frame}-byte sample frames")
    if size > MAX_INPUT:
        raise Failure(f"refused: {options['input']} is too large: BASS takes at most "
                      f"{MAX_INPUT} bytes at once")
    if os.path.lexists(options["output"]):
        raise Failure(f"{options['output']} exists already; give a new file")
    info = BASS_CHANNELINFO()
    bass.BASS_ChannelGetInfo(stream, ctypes.byref(info))
    boost_proc = tovrin.DSPPROC(lib.tovrin_DSP_getProcAddress_boost(info.chans))
    device_fail_proc = tovrin.SYNCPROC(lib.tovrin_DSP_getProcAddress_deviceFail())
    dsp = bass.BASS_ChannelSetDSP(stream, boost_proc, None, 0)
    sync = bass.BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, device_fail_proc, None)
    try:
        if not dsp or not sync:
            raise Failure(f"cannot register tovrin's callbacks (error {bass.BASS_ErrorGetCode()})")
        lib.tovrin_DSP_setVolume(options["gain"])
        # The input and the end of the stream, after the callbacks (a stream
        # that played would take its first buffer through them at once).
        # Without the end flag BASS waits for more data for ever.
        if bass.BASS_StreamPutData(stream, data, size | BASS_STREAMPROC_END) == FAILED:
            raise Failure(f"BASS_StreamPutData failed (error {bass.BASS_ErrorGetCode()})")
        write_whole(options["output"], decode(bass, lib, stream, size))
    finally:
        # BASS calls the callbacks no more once they are removed and the
        # stream freed; only then is tovrin's lock destroyed.
        if dsp:
            bass.BASS_ChannelRemoveDSP(stream, dsp)
        if sync:
            bass.BASS_ChannelRemoveSync(stream, sync)


def run(options):
    try:
        data, size = read_whole(options["input"])
    except (OSError, MemoryError):
        raise Failure(f"cannot read {options['input']}") from None
    try:
        lib = tovrin.load()
        bass = load_bass()
    except (OSError, AttributeError) as error:
        raise Failure(f"cannot load a library: {error}") from None
    if not bass.BASS_Init(0, FREQUENCY, 0, None, None):
        raise Failure(f"BASS_Init failed (error {bass.BASS_ErrorGetCode()})")
    stream = 0
    try:
        if options["float_dsp"] and not bass.BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1):
            raise Failure(f"cannot turn BASS_CONFIG_FLOATDSP on (error {bass.BASS_ErrorGetCode()})")
        lib.tovrin_init()
        try:
            flags = BASS_STREAM_DECODE | FORMATS[options["format"]][0]
            stream = bass.BASS_StreamCreate(FREQUENCY, options["channels"], flags,
                                            STREAMPROC_PUSH, None)
            if not stream:
                raise Failure(f"BASS_StreamCreate failed (error {bass.BASS_ErrorGetCode()})")
            boost(bass, lib, stream, options, data, size)
        finally:
            if stream:
                bass.BASS_StreamFree(stream)
            lib.tovrin_free()
    finally:
        bass.BASS_Free()


def main(argv):
    options = parse(argv)
    if isinstance(options, str):
        print(f"{argv[0]}: {options}; usage: {argv[0]} {USAGE}", file=sys.stderr)
        return 2
    try:
        run(options)
    except Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
