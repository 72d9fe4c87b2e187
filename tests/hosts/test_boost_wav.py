"""Tests of the Python declarations (examples/hosts/tovrin.py) and of the demo
host built on them (examples/boost_wav.py), against the library named by the
TOVRIN_LIBRARY environment variable."""
import array
import ctypes
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
DEMO = os.path.join(ROOT, "examples", "boost_wav.py")
LIBRARY = os.environ.get("TOVRIN_LIBRARY", "")
sys.path.insert(0, os.path.join(ROOT, "examples", "hosts"))
import tovrin  # noqa: E402


def as_float32(gain):
    return struct.unpack("<f", struct.pack("<f", gain))[0]


def expected_sample(sample, gain):
    """The library's arithmetic, done independently: the exact product of the
    sample and the float32 gain, truncated toward zero, then saturated."""
    product = sample * as_float32(gain)  # exact: 16 x 24 significant bits fit a double
    if math.isnan(product):
        return 0
    if math.isinf(product):
        return 32767 if product > 0 else -32768
    return max(-32768, min(32767, math.trunc(product)))


def saturates(sample, gain):
    """Whether the truncated product lies outside the 16-bit range."""
    product = sample * as_float32(gain)
    return product >= 32768 or product <= -32769


def tone(frames, channels, rate):
    """A loud, slightly clipped sine per channel (different per channel),
    with the corner values at the start."""
    corners = [0, 1, -1, 3, -3, 32767, -32768, 16384, -16385]
    values = []
    for i in range(frames * channels):
        if i < len(corners):
            values.append(corners[i])
            continue
        frame, channel = divmod(i, channels)
        level = 36000 * math.sin(2 * math.pi * (220 + 110 * channel) * frame / rate)
        values.append(max(-32768, min(32767, int(level))))
    return values


def write_wav(path, values, channels, rate):
    data = array.array("h", values)
    if sys.byteorder == "big":
        data.byteswap()
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(data.tobytes())


def read_wav(path):
    with wave.open(path, "rb") as source:
        params = (source.getnchannels(), source.getsampwidth(), source.getframerate())
        data = array.array("h", source.readframes(source.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return params, list(data)


@unittest.skipUnless(LIBRARY, "TOVRIN_LIBRARY names no library")
class Declarations(unittest.TestCase):
    """The arithmetic and the device-flag cycle through ctypes."""

    @classmethod
    def setUpClass(cls):
        cls.lib = tovrin.load(LIBRARY)

    def scale(self, channels, gain, values):
        boost = tovrin.DspProc(self.lib.tovrin_DSP_getProcAddress_boost(channels))
        self.assertEqual(self.lib.tovrin_DSP_setVolume(gain), 1)
        buffer = (ctypes.c_int16 * len(values))(*values)
        boost(0, 0, buffer, ctypes.sizeof(buffer), None)
        return list(buffer)

    def test_known_answers(self):
        cases = [  # gain, input, output
            (1.0, [32767, -32768, 5], [32767, -32768, 5]),
            (0.5, [3, -3, 1, -1], [1, -1, 0, 0]),  # truncation toward zero
            (0.9, [100, -100], [89, -89]),  # 0.9f is just below 0.9
            (2.0, [20000, -20000, 16383, -16384], [32767, -32768, 32766, -32768]),
            (-1.0, [-32768, 32767], [32767, -32767]),
            (float("nan"), [1234, -1], [0, 0]),
            (float("inf"), [1, -1, 0], [32767, -32768, 0]),
        ]
        for channels in (1, 2):
            for gain, given, wanted in cases:
                with self.subTest(channels=channels, gain=gain, given=given):
                    self.assertEqual(self.scale(channels, gain, given), wanted)

    def test_odd_trailing_byte_untouched(self):
        boost = tovrin.DspProc(self.lib.tovrin_DSP_getProcAddress_boost(1))
        self.lib.tovrin_DSP_setVolume(2.0)
        buffer = ctypes.create_string_buffer(struct.pack("<hh", 100, 200) + b"\x7f", 5)
        boost(0, 0, buffer, 5, None)
        self.assertEqual(buffer.raw, struct.pack("<hh", 200, 400) + b"\x7f")

    def test_device_flag_cycle(self):
        lib = self.lib
        fail = tovrin.SyncProc(lib.tovrin_DSP_getProcAddress_deviceFail())
        self.assertEqual(lib.tovrin_init(), 1)
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_HEALTHY)
        fail(1, 2, 3, None)
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_FAILED)
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_FAILED)
        self.assertEqual(lib.tovrin_resetDeviceStatus(), 1)
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_HEALTHY)
        fail(0, 0, 0, None)
        self.assertEqual(lib.tovrin_free(), 1)
        self.assertEqual(lib.tovrin_init(), 1)  # a new cycle starts clear
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_HEALTHY)
        self.assertEqual(lib.tovrin_free(), 1)


