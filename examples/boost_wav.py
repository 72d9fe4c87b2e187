#!/usr/bin/env python3
"""Boosts a 16-bit PCM WAV file through tovrin, with this program playing
both the host and the audio engine.

The engine thread feeds the library's DSP callback one buffer at a time and
writes the result to a new WAV file; the main thread (the host) sets the gain,
polls the device status after every buffer and resets it when a failure has
been recorded. With --fail-at the engine thread calls the library's failure
callback when playback reaches that point, as an engine does when its output
device fails.

Exit status: 0 on success, 1 when a file or the library cannot be used, 2 for
a bad command line. Errors are one line on stderr; the output file appears
only when the whole file has been written.
"""
import argparse
import array
import ctypes
import math
import os
import struct
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "hosts"))
import tovrin  # noqa: E402  (the declarations beside this file)

PROGRAM = "boost_wav"
INT16_MAX = 32767
INT16_MIN = -32768
DEFAULT_LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                               "build", "release", tovrin.LIBRARY_NAME)


class Failure(Exception):
    """A problem to report as one line and exit status 1."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"{PROGRAM}: {message}\n")
        sys.exit(2)


def number(text, minimum=None, above=None):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    if minimum is not None and value < minimum:
        raise argparse.ArgumentTypeError(f"must be at least {minimum:g}: {text!r}")
    if above is not None and value <= above:
        raise argparse.ArgumentTypeError(f"must be more than {above:g}: {text!r}")
    return value


def parse_args(argv):
    parser = Parser(prog="boost_wav.py", description=__doc__.split("\n\n")[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("input", metavar="INPUT.wav")
    parser.add_argument("output", metavar="OUTPUT.wav")
    parser.add_argument("--gain", type=number, default=1.0, metavar="G",
                        help="gain for every sample (default 1.0)")
    parser.add_argument("--fail-at", type=lambda t: number(t, minimum=0.0), metavar="SECONDS",
                        help="report a device failure when playback reaches this point")
    parser.add_argument("--buffer-ms", type=lambda t: number(t, above=0.0), default=10.0,
                        metavar="MS", help="length of each engine buffer (default 10)")
    parser.add_argument("--library", default=DEFAULT_LIBRARY, metavar="PATH",
                        help="the tovrin shared library (default: the release build's)")
    return parser.parse_args(argv)


def open_input(path):
    try:
        source = wave.open(path, "rb")
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror or error}") from None
    except (wave.Error, EOFError) as error:
        reason = str(error) or "too short for a WAV header"
        raise Failure(f"{path} is not a 16-bit PCM WAV file ({reason})") from None
    if source.getsampwidth() != 2:
        bits = 8 * source.getsampwidth()
        source.close()
        raise Failure(f"{path} is not a 16-bit PCM WAV file (it has {bits}-bit samples)")
    return source


def load_library(path):
    try:
        return tovrin.load(path)
    except OSError as error:
        raise Failure(f"cannot load the library {path}: {error}") from None
    except AttributeError as error:
        raise Failure(f"{path} is not the tovrin library: {error}") from None


def samples_of(data):
    """The WAV bytes (little-endian) as int16 values."""
    values = array.array("h", data)
    if sys.byteorder == "big":
        values.byteswap()
    return values


def peak(values):
    return max(abs(max(values)), abs(min(values))) if values else 0


def dbfs(level):
    return 20 * math.log10(level / 32768) if level else -math.inf


class Engine(threading.Thread):
    """Plays the input through the DSP callback into the writer, one buffer
    per host poll, so that the host sees a failure at its first poll after
    the engine reported it (a real engine runs on the device's clock)."""

    def __init__(self, source, writer, boost, device_failed, frames_per_buffer, fail_frame,
                 gain):
        super().__init__(name="engine", daemon=True)
        self.source = source
        self.writer = writer
        self.boost = boost
        self.device_failed = device_failed
        self.frames_per_buffer = frames_per_buffer
        self.fail_frame = fail_frame
        self.gain = gain
        self.frame_bytes = 2 * source.getnchannels()
        self.buffer = ctypes.create_string_buffer(frames_per_buffer * self.frame_bytes)
        self.position = 0  # frames played
        self.failed_at = None  # frame at which the failure callback ran
        self.peak_in = 0
        self.peak_out = 0
        self.saturated = 0
        self.error = None
        self.done = False
        self.played = threading.Semaphore(0)  # released after each buffer
        self.may_play = threading.Semaphore(0)  # released by each host poll

    def run(self):
        try:
            while True:
                self.may_play.acquire()
                if not self.play_one():
                    break
                self.played.release()
        except Exception as error:  # reported by the host thread
            self.error = error
        self.done = True
        self.played.release()

    def play_one(self):
        if (self.fail_frame is not None and self.failed_at is None
                and self.position >= self.fail_frame):
            self.failed_at = self.position
            self.device_failed(0, 0, 0, None)
        data = self.source.readframes(self.frames_per_buffer)
        if not data:
            return False
        length = len(data)
        ctypes.memmove(self.buffer, data, length)
        self.boost(0, 0, self.buffer, length, None)
        out = self.buffer.raw[:length]
        self.writer.writeframesraw(out)
        self.measure(samples_of(data), samples_of(out))
        self.position += length // self.frame_bytes
        return True

    def measure(self, before, after):
        self.peak_in = max(self.peak_in, peak(before))
        self.peak_out = max(self.peak_out, peak(after))
        if after.count(INT16_MAX) or after.count(INT16_MIN):
            # Held at a rail by saturation: the exact product lay beyond it.
            gain = self.gain
            self.saturated += sum(1 for s in before
                                  if s * gain >= INT16_MAX + 1 or s * gain <= INT16_MIN - 1)


class Progress:
    """A one-line progress bar, only when stdout is a terminal."""

    def __init__(self, total):
        self.total = max(total, 1)
        self.shown = sys.stdout.isatty()
        self.last = 0.0

    def update(self, position, force=False):
        now = time.monotonic()
        if not self.shown or (not force and now - self.last < 0.1):
            return
        self.last = now
        fraction = min(position / self.total, 1.0)
        bar = "#" * int(40 * fraction)
        sys.stdout.write(f"\r[{bar:<40}] {100 * fraction:5.1f}%")
        sys.stdout.flush()

    def clear(self):
        if self.shown:
            sys.stdout.write("\r" + " " * 50 + "\r")
            sys.stdout.flush()


def create_output(path, source):
    directory = os.path.dirname(os.path.abspath(path))
    try:
        handle, temporary = tempfile.mkstemp(dir=directory, prefix=".boost_wav.",
                                             suffix=".tmp")
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror or error}") from None
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)  # as an ordinary new file, not mkstemp's 0600
    file = os.fdopen(handle, "wb")
    writer = wave.open(file, "wb")
    writer.setnchannels(source.getnchannels())
    writer.setsampwidth(2)
    writer.setframerate(source.getframerate())
    return file, writer, temporary


