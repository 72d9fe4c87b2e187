"""Tests of the demo's helpers, examples/make_tone.py and
examples/plot_boost.py: every unusable argument gets one line on stderr and
status 2, never a traceback, and leaves the folder as it was; what they
write appears whole."""
import array
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
MAKE_TONE = os.path.join(ROOT, "examples", "make_tone.py")
PLOT_BOOST = os.path.join(ROOT, "examples", "plot_boost.py")
HAS_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None


def write_wav(path, values, channels=2, rate=8000, width=2):
    data = array.array("h", values)
    if sys.byteorder == "big":
        data.byteswap()
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(data.tobytes())


def listing(folder):
    """Every entry's name and bytes (None for a folder)."""
    seen = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            seen[name] = None
        else:
            with open(path, "rb") as f:
                seen[name] = f.read()
    return seen


def terminal_signals():
    """SIGINT as a terminal's user has it, even where this test was started
    with it ignored (a background job)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Helpers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.folder = self.dir.name
        os.mkdir(os.path.join(self.folder, "a folder"))
        with open(os.path.join(self.folder, "existing.wav"), "wb") as f:
            f.write(b"previous")
        with open(os.path.join(self.folder, "not-a-wav.wav"), "wb") as f:
            f.write(b"RIFF\x04\0\0\0WAVE")
        write_wav(os.path.join(self.folder, "in.wav"), [i * 7 % 20000 for i in range(16000)])
        write_wav(os.path.join(self.folder, "boosted.wav"), [i * 14 % 20000 for i in range(16000)])
        write_wav(os.path.join(self.folder, "short.wav"), [0] * 100)
        write_wav(os.path.join(self.folder, "mono.wav"), [0] * 16000, channels=1)
        write_wav(os.path.join(self.folder, "8bit.wav"), [0] * 8000, width=1)

    def run_tool(self, script, *args):
        return subprocess.run([sys.executable, script, *args], capture_output=True, text=True,
                              timeout=120, cwd=self.folder)

    def test_unusable_arguments(self):
        plot = ["in.wav", "boosted.wav", "out.png"]
        cases = [  # tool, arguments, what the line says
            (MAKE_TONE, ["t.wav", "--rate", "40"], "--rate: must be from 8000 to 192000 Hz"),
            (MAKE_TONE, ["t.wav", "--rate", "0"], "--rate: must be from 8000"),
            (MAKE_TONE, ["t.wav", "--rate", "-44100"], "--rate: must be from 8000"),
            (MAKE_TONE, ["t.wav", "--rate", "1e9"], "--rate: not a whole number"),
            (MAKE_TONE, ["t.wav", "--rate", "99999999999999999999"], "--rate: must be from"),
            (MAKE_TONE, ["t.wav", "--seconds", "nan"], "--seconds: must be more than 0"),
            (MAKE_TONE, ["t.wav", "--seconds", "inf"], "--seconds: must be more than 0"),
            (MAKE_TONE, ["t.wav", "--seconds", "0"], "--seconds: must be more than 0"),
            (MAKE_TONE, ["t.wav", "--seconds=-1"], "--seconds: must be more than 0"),
            (MAKE_TONE, ["t.wav", "--seconds", "1e30"], "at most 60"),
            (MAKE_TONE, ["t.wav", "--seconds", "two"], "--seconds: not a number"),
            (MAKE_TONE, [], "the following arguments are required: OUTPUT.wav"),
            (MAKE_TONE, ["a folder"], "cannot write a folder: it is a directory"),
            (MAKE_TONE, ["missing/t.wav"], "cannot write missing/t.wav: no folder missing"),
            (PLOT_BOOST, plot + ["--gain", "2.5", "--start", "100"],
             "--start 100 --ms 12 shows fewer than 2 frames of the 1.000 s input"),
            (PLOT_BOOST, plot + ["--gain", "2.5", "--ms", "0"], "--ms: must be more than 0"),
            (PLOT_BOOST, plot + ["--gain", "2.5", "--ms", "1e9"], "--ms: must be at most"),
            (PLOT_BOOST, plot + ["--gain", "1e39"], "--gain: beyond single precision"),
            (PLOT_BOOST, plot + ["--gain", "nan"], "--gain: not a finite number"),
            (PLOT_BOOST, plot + ["--gain", "-inf"], "--gain: expected one argument"),
            (PLOT_BOOST, plot + ["--gain=-inf"], "--gain: not a finite number"),
            (PLOT_BOOST, plot, "the following arguments are required: --gain"),
            (PLOT_BOOST, plot + ["--gain", "2", "--start=-1"], "--start: must be at least 0"),
            (PLOT_BOOST, plot + ["--gain", "2", "--start", "inf"], "--start: not a finite"),
            (PLOT_BOOST, ["nothing.wav", "boosted.wav", "out.png", "--gain", "2"],
             "nothing.wav: No such file or directory"),
            (PLOT_BOOST, ["a folder", "boosted.wav", "out.png", "--gain", "2"],
             "a folder: Is a directory"),
            (PLOT_BOOST, ["not-a-wav.wav", "boosted.wav", "out.png", "--gain", "2"],
             "not-a-wav.wav: not a 16-bit PCM WAV file"),
            (PLOT_BOOST, ["8bit.wav", "boosted.wav", "out.png", "--gain", "2"],
             "8bit.wav: its samples are not 16-bit"),
            (PLOT_BOOST, ["in.wav", "short.wav", "out.png", "--gain", "2"],
             "short.wav is not the same length and format as in.wav"),
            (PLOT_BOOST, ["in.wav", "mono.wav", "out.png", "--gain", "2"],
             "mono.wav is not the same length and format as in.wav"),
            (PLOT_BOOST, ["in.wav", "boosted.wav", "a folder", "--gain", "2"],
             "cannot write a folder: it is a directory"),
            (PLOT_BOOST, ["in.wav", "boosted.wav", "no/out.png", "--gain", "2"],
             "cannot write no/out.png: no folder no"),
        ]
        if HAS_MATPLOTLIB:
            cases.append((PLOT_BOOST, ["in.wav", "boosted.wav", "out.wave", "--gain", "2"],
                          "cannot write out.wave: its name should end in one of"))
        before = listing(self.folder)
        for script, args, message in cases:
            with self.subTest(tool=os.path.basename(script), args=args):
                result = self.run_tool(script, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                name = os.path.basename(script)[:-3]
                self.assertTrue(result.stderr.startswith(name + ": "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(listing(self.folder), before)

    def test_tone_written_whole(self):
        """A new file, an existing one replaced, and the least and most the
        options take; nothing else is left in the folder."""
        for args, frames, rate in [(["t.wav"], 88200, 44100),
                                   (["existing.wav", "--seconds", "0.5", "--rate", "8000"],
                                    4000, 8000),
                                   (["t.wav", "--seconds", "1e-9", "--rate", "8000"], 1, 8000),
                                   (["t.wav", "--seconds", "0.01", "--rate", "192000"],
                                    1920, 192000)]:
            with self.subTest(args=args):
                result = self.run_tool(MAKE_TONE, *args)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with wave.open(os.path.join(self.folder, args[0]), "rb") as tone:
                    self.assertEqual((tone.getnchannels(), tone.getsampwidth(),
                                      tone.getframerate(), tone.getnframes()), (2, 2, rate, frames))
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(
                    ["a folder", "existing.wav", "not-a-wav.wav", "in.wav", "boosted.wav",
                     "short.wav", "mono.wav", "8bit.wav", "t.wav"]))

    def test_tone_interrupted_leaves_nothing(self):
        """SIGTERM or SIGINT while the tone is made: status and one line,
        no file, and an existing output as it was."""
        for signum in (signal.SIGTERM, signal.SIGINT):
            for target in ("t.wav", "existing.wav"):
                with self.subTest(signal=signum, target=target):
                    before = listing(self.folder)
                    process = subprocess.Popen(
                        [sys.executable, MAKE_TONE, target, "--seconds", "60", "--rate",
                         "192000"], cwd=self.folder, stderr=subprocess.PIPE, text=True,
                        preexec_fn=terminal_signals)
                    # Under way once its temporary file is there: the most
                    # tone there is takes seconds more to make.
                    while not any(n.endswith(".part") for n in os.listdir(self.folder)):
                        self.assertIsNone(process.poll())
                        time.sleep(0.01)
                    process.send_signal(signum)
                    _, stderr = process.communicate(timeout=60)
                    self.assertEqual(process.returncode, 130, stderr)
                    self.assertEqual(stderr, f"make_tone: interrupted; {target} not written\n")
                    self.assertEqual(listing(self.folder), before)

    @unittest.skipUnless(HAS_MATPLOTLIB, "needs matplotlib")
    def test_picture_written_whole(self):
        for picture in ["out.png", "out.svg", "existing.wav.png"]:
            with self.subTest(picture=picture):
                result = self.run_tool(PLOT_BOOST, "in.wav", "boosted.wav", picture,
                                       "--gain", "2", "--start", "0.99", "--ms", "12")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(os.path.join(self.folder, picture), "rb") as f:
                    head = f.read(8)
                self.assertTrue(head.startswith(b"\x89PNG") if picture.endswith(".png")
                                else b"<?xml" in head, head)
        self.assertEqual(len(os.listdir(self.folder)), 11)


if __name__ == "__main__":
    unittest.main()
