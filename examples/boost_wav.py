#!/usr/bin/env python3
"""Boosts a 16-bit PCM WAV file through tovrin, with this program playing
both the host and the audio engine.

The engine thread feeds the library's DSP callback one buffer at a time and
writes the result to a new WAV file; the main thread (the host) sets the gain,
polls the device status after every buffer and, when a failure has been
recorded, resets the status first and then reacts, so that a failure
reported while it reacts is seen at the next poll. With --fail-at the engine
thread calls the library's failure callback when playback reaches that
point, as an engine does when its output device fails.

The output is the input with its samples scaled: every chunk (the format
chunk, LIST/INFO metadata and the rest) is copied unchanged and in order.
Plain and WAVE_FORMAT_EXTENSIBLE 16-bit PCM are accepted. A data chunk of odd
size keeps its trailing byte; a file shorter than its header says is boosted
as far as it goes, with a warning, and the output's sizes tell the truth.

The output is written to a temporary file in its own folder and renamed
into place at the end, so it appears whole or not at all; a replaced file
keeps its permission bits. The program refuses to write to its input, to
anything but a regular file, and to an existing file that you could not open
for writing yourself (as cp would refuse it).

Exit status: 0 on success, 1 when a file or the library cannot be used, 2 for
a bad command line. Errors are one line on stderr. Needs Python 3.8 or later
and nothing beyond its standard library.
"""
import argparse
import ctypes
import errno
import functools
import math
import os
import signal
import stat
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The binding: the package of the source tree (python/ beside examples/) or
# of the install tree whose share/doc/tovrin/examples holds this script.
sys.path[:0] = [os.path.join(HERE, os.pardir, "python"),
                os.path.join(HERE, *[os.pardir] * 4, "lib", "python3", "dist-packages")]
import tovrin  # noqa: E402

PROGRAM = "boost_wav"
INT16_MAX = 32767
INT16_MIN = -32768
MAX_BUFFER_MS = 1000.0
MAX_BUFFER_BYTES = 16 << 20  # what one engine buffer may take for this file's format
COPY_BLOCK = 1 << 20
MAX_CHUNK_BEFORE_DATA = 64 << 20  # such chunks are held in memory until the data
WINDOWS = sys.platform == "win32"
# The tail of the sub-format GUID of WAVE_FORMAT_EXTENSIBLE; its first four
# bytes are the ordinary format code (1 for PCM).
GUID_TAIL = struct.pack("<HH", 0x0000, 0x0010) + bytes.fromhex("800000aa00389b71")
NUMERIC_OPTIONS = ("--gain", "--fail-at", "--buffer-ms")
FORMAT_NAMES = {2: "ADPCM", 6: "A-law", 7: "mu-law", 0x11: "IMA ADPCM", 0x50: "MPEG",
                0x55: "MPEG layer 3"}


class Failure(Exception):
    """A problem to report as one line and exit status 1."""


class Interrupted(BaseException):
    """A signal ended the run; raised in the main thread by its handler."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"{PROGRAM}: {message}\n")
        sys.exit(2)


def number(text, minimum=None, above=None, maximum=None):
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
    if maximum is not None and value > maximum:
        raise argparse.ArgumentTypeError(f"must be at most {maximum:g}: {text!r}")
    return value


def single(value):
    """The value as the library holds it: rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def gain(text):
    value = number(text)
    try:
        single(value)
    except OverflowError:
        raise argparse.ArgumentTypeError(
            f"beyond single precision (at most 3.4028235e+38 either way): {text!r}") from None
    return value


