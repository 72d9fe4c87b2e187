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
import sys
import wave

from whole_file import Parser, write

PROGRAM = "make_tone"
MIN_RATE, MAX_RATE = 8000, 192000  # both sines lie well below half of the least
MAX_SECONDS = 60.0  # the tone is made in memory, a sample at a time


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


def write_tone(f, frames, sample_rate):
    with wave.open(f, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(sample_rate)
        out.writeframes(tone(frames, sample_rate))


def main(argv=None):
    parser = Parser(PROGRAM, prog="make_tone.py", description=__doc__.splitlines()[0])
    parser.add_argument("output", metavar="OUTPUT.wav")
    parser.add_argument("--seconds", type=seconds, default=2.0,
                        help="length, more than 0 and at most {:g} (default 2)".format(MAX_SECONDS))
    parser.add_argument("--rate", type=rate, default=44100,
                        help="sample rate, {} to {} (default 44100)".format(MIN_RATE, MAX_RATE))
    args = parser.parse_args(argv)
    parser.check_target(args.output)
    frames = max(1, round(args.seconds * args.rate))
    return write(PROGRAM, args.output, lambda f: write_tone(f, frames, args.rate))


if __name__ == "__main__":
    sys.exit(main())