def boost_file(args):
    if os.path.isdir(args.output):
        raise Failure(f"cannot write {args.output}: it is a directory")
    source = open_input(args.input)
    with source:
        lib = load_library(args.library)
        rate = source.getframerate()
        channels = source.getnchannels()
        frames_per_buffer = max(1, round(rate * args.buffer_ms / 1000))
        fail_frame = None if args.fail_at is None else math.ceil(args.fail_at * rate)
        file, writer, temporary = create_output(args.output, source)

        # Set up the failure record, then take the callbacks a host would
        # register with the engine: one for this channel count, and the
        # failure notification.
        lib.tovrin_init()
        boost = tovrin.DspProc(lib.tovrin_DSP_getProcAddress_boost(channels))
        device_failed = tovrin.SyncProc(lib.tovrin_DSP_getProcAddress_deviceFail())
        lib.tovrin_DSP_setVolume(args.gain)
        gain = struct.unpack("<f", struct.pack("<f", args.gain))[0]  # as the library holds it

        try:
            engine = Engine(source, writer, boost, device_failed, frames_per_buffer, fail_frame,
                            gain)
            progress = Progress(source.getnframes())
            noticed = 0
            engine.start()
            while True:
                engine.may_play.release()
                engine.played.acquire()
                if lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED:
                    noticed += 1
                    progress.clear()
                    print(f"device failure reported at {engine.failed_at / rate:.3f} s, "
                          f"noticed at the next poll ({engine.position / rate:.3f} s); "
                          "status reset")
                    lib.tovrin_resetDeviceStatus()
                progress.update(engine.position)
                if engine.done:
                    break
            engine.join()
            progress.clear()
            # The engine no longer calls the callbacks: tear down.
            lib.tovrin_free()
            if engine.error is not None:
                raise Failure(f"playback failed: {engine.error}")
            writer.close()
            file.close()
            os.replace(temporary, args.output)
        except BaseException:
            try:
                writer.close()
            except Exception:
                pass
            file.close()
            os.unlink(temporary)
            raise

    seconds = engine.position / rate
    print(f"{args.input}: {engine.position} frames ({seconds:.3f} s), {channels} channel(s), "
          f"{rate} Hz, gain {args.gain:g}, {frames_per_buffer}-frame buffers")
    print(f"peak before: {engine.peak_in:5d} ({dbfs(engine.peak_in):6.1f} dBFS)")
    print(f"peak after:  {engine.peak_out:5d} ({dbfs(engine.peak_out):6.1f} dBFS)")
    total = engine.position * channels
    print(f"saturated:   {engine.saturated} of {total} samples")
    if fail_frame is not None and engine.failed_at is None:
        print(f"no failure was reported: --fail-at {args.fail_at:g} is past the end "
              f"({seconds:.3f} s)")
    print(f"wrote {args.output}")
    return noticed


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        boost_file(args)
    except Failure as error:
        sys.stderr.write(f"{PROGRAM}: {error}\n")
        return 1
    except KeyboardInterrupt:
        sys.stderr.write(f"{PROGRAM}: interrupted; no output written\n")
        return 130
    except OSError as error:
        sys.stderr.write(f"{PROGRAM}: {error.filename or 'output'}: "
                         f"{error.strerror or error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
