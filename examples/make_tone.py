#!/usr/bin/env python3
"""Writes a test tone for the demo: a 16-bit stereo WAV file of a 220 Hz sine
(left) and a 330 Hz sine (right) at half of full scale, with 20 ms fades.

    make_tone.py OUTPUT.wav [--seconds S] [--rate HZ]

The file is written beside OUTPUT under a temporary name and renamed into
place at the end, so it appears whole or not at all; an existing OUTPUT is
replaced only then. Exit status: 0 when written, 1 when writing failed, 2 for
an unusable argument. Errors are one line on stderr.
"""
import argparse
import array
import math
import os
import signal
import sys
import tempfile
import wave

PROGRAM = "make_tone"
MIN_RATE, MAX_RATE = 8000, 192000  # both sines lie well below half of the least
MAX_SECONDS = 60.0  # the tone is made in memory, a sample at a time


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("{}: {}\n".format(PROGRAM, message))
        sys.exit(2)


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: {!r}".format(text))
    if not (0 < value <= MAX_SECONDS):  # also false for nan
        raise argparse.ArgumentTypeError(
            "must be more than 0 and at most {:g}: {!r}".format(MAX_SECONDS, text))
    return value


def rate(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: {!r}".format(text))
    if not MIN_RATE <= value <= MAX_RATE:
        raise argparse.ArgumentTypeError(
            "must be from {} to {} Hz: {!r}".format(MIN_RATE, MAX_RATE, text))
    return value


def tone(frames, sample_rate):
    fade = int(0.02 * sample_rate)
    samples = array.array("h")
    for n in range(frames):
        envelope = min(1.0, n / fade, (frames - 1 - n) / fade)
        for frequency in (220.0, 330.0):
            level = 0.5 * envelope * math.sin(2 * math.pi * frequency * n / sample_rate)
            samples.append(round(32767 * level))
    if sys.byteorder == "big":
        samples.byteswap()
    return samples.tobytes()


class Ended(BaseException):
    """A signal that would end the program: the temporary file goes first."""


def on_signal(signum, frame):
    raise Ended(signum)


def write_whole(path, frames, sample_rate):
    """Makes the tone into a temporary file in PATH's folder, then renames
    it over PATH. Raises OSError (the temporary file removed) on failure."""
    folder = os.path.dirname(path) or os.curdir
    if os.path.isdir(path):
        raise IsADirectoryError(0, "it is a directory", path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".",
                                         suffix=".part")
    try:
        with os.fdopen(handle, "wb") as f:
            with wave.open(f, "wb") as out:
                out.setnchannels(2)
                out.setsampwidth(2)
                out.setframerate(sample_rate)
                out.writeframes(tone(frames, sample_rate))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main(argv=None):
    parser = Parser(prog="make_tone.py", description=__doc__.splitlines()[0])
    parser.add_argument("output", metavar="OUTPUT.wav")
    parser.add_argument("--seconds", type=seconds, default=2.0,
                        help="length, more than 0 and at most {:g} (default 2)".format(MAX_SECONDS))
    parser.add_argument("--rate", type=rate, default=44100,
                        help="sample rate, {} to {} (default 44100)".format(MIN_RATE, MAX_RATE))
    args = parser.parse_args(argv)
    folder = os.path.dirname(args.output) or os.curdir
    if not os.path.isdir(folder):
        parser.error("cannot write {}: no folder {}".format(args.output, folder))
    if os.path.isdir(args.output):
        parser.error("cannot write {}: it is a directory".format(args.output))
    frames = max(1, round(args.seconds * args.rate))

    # The signals that would end it, where they are not ignored (nohup).
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name) and signal.getsignal(getattr(signal, name)) == signal.SIG_DFL:
            signal.signal(getattr(signal, name), on_signal)
    try:
        write_whole(args.output, frames, args.rate)
    except OSError as error:
        sys.stderr.write("{}: cannot write {}: {}\n".format(PROGRAM, args.output,
                                                             error.strerror or error))
        return 1
    except (KeyboardInterrupt, Ended):
        sys.stderr.write("{}: interrupted; {} not written\n".format(PROGRAM, args.output))
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