def parse_args(argv):
    parser = Parser(prog="boost_wav.py", description=__doc__.split("\n\n")[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("input", metavar="INPUT.wav")
    parser.add_argument("output", metavar="OUTPUT.wav")
    parser.add_argument("--gain", type=gain, default=1.0, metavar="G",
                        help="gain for every sample, applied in single precision (default 1.0)")
    parser.add_argument("--fail-at", type=lambda t: number(t, minimum=0.0), metavar="SECONDS",
                        help="report a device failure when playback reaches this point")
    parser.add_argument("--buffer-ms", type=lambda t: number(t, above=0.0, maximum=MAX_BUFFER_MS),
                        default=10.0, metavar="MS",
                        help=f"length of each engine buffer, more than 0 and at most "
                             f"{MAX_BUFFER_MS:g} (default 10)")
    parser.add_argument("--library", metavar="PATH",
                        help="the tovrin shared library (default: the one of the source or "
                             "install tree that holds this script)")
    # argparse takes "-1e3" or "-inf" after an option for another option:
    # join a numeric option and a value that starts with "-" into one word.
    words = []
    for word in argv:
        if words and words[-1] in NUMERIC_OPTIONS and word.startswith("-"):
            words[-1] += "=" + word
        else:
            words.append(word)
    return parser.parse_args(words)


# ---- Finding the library ---------------------------------------------------

def library_candidates():
    """Where the library lies relative to this script: a source tree's
    release build, or the install tree (or unpacked release archive) whose
    share/doc/tovrin/examples holds this script. Never the current directory."""
    names = [tovrin.LIBRARY_NAME] if WINDOWS else ["libtovrin.so", tovrin.LIBRARY_NAME]
    folders = [os.path.join(HERE, os.pardir, "build", "release")]
    parts = os.path.normcase(HERE).replace("\\", "/").split("/")
    if parts[-4:] == ["share", "doc", "tovrin", "examples"]:
        prefix = os.path.join(HERE, os.pardir, os.pardir, os.pardir, os.pardir)
        folders = [os.path.join(prefix, "bin")] if WINDOWS else [
            os.path.join(prefix, "lib"), os.path.join(prefix, "lib64")]
    return [os.path.normpath(os.path.join(folder, name)) for folder in folders for name in names]


def load_library(path):
    if path is None:
        candidates = library_candidates()
        path = next((c for c in candidates if os.path.isfile(c)), None)
        if path is None:
            raise Failure(f"no tovrin library at {' or '.join(candidates)}: build one with "
                          "'cmake --preset release && cmake --build --preset release' in the "
                          "source tree, or pass --library PATH")
    try:
        # A full path: Python 3.8 and later on Windows no longer search PATH.
        return tovrin.load(os.path.abspath(path))
    except OSError as error:
        raise Failure(f"cannot load the library {path}: {error}") from None
    except AttributeError as error:
        raise Failure(f"{path} is not the tovrin library: {error}") from None


# ---- Reading the input -----------------------------------------------------

def read_fully(file, size):
    """Up to `size` bytes; fewer only at the end of the file."""
    parts = []
    while size > 0:
        part = file.read(min(size, COPY_BLOCK))
        if not part:
            break
        parts.append(part)
        size -= len(part)
    return b"".join(parts)


def format_name(code, bits, valid_bits):
    if code == 1:
        if valid_bits not in (0, bits):
            return f"{valid_bits}-bit PCM in {bits}-bit containers"
        return f"{bits}-bit PCM"
    if code == 3:
        return f"{bits}-bit float"
    return FORMAT_NAMES.get(code, f"format 0x{code:04X}")


class Input:
    """A WAV file read as RIFF chunks: the chunks before the data chunk, then
    the data chunk's samples, then the chunks after it."""

    def __init__(self, path):
        self.path = path
        try:
            self.file = open(path, "rb")  # noqa: SIM115  (closed by close())
            self.stat = os.fstat(self.file.fileno())
        except OSError as error:
            raise Failure(f"cannot read {path}: {error.strerror or error}") from None
        self.warnings = []
        self.abandoned = False  # an engine that did not stop may still be reading
        self.before = []  # (id, body, pad byte) of each chunk before the data chunk
        try:
            self.read_header()
        except BaseException:
            self.file.close()
            raise

    def close(self):
        if not self.abandoned:
            self.file.close()

    def refuse(self, reason):
        raise Failure(f"{self.path} is not a 16-bit PCM WAV file ({reason})")

    def read(self, size):
        """Up to `size` bytes; fewer only at the end of the file."""
        try:
            return read_fully(self.file, size)
        except OSError as error:
            raise Failure(f"cannot read {self.path}: {error.strerror or error}") from None

    def read_header(self):
        head = self.read(12)
        if head[:4] == b"RIFX":
            self.refuse("it is a big-endian RIFX file")
        if head[:4] == b"RF64":
            self.refuse("it is an RF64 file")
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:] != b"WAVE":
            self.refuse("no RIFF WAVE header")
        fmt = None
        while True:
            chunk = self.read_chunk_header()
            if chunk is None:
                self.refuse("it has no data chunk")
            name, size = chunk
            if name == b"data":
                break
            if size > MAX_CHUNK_BEFORE_DATA:
                raise Failure(f"{self.path}: its {name.decode('latin-1')!r} chunk before the data "
                              f"is {size} bytes; this program takes at most "
                              f"{MAX_CHUNK_BEFORE_DATA >> 20} MiB there")
            body, pad = self.read_body(name, size)
            if name == b"fmt " and fmt is None:
                fmt = body
            self.before.append((name, body, pad))
        if fmt is None:
            self.refuse("no fmt chunk before its data chunk")
        self.check_format(fmt)
        self.data_size = size  # as the header says
        self.data_left = size

    def read_chunk_header(self):
        """The next chunk's (id, size), or None at the end of the file. Stray
        bytes too few for a chunk header are left out, with a warning."""
        head = self.read(8)
        if len(head) < 8:
            if head:
                self.warnings.append(f"{self.path} ends with {len(head)} stray byte(s) after its "
                                     "last chunk; they were left out")
            return None
        return head[:4], struct.unpack("<I", head[4:])[0]

    def read_body(self, name, size):
        """A chunk's body and its pad byte (empty for an even size)."""
        body = self.read(size)
        if len(body) < size:
            self.truncated(name, size, len(body))
        return body, self.read_pad(len(body))

    def read_pad(self, size):
        """The byte that follows a chunk of odd size (0 where it is missing)."""
        if size % 2 == 0:
            return b""
        return self.read(1) or b"\0"

    def truncated(self, name, declared, present):
        label = name.decode("latin-1")
        self.warnings.append(f"{self.path} is cut short: its {label!r} chunk has {present} of "
                             f"the {declared} bytes its header gives; kept what is there, with "
                             "the true size")

    def check_format(self, fmt):
        if len(fmt) < 16:
            self.refuse(f"its fmt chunk has only {len(fmt)} bytes")
        code, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt)
        valid_bits = bits
        if code == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real format is the sub-format
            if len(fmt) < 40:
                self.refuse(f"its extensible fmt chunk has only {len(fmt)} bytes")
            valid_bits, _, sub_format = struct.unpack_from("<HI16s", fmt, 18)
            if sub_format[4:] != GUID_TAIL:
                self.refuse("an unknown extensible sub-format")
            code = struct.unpack_from("<I", sub_format)[0]
        if (code, bits) != (1, 16) or valid_bits not in (0, 16):
            self.refuse(f"its samples are {format_name(code, bits, valid_bits)}")
        if channels == 0 or rate == 0 or align != 2 * channels:
            self.refuse(f"its fmt chunk gives {channels} channel(s) at {rate} Hz with "
                        f"{align}-byte frames")
        self.channels, self.rate, self.frame_bytes = channels, rate, align

    def read_samples(self, buffer):
        """Reads the next stretch of the data chunk into `buffer` (a
        bytearray); returns how many bytes, 0 at the end of the chunk."""
        want = min(len(buffer), self.data_left)
        view = memoryview(buffer)[:want]
        got = 0
        while got < want:
            count = self.file.readinto(view[got:])
            if not count:
                break
            got += count
        self.data_left -= got
        if got < want:
            self.truncated(b"data", self.data_size, self.data_size - self.data_left)
            self.data_left = 0
        return got

    def chunks_after(self):
        """(id, size as given) of each chunk after the data chunk."""
        while True:
            chunk = self.read_chunk_header()
            if chunk is None:
                return
            if chunk[0] == b"data":
                raise Failure(f"{self.path} has more than one data chunk; not boosted")
            yield chunk


