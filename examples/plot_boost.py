#!/usr/bin/env python3
"""Draws a stretch of a WAV file before and after the boost, with the exact
product the gain asked for and the samples that saturation held at full
scale (needs matplotlib).

    plot_boost.py INPUT.wav BOOSTED.wav PICTURE.png --gain G [--start S] [--ms MS]

The picture's format is its name's ending (.png, .svg, .pdf and the others
that matplotlib writes). It is written beside PICTURE under a temporary name
and renamed into place at the end, so it appears whole or not at all; an
existing PICTURE is replaced only then. Exit status: 0 when drawn, 1 when
writing failed, 2 for an unusable argument (a bad number, a stretch outside
the input, a file that is missing or not 16-bit PCM WAV, two files that do
not match). Errors are one line on stderr.
"""
import argparse
import array
import math
import os
import struct
import sys
import wave

from whole_file import Parser, number, write

PROGRAM = "plot_boost"
MAX_MS = 10000.0  # what one picture can show


def single(text):
    """The gain as the library holds it: rounded to single precision."""
    value = number(text)
    try:
        return value, struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        raise argparse.ArgumentTypeError(
            "beyond single precision (at most 3.4028235e+38 either way): {!r}".format(text))


def read_wav(path):
    """(rate, channels, samples) of a 16-bit PCM WAV file; ValueError with
    the reason where it is not one."""
    try:
        with wave.open(path, "rb") as source:
            rate, channels = source.getframerate(), source.getnchannels()
            if source.getsampwidth() != 2:
                raise ValueError("its samples are not 16-bit")
            data = array.array("h", source.readframes(source.getnframes()))
    except OSError as error:
        raise ValueError(error.strerror or str(error))
    except (wave.Error, EOFError) as error:
        raise ValueError("not a 16-bit PCM WAV file ({})".format(error))
    if sys.byteorder == "big":
        data.byteswap()
    return rate, channels, data


def draw(args, gain, rate, before, after, first, last):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = [1000 * n / rate for n in range(first, last)]
    x = before[first:last]
    y = after[first:last]
    wanted = [s * gain for s in x]
    held = [(tn, yn) for tn, yn, wn in zip(t, y, wanted) if wn >= 32768 or wn <= -32769]
    total_held = sum(1 for s in before if s * gain >= 32768 or s * gain <= -32769)

    fig, ax = plt.subplots(figsize=(10, 5.2), dpi=100)
    ax.axhspan(32767, 45000, color="0.93", zorder=0)
    ax.axhspan(-45000, -32768, color="0.93", zorder=0)
    ax.axhline(32767, color="0.45", linewidth=0.8)
    ax.axhline(-32768, color="0.45", linewidth=0.8)
    ax.plot(t, wanted, color="tab:orange", linestyle="--", linewidth=1.2,
            label=f"input × {args.gain[0]:g} (exact product)")
    ax.plot(t, x, color="0.35", linewidth=1.4, label="input")
    ax.plot(t, y, color="tab:blue", linewidth=2.0, label=f"boosted output, gain {args.gain[0]:g}")
    if held:
        ax.scatter([p[0] for p in held], [p[1] for p in held], s=9, color="tab:red", zorder=3,
                   label="held at full scale by saturation")
    ax.text(t[-1], 33500, "full scale +32767 ", fontsize=8, color="0.3", ha="right",
            va="bottom")
    ax.text(t[-1], -34300, "full scale −32768 ", fontsize=8, color="0.3", ha="right", va="top")
    ax.set_xlim(t[0], t[-1])
    ax.set_ylim(-45000, 45000)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("sample value (16-bit)")
    ax.set_title(f"tovrin volume boost: left channel, {args.ms:g} ms from {args.start:g} s "
                 f"({total_held} of {len(before)} left samples saturated)")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), fontsize=9, ncol=4,
              frameon=False)
    ax.grid(True, color="0.88", linewidth=0.6)
    fig.tight_layout()
    return fig


def main(argv=None):
    parser = Parser(PROGRAM, prog="plot_boost.py", description=__doc__.splitlines()[0])
    parser.add_argument("input", metavar="INPUT.wav")
    parser.add_argument("boosted", metavar="BOOSTED.wav")
    parser.add_argument("picture", metavar="PICTURE.png")
    parser.add_argument("--gain", type=single, required=True,
                        help="the gain the boost was given")
    parser.add_argument("--start", type=lambda t: number(t, minimum=0.0), default=0.5,
                        help="seconds into the input (default 0.5)")
    parser.add_argument("--ms", type=lambda t: number(t, above=0.0, maximum=MAX_MS),
                        default=12.0,
                        help="length shown, more than 0 and at most {:g} (default 12)".format(MAX_MS))
    args = parser.parse_args(argv)

    kind = os.path.splitext(args.picture)[1][1:].lower()
    parser.check_target(args.picture)
    files = []
    for path in (args.input, args.boosted):
        try:
            files.append(read_wav(path))
        except ValueError as error:
            parser.error("{}: {}".format(path, error))
    (rate, channels, before), after_file = files
    if after_file[:2] != (rate, channels) or len(after_file[2]) != len(before):
        parser.error("{} is not the same length and format as {}: {} frames of {} channel(s) at "
                     "{} Hz against {} of {} at {} Hz".format(
                         args.boosted, args.input, len(after_file[2]) // max(after_file[1], 1),
                         after_file[1], after_file[0], len(before) // channels, channels, rate))
    before, after = list(before[::channels]), list(after_file[2][::channels])
    first = math.floor(args.start * rate)
    last = min(len(before), first + math.floor(args.ms * rate / 1000))
    if last - first < 2:
        parser.error("--start {:g} --ms {:g} shows fewer than 2 frames of the {:.3f} s input".format(
            args.start, args.ms, len(before) / rate))

    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    supported = Figure().canvas.get_supported_filetypes()
    if kind not in supported:
        parser.error("cannot write {}: its name should end in one of {}".format(
            args.picture, ", ".join("." + k for k in sorted(supported))))

    def save(f):
        fig = draw(args, args.gain[1], rate, before, after, first, last)
        fig.savefig(f, format=kind, metadata={"Software": None} if kind == "png" else None)

    return write(PROGRAM, args.picture, save)


if __name__ == "__main__":
    sys.exit(main())
