"""Tests of the Python declarations (bindings/python/tovrin) and of the demo
host built on them (tools/boost_wav/boost_wav.py), against the library named by the
TOVRIN_LIBRARY environment variable."""
import array
import ast
import contextlib
import ctypes
import math
import os
import platform
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
DEMO = os.path.join(ROOT, "tools", "boost_wav", "boost_wav.py")
LIBRARY = os.environ.get("TOVRIN_LIBRARY", "")
ENGINE = os.environ.get("TOVRIN_STAND_IN_ENGINE", "")
INSTALLED_DEMO = os.environ.get("TOVRIN_INSTALLED_DEMO", "")
CMAKE = os.environ.get("TOVRIN_CMAKE", "")
# The binding: the package in bindings/python/.
BINDING = os.path.join("bindings", "python", "tovrin", "__init__.py")
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import tovrin  # noqa: E402


def stage_demo(tree):
    """A copy of the demo and its binding in a tree laid out as the source
    tree is: TREE/tools/boost_wav/boost_wav.py. Returns the script's path."""
    script = os.path.join(tree, "tools", "boost_wav", "boost_wav.py")
    for relative in [os.path.join("tools", "boost_wav", "boost_wav.py"), BINDING]:
        os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, relative), os.path.join(tree, relative))
    return script


@contextlib.contextmanager
def running(command, **options):
    """The demo run with its output and report on pipes, for a test that
    talks to it while it runs. However the block ends, the demo is killed if
    it still runs, and its pipes are closed; its report is then in the
    process's `report`."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, **options)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.report = process.stderr.read()
        process.stdout.close()
        process.stderr.close()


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


def chunk(name, body, pad=b"\0"):
    """A RIFF chunk: id, size, body and, for an odd size, the pad byte."""
    return name + struct.pack("<I", len(body)) + body + (pad if len(body) % 2 else b"")


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def fmt_chunk(channels=1, rate=8000, bits=16, code=1):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", code, channels, rate, rate * align, align, bits))


def extensible_chunk(channels=1, rate=8000, bits=16, valid=16, mask=0, sub_format=1):
    """WAVE_FORMAT_EXTENSIBLE: the real format code is the GUID's first field."""
    align = channels * bits // 8
    guid = struct.pack("<IHH", sub_format, 0, 0x10) + bytes.fromhex("800000aa00389b71")
    return chunk(b"fmt ", struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align,
                                      bits, 22, valid, mask) + guid)


def pcm(values):
    return struct.pack(f"<{len(values)}h", *values)


def scaled(values, gain):
    return pcm([expected_sample(s, gain) for s in values])


def snapshot(folder):
    """What a run may not change: every entry's type, bytes, link target and mode."""
    seen = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        status = os.lstat(path)
        if stat.S_ISLNK(status.st_mode):
            seen[name] = ("link", os.readlink(path))
        elif stat.S_ISREG(status.st_mode):
            with open(path, "rb") as f:
                seen[name] = ("file", status.st_mode, f.read())
        else:
            seen[name] = (stat.S_IFMT(status.st_mode), status.st_mode)
    return seen


UNPRIVILEGED = 65534  # nobody: the permission cases need a user that permissions bind


def become_unprivileged():
    os.setgroups([])
    os.setgid(UNPRIVILEGED)
    os.setuid(UNPRIVILEGED)


def python_for(options):
    """This Python, or Debian's where the unprivileged user cannot run it."""
    if options.get("preexec_fn") is become_unprivileged and not sys.executable.startswith("/usr/"):
        return "/usr/bin/python3"
    return sys.executable


@unittest.skipUnless(LIBRARY and ENGINE, "TOVRIN_LIBRARY or TOVRIN_STAND_IN_ENGINE unset")
class EngineBinding(unittest.TestCase):
    """The addresses passed through a binding of the (stand-in) engine whose
    registration functions take ctypes function types in their argtypes, as
    the guide shows: wrapped in tovrin.DSPPROC and tovrin.SYNCPROC, which hand
    the engine the addresses unchanged."""

    def test_addresses_pass_through_typed_parameters(self):
        lib = tovrin.load(LIBRARY)
        bass = ctypes.CDLL(ENGINE)
        u32 = ctypes.c_uint32
        bass.BASS_StreamCreate.argtypes = [u32, u32, u32, ctypes.c_void_p, ctypes.c_void_p]
        bass.BASS_StreamPutData.argtypes = [u32, ctypes.c_void_p, u32]
        bass.BASS_ChannelGetData.argtypes = [u32, ctypes.c_void_p, u32]
        bass.BASS_ChannelSetDSP.argtypes = [u32, tovrin.DSPPROC, ctypes.c_void_p, ctypes.c_int]
        bass.BASS_ChannelSetSync.argtypes = [u32, u32, ctypes.c_uint64, tovrin.SYNCPROC,
                                             ctypes.c_void_p]
        self.assertTrue(bass.BASS_Init(0, 44100, 0, None, None))
        lib.tovrin_init()
        stream = bass.BASS_StreamCreate(44100, 2, 0x200000, ctypes.c_void_p(-1), None)
        buffer = (ctypes.c_int16 * 4)(100, -100, 20000, -20000)
        bass.BASS_StreamPutData(stream, buffer, ctypes.sizeof(buffer))
        boost = lib.tovrin_DSP_getProcAddress_boost(2)
        failed = lib.tovrin_DSP_getProcAddress_deviceFail()
        self.assertNotEqual(bass.BASS_ChannelSetDSP(stream, tovrin.DSPPROC(boost), None, 0), 0)
        self.assertNotEqual(bass.BASS_ChannelSetSync(stream, 14, 0, tovrin.SYNCPROC(failed),
                                                     None), 0)
        lib.tovrin_DSP_setVolume(2.0)
        self.assertEqual(bass.BASS_ChannelGetData(stream, buffer, ctypes.sizeof(buffer)), 8)
        self.assertEqual(list(buffer), [200, -200, 32767, -32768])
        self.assertEqual(bass.BASS_StandIn_FailDevice(), 1)
        self.assertEqual(lib.tovrin_getDeviceStatus(), tovrin.DEVICE_FAILED)
        lib.tovrin_resetDeviceStatus()
        bass.BASS_StreamFree(stream)
        bass.BASS_Free()
        lib.tovrin_free()