# ---- Writing the output ----------------------------------------------------

def kind_of(mode):
    for test, kind in [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")]:
        if test(mode):
            return kind
    return "not a regular file"


class Output:
    """The output file, written to a temporary file in the output's own
    folder and renamed over the output at the end. On Linux the temporary
    file has no name until then (O_TMPFILE), so nothing is left behind
    whatever ends the run; elsewhere it is a hidden file, removed on any
    error and on every catchable signal that would end the program
    (BOOST_WAV_NAMED_TEMPORARY=1 in the environment makes Linux do the same,
    so that the tests exercise it)."""

    def __init__(self, path, source):
        self.path = path
        self.source = source
        self.target, self.existing = self.check_target()
        self.folder = os.path.dirname(self.target) or os.curdir
        self.name = None  # the temporary file's name, while it has one
        self.file = None
        self.abandoned = False

    def refuse(self, reason):
        raise Failure(f"cannot write {self.path}: {reason}")

    def check_target(self):
        """The file to replace (symbolic links followed, as cp does) and its
        status, or None when it does not exist yet."""
        path = self.path
        if not path or path.endswith(("/", os.sep)):
            self.refuse("not a file name")
        try:
            status = os.stat(path)
        except FileNotFoundError:
            if os.path.islink(path):
                self.refuse("it is a symbolic link to a file that does not exist")
            return path, None
        except OSError as error:
            self.refuse(error.strerror or str(error))
        if (status.st_dev, status.st_ino) == (self.source.st_dev, self.source.st_ino):
            raise Failure(f"{path} is the input file; name another output")
        if not stat.S_ISREG(status.st_mode):
            self.refuse(f"it is {kind_of(status.st_mode)}")
        target = os.path.realpath(path)
        # Replace only what the user could write anyway: ask the system for
        # write access, without truncating, so that its answer holds for root
        # as well (an immutable file, a read-only mount).
        flags = os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
        try:
            os.close(os.open(target, flags))
        except OSError as error:
            self.refuse(error.strerror or str(error))
        return target, status

    def create(self):
        mode = (stat.S_IMODE(self.existing.st_mode) if self.existing is not None
                else 0o666 & ~current_umask())
        fd = None
        unnamed = os.environ.get("BOOST_WAV_NAMED_TEMPORARY") != "1"  # the tests set it
        if unnamed and hasattr(os, "O_TMPFILE") and os.path.isdir("/proc/self/fd"):
            try:
                fd = os.open(self.folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o600)
            except OSError as error:
                if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                    self.refuse(f"cannot create a temporary file in {self.folder}: "
                                f"{error.strerror}")
        if fd is None:
            try:
                fd, self.name = tempfile.mkstemp(dir=self.folder, prefix=".boost_wav.",
                                                 suffix=".tmp")
            except OSError as error:
                self.refuse(f"cannot create a temporary file in {self.folder}: "
                            f"{error.strerror or error}")
        self.file = os.fdopen(fd, "wb")
        self.mode = mode

    def write(self, data):
        try:
            self.file.write(data)
        except OSError as error:
            self.refuse(error.strerror or str(error))

    def commit(self, state):
        """Gives the temporary file its permission bits and renames it over
        the output. Signals that arrive meanwhile wait until it is done."""
        self.file.flush()
        fd = self.file.fileno()
        os.fsync(fd)
        if self.existing is not None and hasattr(os, "fchown"):
            try:  # keep the owner too, where we may
                os.fchown(fd, self.existing.st_uid, self.existing.st_gid)
            except OSError:
                pass
        if hasattr(os, "fchmod"):
            os.fchmod(fd, self.mode)
        state.committing = True
        try:
            self.check_target()  # still a file we may replace?
            if self.name is None:
                self.name = link_unnamed(fd, self.folder)
            if not hasattr(os, "fchmod"):
                os.chmod(self.name, self.mode)
            os.replace(self.name, self.target)
            self.name = None
            state.written = True
        except BaseException:
            state.committing = False  # not written: a signal may end the run again
            raise
        finally:
            self.discard()

    def discard(self):
        # A file object that an engine which did not stop may still use is
        # left open (closing it would wait for that engine); the name goes.
        if self.file is not None and not self.abandoned:
            try:
                self.file.close()
            except OSError:
                pass
            self.file = None
        if self.name is not None:
            try:
                os.unlink(self.name)
            except OSError:
                pass
            self.name = None


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


def link_unnamed(fd, folder):
    """Gives an O_TMPFILE file a hidden name in its folder, for the rename."""
    folder_fd = os.open(folder, os.O_RDONLY)
    try:
        for attempt in range(100):
            name = f".boost_wav.{os.getpid()}.{attempt}.{os.urandom(4).hex()}.tmp"
            try:
                os.link(f"/proc/self/fd/{fd}", name, src_dir_fd=folder_fd,
                        dst_dir_fd=folder_fd, follow_symlinks=True)
                return os.path.join(folder, name)
            except FileExistsError:
                continue
        raise FileExistsError(errno.EEXIST, "no free temporary name", folder)
    finally:
        os.close(folder_fd)


# ---- Playing -----------------------------------------------------------------

# Measuring the samples with bytes operations, which run in C, instead of a
# loop over the samples in Python. A sample's key (its value plus 32768)
# orders as the value does; the high byte of the key is the sample's high
# byte with the sign bit flipped, and its low byte is the sample's own.
FLIP_SIGN = bytes(b ^ 0x80 for b in range(256))
INVERT = bytes(255 - b for b in range(256))
BELOW = [bytes(range(t)) for t in range(257)]  # delete tables: the bytes below t
MEASURE_BYTES = 1 << 20  # input measured in batches of about this much


@functools.lru_cache(maxsize=None)
def where(value, equal=True):
    """A translate table: 0xFF for the bytes equal (or unequal) to value, else 0."""
    return bytes(255 if (b == value) == equal else 0 for b in range(256))


def combined(a, b, operation):
    """Two byte strings of one length combined byte by byte (and, or)."""
    value = operation(int.from_bytes(a, "little"), int.from_bytes(b, "little"))
    return value.to_bytes(len(a), "little")


def highest(data):
    """The largest byte in non-empty data, bit by bit from the top; each
    step keeps only the bytes that can still be the largest."""
    found = 0
    for bit in (128, 64, 32, 16, 8, 4, 2, 1):
        kept = data.translate(None, BELOW[found + bit])
        if kept:
            data, found = kept, found + bit
    return found


def lowest(data):
    return 255 - highest(data.translate(INVERT))


class Levels:
    """The lowest and highest input sample, and how many input samples lie
    at or beyond two thresholds, over 16-bit little-endian data given in
    pieces of even length."""

    def __init__(self, at_least, at_most):
        self.keys = (at_least + 32768, at_most + 32768)
        self.lowest = None
        self.highest = None
        self.beyond = 0
        self.pending = []
        self.pending_bytes = 0

    def add(self, data):
        self.pending.append(data)
        self.pending_bytes += len(data)
        if self.pending_bytes >= MEASURE_BYTES:
            self.flush()

    def flush(self):
        data = b"".join(self.pending)
        self.pending, self.pending_bytes = [], 0
        if not data:
            return
        low, high = data[0::2], data[1::2].translate(FLIP_SIGN)
        top = highest(high)
        top = top * 256 + highest(combined(low, high.translate(where(top)), int.__and__))
        bottom = lowest(high)
        bottom = bottom * 256 + lowest(
            combined(low, high.translate(where(bottom, equal=False)), int.__or__))
        self.highest = top if self.highest is None else max(self.highest, top)
        self.lowest = bottom if self.lowest is None else min(self.lowest, bottom)
        at_least, at_most = self.keys
        high_enough, above_low = counts_at_least(data, (at_least, at_most + 1))
        self.beyond += high_enough + len(high) - above_low

    def extremes(self):
        """(lowest, highest) sample, or None for no samples."""
        self.flush()
        if self.lowest is None:
            return None
        return self.lowest - 32768, self.highest - 32768


# Counting the samples at or above a key with big-integer arithmetic: the
# samples, as one integer, split into even and odd ones, each in a 32-bit
# slot; adding 65536 - key to every slot carries into bit 16 exactly where
# the sample's key is at least `key`. The same operations run whatever the
# key, so the count costs the same for every gain.
@functools.lru_cache(maxsize=8)
def slot_masks(slots):
    """(lane, carry, sign): every slot's low 16 bits, every slot's bit 16,
    and every 16-bit sample's sign bit (for the key), for `slots` slots."""
    lane = int.from_bytes(b"\xff\xff\0\0" * slots, "little")
    carry = int.from_bytes(b"\0\0\x01\0" * slots, "little")
    sign = int.from_bytes(b"\0\x80" * (2 * slots), "little")
    return lane, carry, sign


@functools.lru_cache(maxsize=8)
def slot_addend(key, slots):
    return int.from_bytes(struct.pack("<I", 65536 - key) * slots, "little")


def count_ones(value):
    if hasattr(int, "bit_count"):  # Python 3.10 and later
        return value.bit_count()
    return bin(value).count("1")


def counts_at_least(data, keys):
    """How many 16-bit samples of the data have at least each key (0 to 65536)."""
    samples = len(data) // 2
    slots = (samples + 1) // 2
    lane, carry, sign = slot_masks(slots)
    if samples % 2:
        sign >>= 16  # one sample fewer than slots hold
    values = int.from_bytes(data, "little") ^ sign
    halves = (values & lane, (values >> 16) & lane)
    counts = []
    for key in keys:
        addend = slot_addend(key, slots)
        even, odd = ((half + addend) & carry for half in halves)
        found = count_ones(even | odd << 1)  # the odd samples' carries in bit 17
        counts.append(min(found, samples))  # an odd count has one empty slot, key 0
    return counts


def scale(sample, applied):
    """The library's arithmetic for one sample: the exact product,
    truncated toward zero and saturated (the gain is finite here)."""
    return max(INT16_MIN, min(INT16_MAX, math.trunc(sample * applied)))


def saturation_thresholds(applied):
    """(a, b): the samples whose exact product leaves the 16-bit range are
    those at least a and those at most b. The product is monotonic in the
    sample, so each side is one range, found by bisection once per run."""
    def saturates(sample):
        product = sample * applied  # exact: 16 x 24 significant bits fit a double
        return product >= INT16_MAX + 1 or product <= INT16_MIN - 1

    def first(predicate, low, high):
        """The least n in [low, high] where the rising predicate holds, else high + 1."""
        high += 1
        while low < high:
            middle = (low + high) // 2
            if predicate(middle):
                high = middle
            else:
                low = middle + 1
        return low

    at_least = first(saturates, 1, INT16_MAX)
    at_most = -first(lambda n: saturates(-n), 1, -INT16_MIN)
    return at_least, at_most


def dbfs(level):
    return 20 * math.log10(level / 32768) if level else -math.inf


class Engine(threading.Thread):
    """Plays the input through the DSP callback into the output, one buffer
    per host poll, so that the host sees a failure at its first poll after
    the engine reported it (a real engine runs on the device's clock)."""

    def __init__(self, source, output, boost, device_failed, frames_per_buffer, fail_frame,
                 applied):
        super().__init__(name="engine", daemon=True)
        self.source = source
        self.output = output
        self.boost = boost
        self.device_failed = device_failed
        self.fail_frame = fail_frame
        self.frame_bytes = source.frame_bytes
        self.buffer = bytearray(frames_per_buffer * self.frame_bytes)
        self.address = ctypes.addressof((ctypes.c_char * len(self.buffer)).from_buffer(self.buffer))
        self.applied = applied
        self.levels = Levels(*saturation_thresholds(applied))
        self.bytes = 0  # bytes played
        self.failed_at = None  # frame at which the failure callback ran
        self.error = None
        self.done = False
        self.stopping = False
        # Two locks used as binary semaphores: the host releases may_play,
        # the engine plays one buffer and releases played.
        self.may_play = threading.Lock()
        self.played = threading.Lock()
        self.may_play.acquire()
        self.played.acquire()

    def peaks(self):
        """The peak level before and after, and how many samples saturated.
        The arithmetic is monotonic in the sample (rising for a positive
        gain, falling for a negative one), so the output's extremes are those
        of the input's extremes, scaled."""
        extremes = self.levels.extremes()
        if extremes is None:
            return 0, 0, 0
        lowest, highest = extremes
        after = [scale(lowest, self.applied), scale(highest, self.applied)]
        return (max(-lowest, highest), max(-min(after), max(after)), self.levels.beyond)

    @property
    def position(self):
        return self.bytes // self.frame_bytes

    def run(self):
        try:
            while True:
                self.may_play.acquire()
                if self.stopping or not self.play_one():
                    break
                self.played.release()
        except Exception as error:  # reported by the host thread
            self.error = error
        self.done = True
        try:
            self.played.release()
        except RuntimeError:  # the host stopped waiting: it was interrupted
            pass

    def play_one(self):
        if self.failed_at is None and self.position >= self.fail_frame:
            self.failed_at = self.position
            self.device_failed(0, 0, 0, None)
        length = self.source.read_samples(self.buffer)
        if not length:
            return False
        view = memoryview(self.buffer)
        self.levels.add(bytes(view[:length & ~1]))  # the whole samples, before scaling
        self.boost(0, 0, self.address, length, None)
        self.output.write(view[:length])
        self.bytes += length
        return True

    def stop(self):
        """Ends playback and waits until the engine no longer calls the
        callbacks. False if it did not stop (stuck reading a slow input)."""
        self.stopping = True
        try:
            self.may_play.release()
        except RuntimeError:  # already released: the engine will see `stopping`
            pass
        self.join(timeout=1)
        return not self.is_alive()


class Progress:
    """A one-line progress bar, only when stdout is a terminal."""

    def __init__(self, total):
        self.total = max(total, 1)
        self.shown = sys.stdout.isatty()
        self.last = 0.0

    def update(self, position):
        now = time.monotonic()
        if not self.shown or now - self.last < 0.1:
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


def applied_gain(typed, applied):
    """The gain as applied, with enough digits to show where single
    precision changed the value typed."""
    if applied == typed:
        return f"{applied:.9g}"
    for digits in range(8, 18):
        text = f"{applied:.{digits}g}"
        if float(text) != typed:
            break
    return f"{text} (the nearest single-precision value to {typed:.9g})"


# ---- Signals -----------------------------------------------------------------

class SignalState:
    committing = False  # renaming the finished output, or done: let a signal wait
    pending = None  # a signal that arrived meanwhile, acted on at the end
    written = False  # the output is in place
    caught = None  # the signal that is ending the run


def terminating_signals():
    """Every signal that ends the program by default and that a program may
    catch, except the four that report a fault in the program itself (a
    handler that returns would run into the fault again) and SIGPIPE (Python
    ignores it; a closed pipe is an error on the write instead)."""
    if WINDOWS:
        names = ["SIGINT", "SIGTERM", "SIGBREAK", "SIGABRT"]
        return [getattr(signal, n) for n in names if hasattr(signal, n)]
    keep = {"SIGKILL", "SIGSTOP", "SIGCHLD", "SIGCONT", "SIGTSTP", "SIGTTIN", "SIGTTOU",
            "SIGURG", "SIGWINCH", "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGPIPE"}
    kept = {getattr(signal, n) for n in keep if hasattr(signal, n)}
    return [s for s in signal.valid_signals() if s not in kept]


def catch_signals(state):
    def handler(signum, frame):
        if state.caught is not None:
            return
        if state.committing:
            state.pending = signum
            return
        state.caught = signum
        raise Interrupted(signum)

    for signum in terminating_signals():
        try:
            signal.signal(signum, handler)
        except (OSError, ValueError, RuntimeError):
            pass


def start_without_signals(thread):
    """Starts the thread with the caught signals blocked in it, so that they
    reach the main thread, whose handler ends the run; one that reached the
    engine thread would leave the main thread waiting."""
    if not hasattr(signal, "pthread_sigmask"):
        thread.start()
        return
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, terminating_signals())
    try:
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def die_by(signum):
    """Ends the program by the signal that interrupted it, as if uncaught."""
    sys.stdout.flush()
    if WINDOWS:
        os._exit(128 + signum)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)


