#!/usr/bin/env python3
"""Writes a test tone for the demo: a 16-bit stereo WAV file of a 220 Hz sine
(left) and a 330 Hz sine (right) at half of full scale, with 20 ms fades.

    make_tone.py OUTPUT.wav [--seconds S] [--rate HZ]
"""
import argparse
import array
import math
import sys
import wave


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()

    frames = int(args.seconds * args.rate)
    fade = int(0.02 * args.rate)
    samples = array.array("h")
    for n in range(frames):
        envelope = min(1.0, n / fade, (frames - 1 - n) / fade)
        for frequency in (220.0, 330.0):
            level = 0.5 * envelope * math.sin(2 * math.pi * frequency * n / args.rate)
            samples.append(round(32767 * level))
    if sys.byteorder == "big":
        samples.byteswap()
    with wave.open(args.output, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(args.rate)
        out.writeframes(samples.tobytes())


if __name__ == "__main__":
    main()
