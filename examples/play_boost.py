#!/usr/bin/env python3
"""Plays a 16-bit PCM WAV file through tovrin's boost on a real output
device, with the real BASS: the demo heard.

    play_boost.py INPUT.wav --gain G [--device N] [--bass PATH] [--library PATH]

A push stream of the file's format is made on BASS_Init(DEVICE, the file's
rate), given tovrin's boost as its DSP and tovrin's failure callback as its
BASS_SYNC_DEV_FAIL sync, filled with the whole file and played; while it
plays, the device status (tovrin_getDeviceStatus) is shown every 0.25 s; a
failure is reset, said, and ends the play (status 1). Nothing is written:
the sound goes only to the device.

BASS is libbass.so from --bass, else from BASS_SDK (the SDK as it unpacks:
BASS_SDK/bass24-linux/libs/ARCH/, BASS_SDK/libs/ARCH/ or BASS_SDK/), else
the one the system's loader finds (LD_LIBRARY_PATH, /usr/local/lib, ...).
tovrin is --library, else build/release/libtovrin.so of this source tree.
Linux only. Exit status: 0 when it played to its end, 1 when BASS, the
library, the file or the device cannot be used, 2 for a bad command line,
also when the device failed, 3 when BASS is not found (the demo then says how to hear it). Errors are
one line on stderr.
"""
import argparse
import ctypes
import math
import os
import platform
import struct
import sys
import time
import wave

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.join(HERE, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import tovrin  # noqa: E402

PROGRAM = "play_boost"
NOT_FOUND = 3
# BASS's declarations (bass.h), for Linux, where its functions are cdecl.
BASS_SYNC_DEV_FAIL = 14
BASS_STREAMPROC_END = 0x80000000  # in BASS_StreamPutData's length: the stream ends
BASS_ACTIVE_STOPPED = 0
BASS_ERROR_ALREADY = 14
STREAMPROC_PUSH = ctypes.c_void_p(-1)
DWORD = ctypes.c_uint32
FAILED = 0xFFFFFFFF  # (DWORD)-1
ARCHES = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64",
          "armv7l": "armhf", "armv6l": "armhf", "i686": "x86", "i386": "x86"}


