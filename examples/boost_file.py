#!/usr/bin/env python3
"""Boosts a 16-bit PCM WAV file through tovrin's Python binding: the
library's DSP callback, called here on the whole file as an audio engine
calls it on each buffer. The shortest use of the binding on a file; the full
tool, which also plays the engine's thread and the device failure, is
tools/boost_wav/boost_wav.py.

    python3 examples/boost_file.py LIBRARY INPUT.wav OUTPUT.wav GAIN

Exit status: 0 on success, 1 when the library or a file cannot be used, 2 for
a bad command line; errors are one line on stderr. The output appears whole
or not at all."""
import ctypes
import os
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir,
                                "bindings", "python"))
import tovrin  # noqa: E402


def boost(library, source, target, gain):
    lib = tovrin.open_library(library)
    with wave.open(source, "rb") as wav:
        if wav.getsampwidth() != 2 or wav.getcomptype() != "NONE":
            raise ValueError("{} is not 16-bit PCM".format(source))
        params = wav.getparams()
        frames = wav.readframes(params.nframes)
    # WAV's samples are little-endian, as the callback takes them.
    buffer = ctypes.create_string_buffer(frames, len(frames))
    lib.tovrin_DSP_setVolume(gain)
    scale = tovrin.DspProc(lib.tovrin_DSP_getProcAddress_boost(params.nchannels))
    scale(0, 0, buffer, len(frames), None)
    # Written beside the target under a temporary name, then renamed over it.
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target) or os.curdir, suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as file, wave.open(file, "wb") as out:
            out.setparams(params)
            out.writeframes(buffer.raw)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: boost_file.py LIBRARY INPUT.wav OUTPUT.wav GAIN\n")
        return 2
    library, source, target, gain = argv
    try:
        gain = float(gain)
    except ValueError:
        sys.stderr.write("boost_file: the gain is not a number: {!r}\n".format(gain))
        return 2
    try:
        boost(library, source, target, gain)
    except (tovrin.LoadError, OSError, EOFError, wave.Error, ValueError) as error:
        sys.stderr.write("boost_file: {}\n".format(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