class DemoCase(unittest.TestCase):
    """A folder of the test's own and the tool run in it; no tests of its
    own (test_large_file.py takes it too)."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.chmod(self.dir.name, 0o755)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_demo(self, *args, library=LIBRARY, script=DEMO, **options):
        command = [python_for(options), script, *args]
        if library is not None:
            command += ["--library", library]
        return subprocess.run(command, capture_output=True, text=True, timeout=120, **options)

    def make_input(self, frames=1234, channels=2, rate=8000):
        values = tone(frames, channels, rate)
        write_wav(self.path("in.wav"), values, channels, rate)
        return values

    def assert_one_line(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertNotIn("Traceback", result.stderr)


@unittest.skipUnless(LIBRARY, "TOVRIN_LIBRARY names no library")
class Demo(DemoCase):
    def test_output_follows_the_arithmetic(self):
        # 8000 Hz and 10 ms: 80-frame buffers, the last one partial. Gains
        # around 1 and -1 put exact products on and just past the rails.
        # 300000 stereo frames take the demo more than one batch to measure.
        for channels, gain, frames in [
                (1, 1.0, 1234), (2, 1.0, 1234), (2, 1.7, 1234), (1, 0.3, 1234),
                (3, -2.2, 1234), (2, 0.0, 1234), (1, -1.0, 1234), (2, 1.00003, 1234),
                (1, -0.99999, 1234), (2, 32767 / 32768, 1234), (2, 1.3, 300000)]:
            with self.subTest(channels=channels, gain=gain, frames=frames):
                values = self.make_input(frames=frames, channels=channels)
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
                for label, samples in [("before:", values), ("after: ", out)]:
                    peak = max(abs(s) for s in samples)
                    self.assertIn(f"peak {label} {peak:5d} ", result.stdout)

    def test_summary_gives_the_gain_applied(self):
        self.make_input(frames=100, channels=1)
        for typed, shown in [("2.5", "gain 2.5,"), ("0.9", "gain 0.89999998 "),
                             ("0.1", "gain 0.100000001 "), ("1e-50", "gain 0 "),
                             ("-1e-50", "gain -0 "), ("3.4028235e38", "gain 3.40282347e+38 (the nearest")]:
            with self.subTest(gain=typed):
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--gain", typed)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(shown, result.stdout)

    def test_gain_one_is_bit_for_bit(self):
        self.make_input(frames=4321, channels=2, rate=44100)
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--buffer-ms", "3.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("in.wav"), self.read("out.wav"))

    def test_real_files_go_through_whole(self):
        """Every chunk is copied unchanged and in order; only the samples
        change, and the sizes where the input's are not true."""
        six = tone(50, 6, 48000)
        two = tone(40, 2, 8000)
        info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"tone\0") + chunk(b"ISFT", b"test"))
        tail = chunk(b"id3 ", b"\x49\x44\x33", pad=b"\0")
        surround = extensible_chunk(6, 48000, mask=0x3F)  # 5.1: FL FR FC LFE BL BR
        fmt = fmt_chunk(2)
        gain = 1.7
        cases = [  # what, input, expected output, warning (or None)
            ("extensible 5.1 with metadata before and after the data",
             riff(surround, info, chunk(b"data", pcm(six)), tail),
             riff(surround, info, chunk(b"data", scaled(six, gain)), tail), None),
            ("odd data chunk: trailing byte and pad kept",
             riff(fmt, chunk(b"data", pcm(two) + b"\x5a", pad=b"\x00"), info),
             riff(fmt, chunk(b"data", scaled(two, gain) + b"\x5a"), info), None),
            ("odd data chunk, the lone sample of a pair scaled",
             riff(fmt, chunk(b"data", pcm(two[:7]) + b"\x01")),
             riff(fmt, chunk(b"data", scaled(two[:7], gain) + b"\x01")), None),
            ("cut short inside the data",
             riff(fmt, b"data" + struct.pack("<I", 1000) + pcm(two[:33]) + b"\x7f"),
             riff(fmt, chunk(b"data", scaled(two[:33], gain) + b"\x7f")),
             "'data' chunk has 67 of the 1000 bytes"),
            ("cut short inside a chunk after the data",
             riff(fmt, chunk(b"data", pcm(two)), b"LIST" + struct.pack("<I", 100) + b"INFOab"),
             riff(fmt, chunk(b"data", scaled(two, gain)), chunk(b"LIST", b"INFOab")),
             "'LIST' chunk has 6 of the 100 bytes"),
            ("RIFF size past the end of the file, every chunk whole",
             riff(fmt, chunk(b"data", pcm(two)), size=4 + len(fmt) + 8 + 160 + 100),
             riff(fmt, chunk(b"data", scaled(two, gain))),
             "ends 100 bytes before the end of the RIFF chunk"),
            ("data past the RIFF size and the file, the file ending first",
             riff(fmt, b"data" + struct.pack("<I", 1000) + pcm(two[:33]),
                  size=4 + len(fmt) + 8 + 500),
             riff(fmt, chunk(b"data", scaled(two[:33], gain))),
             "'data' chunk has 66 of the 1000 bytes"),
            ("streamed: RIFF size unknown",
             riff(fmt, chunk(b"data", pcm(two)), info, size=0xFFFFFFFF),
             riff(fmt, chunk(b"data", scaled(two, gain)), info), None),
            ("empty data chunk", riff(fmt, chunk(b"data", b"")), riff(fmt, chunk(b"data", b"")),
             None),
        ]
        for what, given, wanted, warning in cases:
            with self.subTest(what):
                self.write("in.wav", given)
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                       "--gain", repr(gain), "--buffer-ms", "1")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read("out.wav"), wanted)
                warnings = result.stderr.splitlines()
                if warning is None:
                    self.assertEqual(warnings, [])
                else:
                    self.assertEqual(len(warnings), 1, result.stderr)
                    self.assertIn("boost_wav: warning: ", warnings[0])
                    self.assertIn(warning, warnings[0])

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
        for fail_at in ["5", "1e300"]:
            with self.subTest(fail_at=fail_at):
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                       "--fail-at", fail_at)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("device failure reported at", result.stdout)
                self.assertIn(f"no failure was reported: --fail-at {float(fail_at):g} is past "
                              "the end", result.stdout)

    def test_bad_input(self):
        """Each unusable argument: one line, its exit status, and nothing in
        the folder changed, the input and every special output included."""
        self.make_input(frames=100, channels=1)
        data = chunk(b"data", pcm([1, 2, 3, 4]))
        fixtures = {
            "text.wav": b"not a wav file\n",
            "empty.wav": b"",
            "8bit.wav": riff(fmt_chunk(bits=8), chunk(b"data", b"\x80" * 8)),
            "24bit.wav": riff(fmt_chunk(bits=24), data),
            "float.wav": riff(fmt_chunk(bits=32, code=3), data),  # WAVE_FORMAT_IEEE_FLOAT
            "alaw.wav": riff(fmt_chunk(bits=8, code=6), data),
            "ext-float.wav": riff(extensible_chunk(bits=32, valid=32, sub_format=3), data),
            "ext-24bit.wav": riff(extensible_chunk(bits=24, valid=24), data),
            "ext-12in16.wav": riff(extensible_chunk(valid=12), data),
            "rifx.wav": b"RIFX" + riff(fmt_chunk(), data)[4:],
            "no-data.wav": riff(fmt_chunk()),
            "data-first.wav": riff(data, fmt_chunk()),
            "two-data.wav": riff(fmt_chunk(), data, data),
            "bad-align.wav": riff(chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 8000, 16000, 2,
                                                             16)), data),
            "short-fmt.wav": riff(chunk(b"fmt ", b"\1\0\1\0\x40\x1f\0\0\0\0"), data),
            "huge-junk.wav": riff(fmt_chunk(), b"JUNK" + struct.pack("<I", 0xFFFFFFF0), data),
            "gsm.wav": riff(fmt_chunk(bits=0, code=0x31), data),
            "ima.wav": riff(fmt_chunk(bits=4, code=0x11), data),
            "ms-adpcm.wav": riff(fmt_chunk(bits=4, code=2), data),
            "mu-law.wav": riff(fmt_chunk(bits=8, code=7), data),
            "mpeg.wav": riff(fmt_chunk(bits=0, code=0x50), data),
            "ext-alaw.wav": riff(extensible_chunk(bits=8, valid=8, sub_format=6), data),
            "ext-unknown.wav": riff(extensible_chunk()[:-8] + bytes(8), data),
            "cut-in-header.wav": riff(fmt_chunk(), b"data\x08\0"),
            "cut-in-fmt.wav": riff(fmt_chunk(), data)[:30],
            "no-pad.wav": riff(fmt_chunk(), b"LIST" + struct.pack("<I", 3) + b"abc", data),
        }
        for name, contents in fixtures.items():
            self.write(name, contents)
        os.mkdir(self.path("folder"))
        os.mkfifo(self.path("fifo"))
        os.symlink("in.wav", self.path("link-to-in.wav"))
        os.symlink("nowhere.wav", self.path("dangling.wav"))
        os.link(self.path("in.wav"), self.path("hard-link-to-in.wav"))
        self.write("linked.wav", b"previous")
        os.link(self.path("linked.wav"), self.path("linked-too.wav"))
        inp, out = self.path("in.wav"), self.path("out.wav")
        p = self.path
        cases = [  # arguments, exit status, message
            # inputs that cannot be read or boosted
            ([p("none.wav"), out], 1, "cannot read"),
            ([p("folder"), out], 1, "cannot read"),
            ([p("text.wav"), out], 1, "not a 16-bit PCM WAV file (no RIFF WAVE header)"),
            ([p("empty.wav"), out], 1, "not a 16-bit PCM WAV file (no RIFF WAVE header)"),
            ([p("8bit.wav"), out], 1, "(its samples are 8-bit PCM)"),
            ([p("24bit.wav"), out], 1, "(its samples are 24-bit PCM)"),
            ([p("float.wav"), out], 1, "(its samples are 32-bit float)"),
            ([p("alaw.wav"), out], 1, "(its samples are A-law (format 0x0006))"),
            ([p("gsm.wav"), out], 1, "(its samples are GSM 6.10 (format 0x0031))"),
            ([p("ima.wav"), out], 1, "(its samples are IMA ADPCM (format 0x0011))"),
            ([p("ms-adpcm.wav"), out], 1, "(its samples are Microsoft ADPCM (format 0x0002))"),
            ([p("mu-law.wav"), out], 1, "(its samples are \u00b5-law (format 0x0007))"),
            ([p("mpeg.wav"), out], 1, "(its samples are MPEG (format 0x0050))"),
            ([p("ext-alaw.wav"), out], 1, "(its samples are extensible A-law (format 0x0006))"),
            ([p("ext-unknown.wav"), out], 1, "unknown extensible sub-format 01000000000010000000"),
            ([p("cut-in-header.wav"), out], 1,
             "(it ends inside a chunk header (6 of its 8 bytes), before any data chunk)"),
            ([p("cut-in-fmt.wav"), out], 1,
             "(it is cut short inside its 'fmt ' chunk, 10 of its 16 bytes, before any data"),
            ([p("no-pad.wav"), out], 1, "(its 'LIST' chunk has an odd size (3 bytes) and no pad "
             "byte after it: the next chunk, 'data', starts right after its last byte)"),
            ([p("ext-float.wav"), out], 1, "(its samples are 32-bit float)"),
            ([p("ext-24bit.wav"), out], 1, "(its samples are 24-bit PCM)"),
            ([p("ext-12in16.wav"), out], 1, "(its samples are 12-bit PCM in 16-bit containers)"),
            ([p("rifx.wav"), out], 1, "big-endian RIFX"),
            ([p("no-data.wav"), out], 1, "it has no data chunk"),
            ([p("data-first.wav"), out], 1, "no fmt chunk before its data chunk"),
            ([p("two-data.wav"), out], 1, "more than one data chunk"),
            ([p("bad-align.wav"), out], 1, "2 channel(s) at 8000 Hz with 2-byte frames"),
            ([p("short-fmt.wav"), out], 1, "its fmt chunk has only 10 bytes"),
            ([p("huge-junk.wav"), out], 1, "'JUNK' chunk before the data is 4294967280 bytes"),
            # outputs that must not be written
            ([inp, p("no/such/dir/out.wav")], 1, "No such file or directory"),
            ([inp, p("folder")], 1, "cannot write " + p("folder") + ": it is a directory"),
            ([inp, inp], 1, "is the input file"),
            ([inp, p("link-to-in.wav")], 1, "is the input file"),
            ([inp, p("hard-link-to-in.wav")], 1, "is the input file"),
            ([inp, p("folder/../in.wav")], 1, "is the input file"),
            ([inp, "/dev/null"], 1, "it is a character device"),
            ([inp, p("fifo")], 1, "it is a FIFO"),
            ([inp, p("linked.wav")], 1, "it has 1 other hard link(s), which would keep the old "
             "contents if it were replaced"),
            ([inp, p("dangling.wav")], 1, "a symbolic link to a file that does not exist"),
            ([inp, ""], 1, "not a file name"),
            ([inp, p("folder") + "/"], 1, "not a file name"),
            # command-line values that cannot be used
            ([inp, out, "--gain", "loud"], 2, "not a number"),
            ([inp, out, "--gain", "nan"], 2, "not a finite number"),
            ([inp, out, "--gain", "-inf"], 2, "not a finite number"),
            ([inp, out, "--gain", "1e39"], 2, "beyond single precision"),
            ([inp, out, "--gain", "-3.5e38"], 2, "beyond single precision"),
            ([inp, out, "--buffer-ms", "0"], 2, "must be more than 0"),
            ([inp, out, "--buffer-ms", "1000.5"], 2, "must be at most 1000"),
            ([inp, out, "--buffer-ms", "1e300"], 2, "must be at most 1000"),
            ([inp, out, "--fail-at", "-1"], 2, "must be at least 0"),
            ([inp, out, "--fail-at", "inf"], 2, "not a finite number"),
            ([inp, out, "--bogus"], 2, "unrecognized arguments"),
            ([inp], 2, "required"),
            ([], 2, "required"),
        ]
        before = snapshot(self.dir.name)
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.run_demo(*args)
                self.assert_one_line(result, status, message)
                self.assertEqual(snapshot(self.dir.name), before)
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        # Libraries for another system, processor or word size: their
        # headers, which is all the demo reads of them.
        elf = b"\x7fELF" + bytes(60)
        libraries = {
            "none.so": (None, "No such file or directory"),
            "text.so": (b"not a library\n", "it is not a shared library for this system"),
            "arm64.so": (elf[:4] + b"\2\1" + elf[6:18] + struct.pack("<H", 0xB7) + elf[20:],
                         "it is built for ARM64 (AArch64), 64-bit, and this Python runs as "
                         "x86-64, 64-bit"),
            "i386.so": (elf[:4] + b"\1\1" + elf[6:18] + struct.pack("<H", 3) + elf[20:],
                        "it is built for x86 (i386), 32-bit, and this Python runs as x86-64, "
                        "64-bit"),
            "win64.dll": (b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0\0"
                          + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 240, 0)
                          + struct.pack("<H", 0x20B),
                          "it is a Windows DLL built for x86-64, 64-bit; this Python needs ELF "
                          "libraries"),
        }
        native = platform.machine() == "x86_64" and struct.calcsize("P") == 8
        for name, (contents, message) in libraries.items():
            if "this Python runs as" in message and not native:
                continue  # the message names the machine the tests run on
            library = self.dir.name + "." + name  # beside the folder: its snapshot stays
            if contents is not None:
                with open(library, "wb") as f:
                    f.write(contents)
                self.addCleanup(os.remove, library)
            with self.subTest(library=name):
                result = self.run_demo(inp, out, library=library)
                self.assert_one_line(result, 1, f"cannot load the library {library}: {message}")
                self.assertEqual(snapshot(self.dir.name), before)

    def test_unwritable_outputs_are_refused(self):
        """An existing file is replaced only where its user could write it
        anyway. Run as an ordinary user (nobody, when the tests run as root),
        and, for root, a file that even root may not write."""
        self.make_input(frames=100, channels=1)
        os.chmod(self.dir.name, 0o777)  # the folder would take the output
        self.write("read-only.wav", b"keep me")
        os.chmod(self.path("read-only.wav"), 0o444)
        os.mkdir(self.path("locked"), 0o555)
        as_user = {}
        if os.geteuid() == 0:
            # The unprivileged user runs copies that it can read wherever
            # this tree lies: the demo, its declarations and the library.
            staged = self.path("staged")
            script = stage_demo(staged)
            shutil.copy(LIBRARY, os.path.join(staged, "libtovrin.so"))
            as_user = {"preexec_fn": become_unprivileged, "script": script,
                       "library": os.path.join(staged, "libtovrin.so")}
        cases = [  # output, run as, message
            (self.path("read-only.wav"), as_user, "Permission denied"),
            (self.path("locked/out.wav"), as_user, "cannot create a temporary file in"),
        ]
        if os.geteuid() == 0:
            # Files of another user (root's) that nobody may write: replacing
            # them would change their owner; in a sticky folder, rename
            # would not even be allowed.
            self.write("theirs.wav", b"keep me")
            os.chmod(self.path("theirs.wav"), 0o666)
            os.mkdir(self.path("sticky"))
            os.chmod(self.path("sticky"), 0o1777)
            with open(self.path("sticky/theirs.wav"), "wb") as f:
                f.write(b"keep me")
            os.chmod(self.path("sticky/theirs.wav"), 0o666)
            cases += [
                (self.path("theirs.wav"), as_user, "it belongs to another user (uid 0), and "
                 "replacing it would make it yours"),
                (self.path("sticky/theirs.wav"), as_user, "besides, its folder has the sticky "
                 "bit set (as /tmp has), where only a file's owner, the folder's owner or root "
                 "may replace or remove a file"),
                (self.path("our-user-their-group.wav"), as_user, "its group (gid 0) is not one "
                 "of yours, and replacing it would change its group"),
                # A folder that nobody may list: whether IN.WAV is in.wav under
                # another case cannot be told there.
                (self.path("unlisted/IN.WAV"), as_user, "cannot tell whether it is the input "
                 "file: its name differs from the input's only in case, and a folder on the way "
                 "cannot be listed", self.path("unlisted/in.wav")),
            ]
            self.write("our-user-their-group.wav", b"keep me")
            os.chmod(self.path("our-user-their-group.wav"), 0o666)
            os.chown(self.path("our-user-their-group.wav"), UNPRIVILEGED, 0)
            os.mkdir(self.path("unlisted"))
            shutil.copy(self.path("in.wav"), self.path("unlisted/in.wav"))
            with open(self.path("unlisted/IN.WAV"), "wb") as f:
                f.write(b"keep me")
            os.chmod(self.path("unlisted/IN.WAV"), 0o666)
            os.chmod(self.path("unlisted"), 0o711)
            self.write("immutable.wav", b"keep me")
            made = subprocess.run(["chattr", "+i", self.path("immutable.wav")],
                                  capture_output=True).returncode == 0
            if made:
                self.addCleanup(subprocess.run, ["chattr", "-i", self.path("immutable.wav")])
                cases.append((self.path("immutable.wav"), {}, "Operation not permitted"))
        before = snapshot(self.dir.name)
        for output, run_as, message, *source in cases:  # source: another input
            with self.subTest(output=output, unprivileged="preexec_fn" in run_as):
                result = self.run_demo(source[0] if source else self.path("in.wav"), output,
                                       **run_as)
                self.assert_one_line(result, 1, "cannot write " + output)
                self.assertIn(message, result.stderr)
                self.assertEqual(snapshot(self.dir.name), before)
                self.assertEqual(os.listdir(self.path("locked")), [])
                if os.path.isdir(self.path("sticky")):
                    self.assertEqual(os.listdir(self.path("sticky")), ["theirs.wav"])

    def test_replaced_file_keeps_its_permission_bits(self):
        values = self.make_input(frames=100, channels=1)
        self.write("out.wav", b"previous")
        os.chmod(self.path("out.wav"), 0o640)
        os.symlink("out.wav", self.path("link.wav"))
        for output in ["out.wav", "link.wav"]:  # a link is written through, as cp does
            with self.subTest(output=output):
                result = self.run_demo(self.path("in.wav"), self.path(output), "--gain", "3")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("out.wav")).st_mode), 0o640)
                self.assertEqual(read_wav(self.path("out.wav"))[1],
                                 [expected_sample(s, 3.0) for s in values])
                self.assertTrue(os.path.islink(self.path("link.wav")))
        if os.geteuid() == 0:  # root keeps the owner and group as well
            os.chown(self.path("out.wav"), UNPRIVILEGED, UNPRIVILEGED)
            result = self.run_demo(self.path("in.wav"), self.path("out.wav"))
            self.assertEqual(result.returncode, 0, result.stderr)
            status = os.stat(self.path("out.wav"))
            self.assertEqual((status.st_uid, status.st_gid), (UNPRIVILEGED, UNPRIVILEGED))
        # A new file gets the usual mode: 0666 less the umask.
        result = self.run_demo(self.path("in.wav"), self.path("new.wav"),
                               preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.wav")).st_mode), 0o640)

    def test_failed_run_keeps_an_existing_output(self):
        self.make_input(frames=100, channels=1)
        self.write("out.wav", b"previous")
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                               library=self.path("none.so"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("out.wav"), b"previous")

    def test_signals_leave_no_temporary_file(self):
        """A signal during the run ends it by that signal, with the output
        untouched and no temporary file. The input is a FIFO that the test
        holds open, so the run is still going when the signal comes, however
        slow the machine."""
        fmt = fmt_chunk(1, 8000)
        head = riff(fmt, b"data" + struct.pack("<I", 80000), size=80036)
        for signum in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1]:
            for named in [False, True]:
                for existing in [False, True]:
                    with self.subTest(signal=signum.name, named=named, existing=existing):
                        self.signal_one_run(head, signum, named, existing)

    def signal_one_run(self, head, signum, named, existing):
        folder = tempfile.mkdtemp(dir=self.dir.name)
        fifo, out = os.path.join(folder, "in.fifo"), os.path.join(folder, "out.wav")
        os.mkfifo(fifo)
        if existing:
            with open(out, "wb") as f:
                f.write(b"previous")
        environment = dict(os.environ, BOOST_WAV_NAMED_TEMPORARY="1" if named else "0")
        command = [sys.executable, "-u", DEMO, fifo, out, "--fail-at", "0", "--library", LIBRARY]
        with running(command, env=environment) as demo:
            with open(fifo, "wb") as feed:  # opens once the demo reads
                feed.write(head + pcm([1000] * 800))  # a tenth of the samples the header gives
                feed.flush()
                # The host reports the failure after the first buffer: the run
                # has begun, and the engine now waits for more of the FIFO.
                self.assertIn("device failure reported", demo.stdout.readline())
                if named:
                    self.assertEqual(len([n for n in os.listdir(folder) if n.endswith(".tmp")]),
                                     1)
                demo.send_signal(signum)
                status = demo.wait(timeout=60)
        stderr = demo.report
        self.assertEqual(status, -signum, stderr)
        self.assertEqual(stderr.splitlines(), [
            f"boost_wav: interrupted ({signal.strsignal(signum)}); no output written"])
        self.assertEqual(sorted(os.listdir(folder)), ["in.fifo", "out.wav"] if existing
                         else ["in.fifo"])
        if existing:
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"previous")

    def test_bytes_outside_the_riff_chunk_kept(self):
        """Chunks are read within the RIFF size only; whatever follows the
        RIFF chunk (an ID3v1 tag, a tagger's chunk, junk) is copied byte for
        byte and the RIFF size stays the input's. Byte for byte, the output
        differs from the input only in the data chunk's samples."""
        fmt = fmt_chunk(2)
        two = tone(40, 2, 8000)
        gain = 1.7
        info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"tone\0"))
        # ID3v1: "TAG", title, artist, album (30 bytes each), year, comment, genre.
        tag = (b"TAG" + b"Test tone".ljust(30, b"\0") + b"tovrin".ljust(30, b"\0")
               + b"Fixtures".ljust(30, b"\0") + b"2026" + b"after the RIFF".ljust(30, b"\0")
               + b"\x0c")
        noise = random.Random(31).randbytes(1000)
        lone = pcm(two[:7]) + b"\x01"  # an odd data chunk: its pad byte counted or not
        cases = [  # what, RIFF chunk in, RIFF chunk out, after it, bytes copied unchanged
            ("an ID3v1 tag", riff(fmt, chunk(b"data", pcm(two))),
             riff(fmt, chunk(b"data", scaled(two, gain))), tag),
            ("100 zero bytes", riff(fmt, chunk(b"data", pcm(two)), info),
             riff(fmt, chunk(b"data", scaled(two, gain)), info), bytes(100)),
            ("1000 random bytes", riff(fmt, chunk(b"data", pcm(two))),
             riff(fmt, chunk(b"data", scaled(two, gain))), noise),
            ("a chunk a tagger appended without mending the RIFF size",
             riff(fmt, chunk(b"data", pcm(two))), riff(fmt, chunk(b"data", scaled(two, gain))),
             info),
            ("3 bytes", riff(fmt, chunk(b"data", pcm(two))),
             riff(fmt, chunk(b"data", scaled(two, gain))), b"\0\0\0"),
            ("an odd data chunk's pad byte left out of the RIFF size, then a tag",
             riff(fmt, b"data" + struct.pack("<I", len(lone)) + lone),
             riff(fmt, b"data" + struct.pack("<I", len(lone)) + scaled(two[:7], gain) + b"\x01"),
             tag),
            ("nothing", riff(fmt, chunk(b"data", pcm(two)), info),
             riff(fmt, chunk(b"data", scaled(two, gain)), info), b""),
        ]
        for what, given, wanted, after in cases:
            with self.subTest(what):
                self.write("in.wav", given + after)
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                       "--gain", repr(gain), "--buffer-ms", "1")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(self.read("out.wav"), wanted + after)
                self.assertNotIn("sizes not set", result.stdout)
                if after:
                    self.assertIn(f"kept the {len(after)} byte(s) after the RIFF chunk "
                                  "unchanged", result.stdout)
                else:
                    self.assertNotIn("after the RIFF chunk", result.stdout)
        # From standard input alike: the RIFF size, not the end of the stream, ends it.
        given, wanted, after = cases[0][1:]
        result = subprocess.run([sys.executable, DEMO, "-", self.path("out.wav"), "--gain",
                                 repr(gain), "--library", LIBRARY], input=given + after,
                                capture_output=True, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.read("out.wav"), wanted + after)
        # Inside the RIFF chunk too few bytes for a chunk header are kept.
        self.write("in.wav", riff(fmt, chunk(b"data", pcm(two)), b"\0\0\0"))
        result = self.run_demo(self.path("in.wav"), self.path("out.wav"), "--gain", repr(gain))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("out.wav"), riff(fmt, chunk(b"data", scaled(two, gain)),
                                                    b"\0\0\0"))
        # A chunk that runs past the RIFF chunk's end while the file goes on:
        # the sizes disagree and nothing tells which is true.
        os.remove(self.path("out.wav"))
        for what, given in [
                ("the data chunk", riff(fmt, b"data" + struct.pack("<I", 1000) + pcm(two),
                                        size=len(fmt) + 8 + 4 + 80) + bytes(2000)),
                ("a chunk after the data", riff(fmt, chunk(b"data", pcm(two)),
                                                b"LIST" + struct.pack("<I", 100) + b"INFO",
                                                size=4 + len(fmt) + 8 + 160 + 8 + 4)
                 + bytes(200))]:
            with self.subTest(what):
                self.write("in.wav", given)
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"))
                self.assert_one_line(result, 1, "runs past the end of the RIFF chunk")
                self.assertEqual(sorted(os.listdir(self.dir.name)), ["in.wav"])

    def test_sizes_never_set(self):
        """A data or RIFF size that its writer never set (0 or a streaming
        writer's placeholder): the audio up to the end of the file is
        boosted, in whole samples, the output's sizes are the true ones, and
        the summary says so; nothing is called cut short."""
        fmt = fmt_chunk(2)
        two = tone(40, 2, 8000)
        gain = 1.7
        boosted = riff(fmt, chunk(b"data", scaled(two, gain)))
        info = chunk(b"LIST", b"INFO" + chunk(b"ISFT", b"test"))

        def stream(riff_size, data_size, tail=b""):
            return (b"RIFF" + struct.pack("<I", riff_size) + b"WAVE" + fmt + b"data"
                    + struct.pack("<I", data_size) + pcm(two) + tail)

        true_riff = len(boosted) - 8
        cases = [  # what, input, expected output, sizes named as not set, warning
            ("a recorder that died: both sizes 0", stream(0, 0), boosted, "RIFF and data sizes",
             None),
            ("piped: both sizes 0xFFFFFFFF", stream(0xFFFFFFFF, 0xFFFFFFFF), boosted,
             "RIFF and data sizes", None),
            ("piped: the 0x7FFFF000 range", stream(0x7FFFF000 - 8, 0x7FFFF000 - 44), boosted,
             "RIFF and data sizes", None),
            ("data size 0, RIFF size set, audio after it", stream(true_riff, 0), boosted,
             "data size", None),
            ("data size past the end, RIFF size unset", stream(0xFFFFFFFF, 100000), boosted,
             "RIFF and data sizes", None),
            ("a lone byte after the last whole sample", stream(0, 0, b"\x01"), boosted,
             "RIFF and data sizes", "ends 1 byte after its last whole sample"),
            ("RIFF size unset, data size true, a chunk after it",
             riff(fmt, chunk(b"data", pcm(two)), info, size=0xFFFFFFFF),
             riff(fmt, chunk(b"data", scaled(two, gain)), info), "RIFF size", None),
            ("an empty data chunk, then another chunk: sizes set",
             riff(fmt, chunk(b"data", b""), info), riff(fmt, chunk(b"data", b""), info), None,
             None),
        ]
        for what, given, wanted, unset, warning in cases:
            with self.subTest(what):
                self.write("in.wav", given)
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                       "--gain", repr(gain), "--buffer-ms", "1")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read("out.wav"), wanted)
                if unset is None:
                    self.assertNotIn("sizes not set", result.stdout)
                else:
                    self.assertIn(f"sizes not set: the input's {unset} were never written",
                                  result.stdout)
                    self.assertIn("the output's sizes are the true ones", result.stdout)
                self.assertNotIn("cut short", result.stderr)
                if warning is None:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertIn(warning, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_standard_output_is_only_the_report(self):
        """A full, closed or broken standard output never stops the boost,
        never takes the blame for the output and never prints a traceback."""
        values = self.make_input(frames=800, channels=1)
        wanted = [expected_sample(s, 2.0) for s in values]
        command = [sys.executable, DEMO, self.path("in.wav"), self.path("out.wav"),
                   "--gain", "2", "--library", LIBRARY]
        cases = [  # what, extra arguments, how stdout is set up, stderr
            ("full", [], {"stdout": "/dev/full"},
             "boost_wav: cannot write the report to standard output: No space left on device; "
             "the rest of it is not shown\n"),
            ("full, with a failure report", ["--fail-at", "0.01"], {"stdout": "/dev/full"},
             "boost_wav: cannot write the report to standard output: No space left on device; "
             "the rest of it is not shown\n"),
            ("closed", ["--fail-at", "0.01"], {"close": True}, ""),
        ]
        for what, extra, how, stderr in cases:
            with self.subTest(what):
                if os.path.exists(self.path("out.wav")):
                    os.remove(self.path("out.wav"))
                if "stdout" in how:
                    with open(how["stdout"], "w") as target:
                        result = subprocess.run(command + extra, stdout=target,
                                                stderr=subprocess.PIPE, text=True, timeout=120)
                else:
                    result = subprocess.run(command + extra, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, text=True, timeout=120,
                                            preexec_fn=lambda: os.close(1))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, stderr)
                self.assertEqual(read_wav(self.path("out.wav"))[1], wanted)

    def test_broken_pipe_ends_the_report_quietly(self):
        """The reader of the report goes away mid-run (as `| head -1` does):
        the boost finishes, the output is written, the status is 0 and
        nothing is said. The input is a FIFO that the test holds open, so
        the pipe is closed before the rest of the report is written."""
        fifo, out = self.path("in.fifo"), self.path("out.wav")
        os.mkfifo(fifo)
        samples = [1000] * 800
        head = riff(fmt_chunk(1, 8000), chunk(b"data", pcm(samples)))
        with running([sys.executable, DEMO, fifo, out, "--fail-at", "0", "--gain", "2",
                      "--library", LIBRARY]) as demo:
            with open(fifo, "wb") as feed:
                feed.write(head[:44 + 200])
                feed.flush()
                self.assertIn("device failure reported", demo.stdout.readline())
                demo.stdout.close()  # the reader is gone
                feed.write(head[44 + 200:])
            status = demo.wait(timeout=60)
        stderr = demo.report
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "")
        self.assertEqual(self.read("out.wav"), riff(fmt_chunk(1, 8000),
                                                    chunk(b"data", pcm([2000] * 800))))

    def test_dash_is_standard_input_and_output(self):
        """'-' is standard input or output; the report then goes to stderr.
        A file read whole gives true sizes on standard output, a stream with
        sizes never set gives placeholders; './-' is a file named '-'."""
        fmt = fmt_chunk(2)
        two = tone(40, 2, 8000)
        boosted = riff(fmt, chunk(b"data", scaled(two, 2.0)))
        true = riff(fmt, chunk(b"data", pcm(two)))
        unset = riff(fmt, b"data" + struct.pack("<I", 0xFFFFFFFF) + pcm(two), size=0xFFFFFFFF)
        placeholders = riff(fmt, b"data" + struct.pack("<I", 0xFFFFFFFF) + scaled(two, 2.0),
                            size=0xFFFFFFFF)
        self.write("true.wav", true)
        self.write("unset.wav", unset)
        self.write("-", true)
        out = self.path("out.wav")
        cases = [  # what, input, output, standard input, expected output or stdout
            ("stream in, file out", "-", out, unset, boosted),
            ("file in, stream out", self.path("unset.wav"), "-", None, boosted),
            ("stream in and out, sizes set", "-", "-", true, boosted),
            ("stream in and out, sizes never set", "-", "-", unset, placeholders),
            ("reading a file named '-'", "./-", out, None, boosted),
            ("writing a file named '-'", self.path("true.wav"), "./-", None, boosted),
        ]
        for what, source, target, feed, wanted in cases:
            with self.subTest(what):
                result = subprocess.run(
                    [sys.executable, DEMO, source, target, "--gain", "2", "--library", LIBRARY],
                    input=feed, stdin=None if feed is not None else subprocess.DEVNULL,
                    capture_output=True, timeout=120, cwd=self.dir.name)
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 0, stderr)
                if target == "-":
                    self.assertEqual(result.stdout, wanted)
                    self.assertIn("wrote standard output", stderr)  # the report
                else:
                    self.assertEqual(self.read(os.path.basename(target)), wanted)
                    self.assertIn(b"wrote " + target.encode(), result.stdout)
                label = "standard input" if source == "-" else source
                self.assertIn(f"{label}: 40 frames", stderr if target == "-"
                              else result.stdout.decode())
        # Unusable standard streams: one line each, nothing written.
        command = [sys.executable, DEMO, "-", "-", "--library", LIBRARY]
        for what, options, message in [
                ("standard input closed", {"preexec_fn": lambda: os.close(0)},
                 "standard input is not a 16-bit PCM WAV file (no RIFF WAVE header)"),
                ("standard output closed", {"input": true, "preexec_fn": lambda: os.close(1)},
                 "cannot write standard output: it is closed"),
                ("standard output is the input file", {"stdin": open(self.path("true.wav"))},
                 "standard output is the input file; name another output")]:
            with self.subTest(what):
                if what == "standard output is the input file":
                    with open(self.path("true.wav"), "ab") as same:
                        result = subprocess.run(command, stdout=same, stderr=subprocess.PIPE,
                                                timeout=120, **options)
                    options["stdin"].close()
                    self.assertEqual(self.read("true.wav"), true)
                else:
                    result = subprocess.run(command, capture_output=True, timeout=120, **options)
                    self.assertEqual(result.stdout, b"")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode().splitlines(), [f"boost_wav: {message}"])

    def test_older_python_is_named(self):
        """Under a Python older than 3.8 the demo says which one it needs, in
        one line, before anything that Python lacks. The version is made to
        look older for the run: only 3.11 and later are on the machine."""
        pretend = ("import runpy, sys; sys.version_info = (3, 7, 3, 'final', 0); "
                   f"sys.argv = [{DEMO!r}, 'in.wav', 'out.wav']; "
                   f"runpy.run_path({DEMO!r}, run_name='__main__')")
        result = subprocess.run([sys.executable, "-c", pretend], capture_output=True, text=True,
                                timeout=60, cwd=self.dir.name)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "boost_wav: needs Python 3.8 or later; this is Python 3.7\n")
        self.assertEqual(os.listdir(self.dir.name), [])
        # The check is reached only where the whole file parses: it keeps to
        # the oldest syntax that this Python can check for (3.4: no f-strings).
        with open(DEMO) as f:
            ast.parse(f.read(), DEMO, feature_version=(3, 4))

    def test_importable_as_a_module(self):
        """Importing the demo does nothing; main(argv) runs it and returns
        the status."""
        values = self.make_input(frames=100, channels=1)
        code = ("import importlib.util, sys\n"
                f"spec = importlib.util.spec_from_file_location('boost_wav', {DEMO!r})\n"
                "module = importlib.util.module_from_spec(spec)\n"
                "spec.loader.exec_module(module)\n"
                "print('imported', flush=True)\n"
                f"status = module.main([{self.path('in.wav')!r}, {self.path('out.wav')!r}, "
                f"'--gain', '3', '--library', {LIBRARY!r}])\n"
                f"print('status', status, module.main(['nothing.wav', 'out.wav']))\n")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                timeout=60, cwd=self.dir.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("imported\n"), result.stdout)
        self.assertTrue(result.stdout.endswith("status 0 1\n"), result.stdout)
        self.assertEqual(read_wav(self.path("out.wav"))[1], [expected_sample(s, 3.0) for s in values])

    def mount_case_insensitive(self, kind):
        """An image of a case-insensitive file system mounted through FUSE,
        where one file has different inode numbers under names that differ
        in case: exFAT on a loop device, or vfat straight from the image.
        Returns the mount point and a function that remounts it; skips,
        with the reason, where it cannot be made here."""
        tools = {"exfat": ["losetup", "mkfs.exfat", "mount.exfat-fuse", "fusermount"],
                 "vfat": ["mkfs.vfat", "fusefat", "fusermount"]}[kind]
        missing = [tool for tool in tools if shutil.which(tool) is None]
        if missing:
            self.skipTest(f"needs {', '.join(missing)} (exfatprogs, exfat-fuse, dosfstools, "
                          "fusefat, fuse3)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        if kind == "exfat" and os.geteuid() != 0:
            self.skipTest("a loop device needs root")
        image, mount = self.path(kind + ".img"), self.path(kind)
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        made = subprocess.run([tools[1] if kind == "exfat" else tools[0], image],
                              capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"cannot make the {kind} image: {made.stderr.strip()}")
        if kind == "exfat":
            loop = subprocess.run(["losetup", "--find", "--show", image], capture_output=True,
                                  text=True)
            if loop.returncode != 0:
                self.skipTest(f"no loop device: {loop.stderr.strip()}")
            device = loop.stdout.strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
            command = ["mount.exfat-fuse", device, mount]
        else:
            command = ["fusefat", "-o", "rw+", image, mount]
        os.mkdir(mount)

        def mount_it():
            mounted = subprocess.run(command, capture_output=True, text=True)
            if mounted.returncode != 0:
                self.skipTest(f"cannot mount {kind} through FUSE: {mounted.stderr.strip()}")

        def remount():
            subprocess.run(["fusermount", "-u", mount], check=True)
            mount_it()

        mount_it()
        self.addCleanup(subprocess.run, ["fusermount", "-u", mount], capture_output=True)
        return mount, remount

    def test_case_insensitive_folder_never_loses_the_input(self):
        """On a FUSE mount of exFAT or vfat, old.wav and OLD.WAV are one
        file with two inode numbers: never renamed over, and after a
        remount the input is whole and no temporary file is left."""
        for kind in ["exfat", "vfat"]:
            with self.subTest(kind):
                # fusefat loses a write that goes back into a small file's
                # first bytes (where the output's sizes are mended), so on
                # vfat only the refusals are tried.
                self.case_insensitive_run(*self.mount_case_insensitive(kind),
                                          writes=kind == "exfat")

    def case_insensitive_run(self, mount, remount, writes):
        values = tone(300, 2, 8000)
        lower, upper = os.path.join(mount, "old.wav"), os.path.join(mount, "OLD.WAV")
        original = riff(fmt_chunk(2), chunk(b"data", pcm(values)))
        with open(lower, "wb") as f:  # in one write, from the start
            f.write(original)
        if os.stat(lower).st_ino == os.stat(upper).st_ino:
            self.skipTest("this mount gives one inode number under both names")
        for source, target in [(lower, upper), (upper, lower),
                               (lower, os.path.join(mount, "Old.Wav"))]:
            with self.subTest(input=source, output=target):
                result = self.run_demo(source, target, "--gain", "2")
                self.assert_one_line(result, 1, f"{target} is the input file")
                self.assertEqual(os.listdir(mount), ["old.wav"])
        if writes:
            result = self.run_demo(lower, os.path.join(mount, "new.wav"), "--gain", "2")
            self.assertEqual(result.returncode, 0, result.stderr)
        remount()  # what the device itself holds
        self.assertEqual(sorted(os.listdir(mount)), ["new.wav", "old.wav"] if writes
                         else ["old.wav"])
        with open(lower, "rb") as f:
            self.assertEqual(f.read(), original)
        if writes:
            with open(os.path.join(mount, "new.wav"), "rb") as f:
                self.assertEqual(f.read(), riff(fmt_chunk(2), chunk(b"data", scaled(values, 2.0))))

    def test_library_found_beside_the_script(self):
        """A source tree's copy finds build/release, through a symbolic link
        to it and from any folder; it never looks in the current directory,
        and without a library the message says what to do."""
        self.make_input(frames=100, channels=1)
        for has_library in [True, False]:
            for through_link in [False, True]:
                with self.subTest(has_library=has_library, through_link=through_link):
                    base = tempfile.mkdtemp(dir=self.dir.name)
                    script = stage_demo(os.path.join(base, "clone"))
                    library = os.path.join(base, "clone", "build", "release", "libtovrin.so")
                    if has_library:
                        os.makedirs(os.path.dirname(library))
                        shutil.copy(LIBRARY, library)
                    else:  # one in the current directory must not count
                        shutil.copy(LIBRARY, os.path.join(base, "libtovrin.so"))
                    if through_link:  # as in ~/bin/boost_wav, another folder
                        os.mkdir(os.path.join(base, "bin"))
                        os.symlink(script, os.path.join(base, "bin", "boost_wav"))
                        script = os.path.join(base, "bin", "boost_wav")
                    result = self.run_demo(self.path("in.wav"), self.path("out.wav"),
                                           library=None, cwd=base, script=script)
                    if has_library:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertIn("wrote " + self.path("out.wav"), result.stdout)
                    else:
                        self.assert_one_line(result, 1, "no tovrin library at " + library)
                        self.assertIn("cmake --build --preset release", result.stderr)
                        self.assertIn("or pass --library PATH", result.stderr)

    def test_each_copy_finds_its_parts_and_says_what_fits(self):
        """The zip's copy (doc/examples/, marked by assemble.py) takes the
        declarations from python/ and the DLL for its word size from the
        zip's top; the wheel's (tovrin/_demo.py under python -m tovrin) the
        library inside the package. Each one's --help names that default,
        and a missing library gets the advice that fits it."""
        self.make_input(frames=100, channels=1)
        with open(DEMO) as f:
            demo = f.read()
        binding = os.path.join(ROOT, os.path.dirname(BINDING))
        base = tempfile.mkdtemp(dir=self.dir.name)
        zip_top, wheel_top = os.path.join(base, "zip"), os.path.join(base, "site")
        os.makedirs(os.path.join(zip_top, "doc", "examples"))
        with open(os.path.join(zip_top, "doc", "examples", "boost_wav.py"), "w") as f:
            f.write(demo.replace('\nINSTALLED_LIBRARY_DIR = None\n',
                                 '\nINSTALLED_LIBRARY_DIR = "../../../../bin"\n')
                        .replace('\nARCHIVE_LAYOUT = None\n', '\nARCHIVE_LAYOUT = "zip"\n'))
        shutil.copytree(binding, os.path.join(zip_top, "python", "tovrin"))
        shutil.copytree(binding, os.path.join(wheel_top, "tovrin"))
        shutil.copy(DEMO, os.path.join(wheel_top, "tovrin", "_demo.py"))
        zip_library = os.path.join(zip_top, "x64", "tovrin.dll")  # an ELF file here, loaded alike
        wheel_library = os.path.join(wheel_top, "tovrin", "libtovrin.so")
        zip_run = [os.path.join(zip_top, "doc", "examples", "boost_wav.py")]
        wheel_run = ["-m", "tovrin"]
        environment = dict(os.environ, PYTHONPATH=wheel_top)
        for what, command, library, default, advice in [
                ("zip", zip_run, zip_library,
                 "the zip's tovrin.dll for a 32-bit Python, x64/tovrin.dll for a 64-bit one",
                 "unpack the whole zip again"),
                ("wheel", wheel_run, wheel_library, "the one inside this tovrin package",
                 "the tovrin package lacks its library: reinstall the wheel")]:
            with self.subTest(what):
                def run(*args):
                    return subprocess.run([sys.executable, *command, *args], capture_output=True,
                                          text=True, timeout=120, cwd=base, env=environment)
                result = run("--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(default, " ".join(result.stdout.split()))
                self.assertNotIn("source or install tree", result.stdout)
                result = run(self.path("in.wav"), self.path("out.wav"))
                self.assert_one_line(result, 1, "no tovrin library at " + library)
                self.assertIn(advice, result.stderr)
                self.assertNotIn("cmake", result.stderr)
                os.makedirs(os.path.dirname(library), exist_ok=True)
                shutil.copy(LIBRARY, library)
                result = run(self.path("in.wav"), self.path("out.wav"), "--gain", "2")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("wrote " + self.path("out.wav"), result.stdout)

    @unittest.skipUnless(CMAKE, "TOVRIN_CMAKE names no cmake")
    def test_installed_copy_finds_any_library_folder(self):
        """The install rule writes the library's folder into the installed
        copy, whatever that folder is called; the tree may move after."""
        self.make_input(frames=100, channels=1)
        for libdir in ["lib", "lib64", "lib/x86_64-linux-gnu"]:
            with self.subTest(libdir=libdir):
                base = tempfile.mkdtemp(dir=self.dir.name)
                project = os.path.join(base, "project")
                os.mkdir(project)
                with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.16)\nproject(demo NONE)\n"
                            "include(GNUInstallDirs)\n"
                            f'set(PROJECT_SOURCE_DIR "{ROOT}")\n'
                            f'include("{ROOT}/cmake/TovrinDemoInstall.cmake")\n')
                build, prefix = os.path.join(base, "build"), os.path.join(base, "prefix")
                # Ninja, as every build here: a machine set up by
                # scripts/install-deps may have no make.
                for command in [[CMAKE, "-S", project, "-B", build, "-G", "Ninja",
                                 "-DCMAKE_INSTALL_LIBDIR=" + libdir],
                                [CMAKE, "--install", build, "--prefix", prefix]]:
                    made = subprocess.run(command, capture_output=True, text=True, timeout=120)
                    self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
                moved = os.path.join(base, "moved")
                os.rename(prefix, moved)
                examples = os.path.join(moved, "share", "doc", "demo", "examples")
                shutil.copytree(os.path.join(ROOT, os.path.dirname(BINDING)),
                                os.path.join(examples, os.pardir, "bindings", "python", "tovrin"))
                os.makedirs(os.path.join(moved, libdir), exist_ok=True)
                shutil.copy(LIBRARY, os.path.join(moved, libdir, "libtovrin.so"))
                script = os.path.join(examples, "boost_wav.py")
                self.assertTrue(os.access(script, os.X_OK))
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"), library=None,
                                       script=script, cwd=base)
                self.assertEqual(result.returncode, 0, result.stderr)
                os.remove(os.path.join(moved, libdir, "libtovrin.so"))
                result = self.run_demo(self.path("in.wav"), self.path("out.wav"), library=None,
                                       script=script, cwd=base)
                self.assert_one_line(result, 1, "no tovrin library at "
                                     + os.path.join(moved, libdir, "libtovrin.so"))


@unittest.skipUnless(INSTALLED_DEMO, "TOVRIN_INSTALLED_DEMO names no installed demo")
class InstalledDemo(unittest.TestCase):
    """The copy installed with the docs, run from the install tree with no
    --library and from another folder: it finds the installed library."""

    def test_runs_from_the_install_tree(self):
        with tempfile.TemporaryDirectory() as folder:
            values = tone(500, 2, 8000)
            write_wav(os.path.join(folder, "in.wav"), values, 2, 8000)
            result = subprocess.run([sys.executable, INSTALLED_DEMO, "in.wav", "out.wav",
                                     "--gain", "2"], cwd=folder, capture_output=True,
                                    text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(read_wav(os.path.join(folder, "out.wav"))[1],
                             [expected_sample(s, 2.0) for s in values])


if __name__ == "__main__":
    unittest.main()