# ---- The host ----------------------------------------------------------------

def play(args, state, source, output, lib):
    rate, channels = source.rate, source.channels
    frames_per_buffer = max(1, round(rate * args.buffer_ms / 1000))
    if frames_per_buffer * source.frame_bytes > MAX_BUFFER_BYTES:
        raise Failure(f"{args.input}: a {args.buffer_ms:g} ms buffer of {channels} channel(s) at "
                      f"{rate} Hz exceeds {MAX_BUFFER_BYTES >> 20} MiB; give a smaller "
                      "--buffer-ms")
    fail_frame = math.inf
    if args.fail_at is not None and math.isfinite(args.fail_at * rate):
        fail_frame = math.ceil(args.fail_at * rate)
    applied = single(args.gain)

    output.create()
    # Copy the chunks before the data chunk, then a data chunk header whose
    # size is mended at the end if the file was cut short.
    output.write(b"RIFF\0\0\0\0WAVE")
    for name, body, pad in source.before:
        output.write(name + struct.pack("<I", len(body)) + body + pad)
    data_at = output.file.tell()
    output.write(b"data" + struct.pack("<I", source.data_size))

    # Take the callbacks a host would register with the engine: one for this
    # channel count, and the failure notification. Set up the failure record
    # before the engine may call it.
    boost = tovrin.DspProc(lib.tovrin_DSP_getProcAddress_boost(channels))
    device_failed = tovrin.SyncProc(lib.tovrin_DSP_getProcAddress_deviceFail())
    engine = Engine(source, output, boost, device_failed, frames_per_buffer, fail_frame, applied)
    lib.tovrin_init()
    lib.tovrin_DSP_setVolume(args.gain)
    progress = Progress(source.data_size // source.frame_bytes)
    noticed = 0
    stopped = False
    try:
        start_without_signals(engine)
        while True:
            engine.may_play.release()
            engine.played.acquire()
            if lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED:
                # Reset first, then react: a failure reported while the host
                # reacts stays recorded for the next poll instead of being
                # wiped by a reset that comes after it.
                lib.tovrin_resetDeviceStatus()
                noticed += 1
                progress.clear()
                print(f"device failure reported at {engine.failed_at / rate:.3f} s, "
                      f"noticed at the next poll ({engine.position / rate:.3f} s); "
                      "status reset")
            progress.update(engine.position)
            if engine.done:
                break
        engine.join()
        stopped = True
    finally:
        progress.clear()
        if not stopped:
            stopped = engine.stop()
        # The engine no longer calls the callbacks: tear down. One that is
        # stuck (reading a FIFO that stays silent) is left to die with the
        # program, and its files stay open.
        if stopped:
            lib.tovrin_free()
        else:
            source.abandoned = output.abandoned = True
    if isinstance(engine.error, Failure):
        raise engine.error
    if engine.error is not None:
        if isinstance(engine.error, OSError):
            raise Failure(f"cannot read {args.input}: {engine.error.strerror or engine.error}")
        raise Failure(f"playback failed: {engine.error}")

    data_size = engine.bytes
    output.write(source.read_pad(data_size))
    for name, size in source.chunks_after():
        # Copy the chunk's body in blocks, then mend its size if it was cut short.
        at = output.file.tell()
        output.write(name + struct.pack("<I", size))
        copied = 0
        while copied < size:
            want = min(size - copied, COPY_BLOCK)
            block = source.read(want)
            output.write(block)
            copied += len(block)
            if len(block) < want:
                break
        if copied < size:
            source.truncated(name, size, copied)
            output.file.seek(at + 4)
            output.write(struct.pack("<I", copied))
            output.file.seek(0, os.SEEK_END)
        output.write(source.read_pad(copied))
    end = output.file.tell()
    if end - 8 > 0xFFFFFFFF:
        raise Failure(f"cannot write {args.output}: it would exceed the 4 GiB that a WAV file "
                      "can hold")
    output.file.seek(4)
    output.write(struct.pack("<I", end - 8))
    if data_size != source.data_size:
        output.file.seek(data_at + 4)
        output.write(struct.pack("<I", data_size))
    output.commit(state)

    for warning in source.warnings:
        sys.stderr.write(f"{PROGRAM}: warning: {warning}\n")
    frames = engine.position
    seconds = frames / rate
    print(f"{args.input}: {frames} frames ({seconds:.3f} s), {channels} channel(s), "
          f"{rate} Hz, gain {applied_gain(args.gain, applied)}, {frames_per_buffer}-frame buffers")
    peak_in, peak_out, saturated = engine.peaks()
    print(f"peak before: {peak_in:5d} ({dbfs(peak_in):6.1f} dBFS)")
    print(f"peak after:  {peak_out:5d} ({dbfs(peak_out):6.1f} dBFS)")
    print(f"saturated:   {saturated} of {data_size // 2} samples")
    if args.fail_at is not None and engine.failed_at is None:
        print(f"no failure was reported: --fail-at {args.fail_at:g} is past the end "
              f"({seconds:.3f} s)")
    print(f"wrote {args.output}")
    return noticed


def boost_file(args, state):
    source = Input(args.input)
    try:
        output = Output(args.output, source.stat)
        lib = load_library(args.library)
        try:
            play(args, state, source, output, lib)
        except BrokenPipeError:
            raise  # stdout, not the output: reported by main()
        except OSError as error:
            raise Failure(f"cannot write {args.output}: {error.strerror or error}") from None
        finally:
            output.discard()
    finally:
        source.close()


def main(argv=None):
    # Names that are not valid in the terminal's encoding print escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    args = parse_args(sys.argv[1:] if argv is None else argv)
    state = SignalState()
    catch_signals(state)
    try:
        boost_file(args, state)
    except Failure as error:
        sys.stderr.write(f"{PROGRAM}: {error}\n")
        return 1
    except Interrupted as interrupted:
        name = signal.strsignal(interrupted.signum) or f"signal {interrupted.signum}"
        sys.stderr.write(f"{PROGRAM}: interrupted ({name}); no output written\n")
        die_by(interrupted.signum)
    except BrokenPipeError:
        # stdout was closed; the output is whole if it was written at all.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        done = f"wrote {args.output}" if state.written else "no output written"
        sys.stderr.write(f"{PROGRAM}: standard output closed; {done}\n")
        return 1
    except OSError as error:
        sys.stderr.write(f"{PROGRAM}: {error.filename or args.output}: "
                         f"{error.strerror or error}\n")
        return 1
    except Exception as error:  # a fault of this program: still one line, no output
        sys.stderr.write(f"{PROGRAM}: internal error: {type(error).__name__}: {error}\n")
        return 1
    finally:
        if state.pending is not None:  # arrived while the output was renamed
            die_by(state.pending)
    return 0


if __name__ == "__main__":
    sys.exit(main())