@unittest.skipUnless(LIBRARY, "TOVRIN_LIBRARY names no library")
class Demo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_demo(self, *args, library=LIBRARY):
        command = [sys.executable, DEMO, *args]
        if library is not None:
            command += ["--library", library]
        return subprocess.run(command, capture_output=True, text=True, timeout=120)

    def make_input(self, frames=1234, channels=2, rate=8000):
        values = tone(frames, channels, rate)
        write_wav(self.path("in.wav"), values, channels, rate)
        return values

    def test_output_follows_the_arithmetic(self):
        # 8000 Hz and 10 ms: 80-frame buffers, the last one partial.
        for channels, gain in [(1, 1.0), (2, 1.0), (2, 1.7), (1, 0.3), (3, -2.2), (2, 0.0)]:
            with self.subTest(channels=channels, gain=gain):
                values = self.make_input(channels=channels)
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                       "--gain", repr(gain))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                params, out = read_wav(self.path("out.wav"))
                self.assertEqual(params, (channels, 2, 8000))
                self.assertEqual(out, [expected_sample(s, gain) for s in values])
                saturated = sum(1 for s in values if saturates(s, gain))
                self.assertIn(f"saturated:   {saturated} of {len(values)} samples",
                              result.stdout)

    def test_gain_one_is_bit_for_bit(self):
        self.make_input(frames=4321, channels=2, rate=44100)
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--buffer-ms", "3.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("in.wav"), "rb") as a, open(self.path("out.wav"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_failure_noticed_and_reset_once(self):
        values = self.make_input(frames=8000, channels=1, rate=8000)
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--gain", "2",
                               "--fail-at", "0.25")
        self.assertEqual(result.returncode, 0, result.stderr)
        reports = [line for line in result.stdout.splitlines() if "device failure" in line]
        self.assertEqual(reports, ["device failure reported at 0.250 s, noticed at the next "
                                   "poll (0.260 s); status reset"])
        self.assertEqual(read_wav(self.path("out.wav"))[1],
                         [expected_sample(s, 2.0) for s in values])

    def test_failure_past_the_end_is_never_reported(self):
        self.make_input(frames=800, channels=1, rate=8000)
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--fail-at", "5")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("device failure reported at", result.stdout)
        self.assertIn("no failure was reported: --fail-at 5 is past the end", result.stdout)

    def test_bad_input(self):
        self.make_input(frames=100, channels=1)
        with open(self.path("text.wav"), "w") as f:
            f.write("not a wav file\n")
        with wave.open(self.path("8bit.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(8000)
            w.writeframes(b"\x80" * 100)
        with open(self.path("float.wav"), "wb") as f:  # WAVE_FORMAT_IEEE_FLOAT
            fmt = struct.pack("<HHIIHH", 3, 1, 8000, 32000, 4, 32)
            body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack(
                "<I", 8) + b"\0" * 8
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        inp, out = self.path("in.wav"), self.path("out.wav")
        cases = [  # arguments, exit status, message
            ([self.path("none.wav"), out], 1, "cannot read"),
            ([self.path("text.wav"), out], 1, "not a 16-bit PCM WAV file"),
            ([self.path("8bit.wav"), out], 1, "not a 16-bit PCM WAV file (it has 8-bit"),
            ([self.path("float.wav"), out], 1, "not a 16-bit PCM WAV file"),
            ([inp, self.path("no/such/dir/out.wav")], 1, "cannot write"),
            ([inp, self.dir.name], 1, "cannot write"),
            ([inp, out, "--gain", "loud"], 2, "not a number"),
            ([inp, out, "--gain", "nan"], 2, "not a finite number"),
            ([inp, out, "--buffer-ms", "0"], 2, "must be more than 0"),
            ([inp, out, "--fail-at", "-1"], 2, "must be at least 0"),
            ([inp], 2, "required"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.run_demo(*args)
                self.assertEqual(result.returncode, status)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(out))
        for library in [self.path("none.so"), self.path("text.wav")]:
            with self.subTest(library=library):
                result = self.run_demo(inp, out, library=library)
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot load the library", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(out))
        leftovers = [n for n in os.listdir(self.dir.name) if n.endswith(".tmp")]
        self.assertEqual(leftovers, [])

    def test_failed_run_keeps_an_existing_output(self):
        self.make_input(frames=100, channels=1)
        with open(self.path("out.wav"), "wb") as f:
            f.write(b"previous")
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                               library=self.path("none.so"))
        self.assertEqual(result.returncode, 1)
        with open(self.path("out.wav"), "rb") as f:
            self.assertEqual(f.read(), b"previous")


if __name__ == "__main__":
    unittest.main()