class Failure(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("{}: {}\n".format(PROGRAM, message))
        sys.exit(2)


def gain(text):
    try:
        value = float(text)
        struct.pack("<f", value)
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError("not a number in single precision: {!r}".format(text))
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError("not a finite number: {!r}".format(text))
    return value


def device(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a device number: {!r}".format(text))
    if value < -1 or value > 0x7FFFFFFF:
        raise argparse.ArgumentTypeError("-1 (the default device) or a device number: "
                                         "{!r}".format(text))
    return value


def bass_candidates():
    """Where BASS is looked for: BASS_SDK's folders for this machine, then
    the loader's own search (a bare name)."""
    sdk = os.environ.get("BASS_SDK")
    arch = ARCHES.get(platform.machine().lower(), platform.machine())
    places = []
    if sdk:
        places = [os.path.join(sdk, "bass24-linux", "libs", arch, "libbass.so"),
                  os.path.join(sdk, "libs", arch, "libbass.so"), os.path.join(sdk, "libbass.so")]
    return places + ["libbass.so"]


def load_bass(path):
    tried = [path] if path else bass_candidates()
    for candidate in tried:
        if os.sep in candidate and not os.path.isfile(candidate):
            continue
        try:
            bass = ctypes.CDLL(candidate)
        except OSError as error:
            if path:
                raise Failure("cannot load BASS from {}: {}".format(path, error))
            continue
        for name, restype, argtypes in [
            ("BASS_GetVersion", DWORD, []),
            ("BASS_Init", ctypes.c_int, [ctypes.c_int, DWORD, DWORD, ctypes.c_void_p,
                                         ctypes.c_void_p]),
            ("BASS_Free", ctypes.c_int, []),
            ("BASS_ErrorGetCode", ctypes.c_int, []),
            ("BASS_StreamCreate", DWORD, [DWORD, DWORD, DWORD, ctypes.c_void_p,
                                          ctypes.c_void_p]),
            ("BASS_StreamPutData", DWORD, [DWORD, ctypes.c_void_p, DWORD]),
            ("BASS_StreamFree", ctypes.c_int, [DWORD]),
            ("BASS_ChannelPlay", ctypes.c_int, [DWORD, ctypes.c_int]),
            ("BASS_ChannelIsActive", DWORD, [DWORD]),
            ("BASS_ChannelSetDSP", DWORD, [DWORD, tovrin.DSPPROC, ctypes.c_void_p, ctypes.c_int]),
            ("BASS_ChannelRemoveDSP", ctypes.c_int, [DWORD, DWORD]),
            ("BASS_ChannelSetSync", DWORD, [DWORD, DWORD, ctypes.c_uint64, tovrin.SYNCPROC,
                                            ctypes.c_void_p]),
            ("BASS_ChannelRemoveSync", ctypes.c_int, [DWORD, DWORD]),
        ]:
            function = getattr(bass, name)
            function.restype = restype
            function.argtypes = argtypes
        return bass, candidate
    raise LookupError("BASS not found at {}".format(", ".join(tried)))


def version(number):
    return ".".join(str(number >> shift & 0xFF) for shift in (24, 16, 8, 0))


def read_wav(path):
    try:
        with wave.open(path, "rb") as source:
            if source.getsampwidth() != 2:
                raise Failure("{}: its samples are not 16-bit".format(path))
            rate, channels = source.getframerate(), source.getnchannels()
            data = source.readframes(source.getnframes())
    except OSError as error:
        raise Failure("cannot read {}: {}".format(path, error.strerror or error))
    except (wave.Error, EOFError) as error:
        raise Failure("{} is not a 16-bit PCM WAV file ({})".format(path, error))
    if sys.byteorder == "big":
        raise Failure("this demo plays little-endian samples only")
    if not data:
        raise Failure("{} holds no samples".format(path))
    return rate, channels, data


def play(args, bass, lib, rate, channels, data, say):
    if not bass.BASS_Init(args.device, rate, 0, None, None):
        error = bass.BASS_ErrorGetCode()
        if error != BASS_ERROR_ALREADY:
            raise Failure("BASS_Init on device {} failed (error {}): no output device to play "
                          "on".format(args.device, error))
    stream = dsp = sync = 0
    lib.tovrin_init()
    try:
        stream = bass.BASS_StreamCreate(rate, channels, 0, STREAMPROC_PUSH, None)
        if not stream:
            raise Failure("BASS_StreamCreate failed (error {})".format(bass.BASS_ErrorGetCode()))
        boost = tovrin.DSPPROC(lib.tovrin_DSP_getProcAddress_boost(channels))
        failed = tovrin.SYNCPROC(lib.tovrin_DSP_getProcAddress_deviceFail())
        dsp = bass.BASS_ChannelSetDSP(stream, boost, None, 0)
        sync = bass.BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, failed, None)
        if not dsp or not sync:
            raise Failure("cannot register tovrin's callbacks (error {})".format(
                bass.BASS_ErrorGetCode()))
        lib.tovrin_DSP_setVolume(args.gain)
        buffer = ctypes.create_string_buffer(data, len(data))
        if bass.BASS_StreamPutData(stream, buffer, len(data) | BASS_STREAMPROC_END) == FAILED:
            raise Failure("BASS_StreamPutData failed (error {})".format(bass.BASS_ErrorGetCode()))
        if not bass.BASS_ChannelPlay(stream, 0):
            raise Failure("BASS_ChannelPlay failed (error {})".format(bass.BASS_ErrorGetCode()))
        seconds = len(data) / (2 * channels * rate)
        start = time.monotonic()
        # Bounded: the stream's length and 5 s more for a device that stalls.
        while bass.BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED:
            elapsed = time.monotonic() - start
            status = lib.tovrin_getDeviceStatus()
            if status == tovrin.DEVICE_FAILED:
                # Reset first, then react: here, by stopping (a host that
                # plays on reinitialises the device: examples/hosts/boost_host.c).
                lib.tovrin_resetDeviceStatus()
                say("  {:5.2f} s: device status {} (failed); reset".format(elapsed, status))
                raise Failure("the output device failed {:.2f} s into the {:.2f} s tone; "
                              "stopped (examples/hosts/boost_host.c --play shows how a host "
                              "plays on)".format(elapsed, seconds))
            else:
                say("  {:5.2f} s: device status {} (healthy)".format(elapsed, status))
            if elapsed > seconds + 5:
                raise Failure("the stream did not end within {:.1f} s of its {:.2f} s".format(
                    elapsed, seconds))
            time.sleep(0.25)
        return seconds
    finally:
        if stream:
            if sync:
                bass.BASS_ChannelRemoveSync(stream, sync)
            if dsp:
                bass.BASS_ChannelRemoveDSP(stream, dsp)
            bass.BASS_StreamFree(stream)
        bass.BASS_Free()
        lib.tovrin_free()


def main(argv=None):
    parser = Parser(prog="play_boost.py", description=__doc__.splitlines()[0])
    parser.add_argument("input", metavar="INPUT.wav")
    parser.add_argument("--gain", type=gain, required=True)
    parser.add_argument("--device", type=device, default=-1,
                        help="BASS's device number (default -1, the default device)")
    parser.add_argument("--bass", metavar="PATH", help="libbass.so")
    parser.add_argument("--library", metavar="PATH",
                        help="the tovrin library (default: build/release of this source tree)")
    args = parser.parse_args(argv)

    def say(line):
        print(line, flush=True)

    try:
        if not sys.platform.startswith("linux"):
            raise Failure("this demo plays on Linux only")
        rate, channels, data = read_wav(args.input)
        try:
            bass, where = load_bass(args.bass)
        except LookupError as error:
            sys.stderr.write("{}: {}\n".format(PROGRAM, error))
            return NOT_FOUND
        library = args.library or os.path.join(ROOT, "build", "release", "libtovrin.so")
        try:
            lib = tovrin.load(os.path.abspath(library))
        except (OSError, AttributeError) as error:
            raise Failure("cannot load the tovrin library {}: {}".format(library, error))
        which = "the default device" if args.device == -1 else "device {}".format(args.device)
        say("playing {} boosted by {:g} on {} with BASS {} ({}):".format(
            args.input, args.gain, which, version(bass.BASS_GetVersion()), where))
        seconds = play(args, bass, lib, rate, channels, data, say)
    except Failure as error:
        sys.stderr.write("{}: {}\n".format(PROGRAM, error))
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("{}: interrupted\n".format(PROGRAM))
        return 130
    say("played {:.2f} s of {} channel(s) at {} Hz through tovrin's boost (gain {:g}), "
        "the device healthy throughout".format(seconds, channels, rate, args.gain))
    return 0


if __name__ == "__main__":
    sys.exit(main())
