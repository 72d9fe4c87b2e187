"""Tests of the short example examples/boost_file.py against the library
named by TOVRIN_LIBRARY: it boosts a file by the library's arithmetic, and
each unusable argument or file gets one line, its status and no output."""
import array
import os
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
EXAMPLE = os.path.join(ROOT, "examples", "boost_file.py")
LIBRARY = os.environ.get("TOVRIN_LIBRARY", "")


def write_wav(path, values, channels, width=2):
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(8000)
        data = array.array("h", values)
        if sys.byteorder == "big":
            data.byteswap()
        out.writeframes(data.tobytes() if width == 2 else bytes(len(values)))


def read_wav(path):
    with wave.open(path, "rb") as wav:
        data = array.array("h", wav.readframes(wav.getnframes()))
        if sys.byteorder == "big":
            data.byteswap()
        return wav.getnchannels(), list(data)


@unittest.skipUnless(LIBRARY, "TOVRIN_LIBRARY names no library")
class BoostFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_example(self, *args):
        return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                              timeout=60)

    def test_boosts_by_the_library_arithmetic(self):
        # Truncated toward zero, then saturated; an odd count of stereo samples
        # ends with a lone sample, mono takes any count.
        values = [0, 1, -1, 3, -3, 16383, -16384, 16384, -16385, 32767, -32768, 100, -100]
        for channels, gain, wanted in [
                (1, 2.5, [0, 2, -2, 7, -7, 32767, -32768, 32767, -32768, 32767, -32768, 250,
                          -250]),
                (2, 2.5, [0, 2, -2, 7, -7, 32767, -32768, 32767, -32768, 32767, -32768, 250,
                          -250]),
                (2, -0.5, [0, 0, 0, -1, 1, -8191, 8192, -8192, 8192, -16383, 16384, -50, 50])]:
            with self.subTest(channels=channels, gain=gain):
                count = len(values) - len(values) % channels
                write_wav(self.path("in.wav"), values[:count], channels)
                result = self.run_example(LIBRARY, self.path("in.wav"), self.path("out.wav"),
                                          str(gain))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(read_wav(self.path("out.wav")), (channels, wanted[:count]))

    def test_unusable_input_gets_one_line_and_no_output(self):
        write_wav(self.path("in.wav"), [1, 2], 1)
        write_wav(self.path("eight.wav"), [1, 2], 1, width=1)
        with open(self.path("junk.wav"), "wb") as f:
            f.write(b"not a wav file")
        for args, status, message in [
                ([LIBRARY, "in.wav", "out.wav"], 2, "usage: boost_file.py"),
                ([LIBRARY, "in.wav", "out.wav", "two"], 2, "the gain is not a number: 'two'"),
                ([self.path("none.so"), "in.wav", "out.wav", "2"], 1,
                 "cannot load the library " + self.path("none.so")),
                ([LIBRARY, "none.wav", "out.wav", "2"], 1, "No such file or directory"),
                ([LIBRARY, "junk.wav", "out.wav", "2"], 1, "boost_file: "),
                ([LIBRARY, "eight.wav", "out.wav", "2"], 1, "is not 16-bit PCM")]:
            with self.subTest(args=args[1:]):
                args[1:3] = [self.path(name) for name in args[1:3]]
                result = self.run_example(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)),
                                 ["eight.wav", "in.wav", "junk.wav"])


if __name__ == "__main__":
    unittest.main()
