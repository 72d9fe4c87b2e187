#!/usr/bin/env python3
"""Draws a stretch of a WAV file before and after the boost, with the exact
product the gain asked for and the samples that saturation held at full
scale (needs matplotlib).

    plot_boost.py INPUT.wav BOOSTED.wav PICTURE.png --gain G [--start S] [--ms MS]
"""
import argparse
import array
import struct
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def left_channel(path):
    with wave.open(path, "rb") as source:
        rate, channels = source.getframerate(), source.getnchannels()
        data = array.array("h", source.readframes(source.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return rate, list(data[::channels])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("boosted")
    parser.add_argument("picture")
    parser.add_argument("--gain", type=float, required=True)
    parser.add_argument("--start", type=float, default=0.5, help="seconds (default 0.5)")
    parser.add_argument("--ms", type=float, default=12.0, help="length shown (default 12)")
    args = parser.parse_args()

    rate, before = left_channel(args.input)
    _, after = left_channel(args.boosted)
    gain = struct.unpack("<f", struct.pack("<f", args.gain))[0]  # as the library holds it
    first = int(args.start * rate)
    last = min(len(before), first + int(args.ms * rate / 1000))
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
            label=f"input × {args.gain:g} (exact product)")
    ax.plot(t, x, color="0.35", linewidth=1.4, label="input")
    ax.plot(t, y, color="tab:blue", linewidth=2.0, label=f"boosted output, gain {args.gain:g}")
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
    fig.savefig(args.picture, metadata={"Software": None})


if __name__ == "__main__":
    main()
