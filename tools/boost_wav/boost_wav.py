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
chunk, LIST/INFO metadata and the rest) is copied unchanged and in order, and
whatever follows the RIFF chunk (an ID3v1 tag, a chunk appended without
mending the RIFF size, junk) is copied byte for byte: chunks are read within
the RIFF size only. Plain and WAVE_FORMAT_EXTENSIBLE 16-bit PCM are accepted.
A data chunk of odd size keeps its trailing byte; a file shorter than its
header says is boosted as far as it goes, with a warning, and the output's
sizes tell the truth; a chunk that runs past the RIFF chunk's end while the
file goes on is refused. A RIFF or data size that was never set (0; or
0xFFFFFFFF or just under 0x7FFFF000, where the file does not hold that much:
a stream or an unfinished recording) means the audio runs to the end of the
file.

"-" is standard input or standard output (then the report goes to stderr). A
file named "-" is ./-. The report is never the work: a standard output that
is full or closed does not stop the boost.

The output is written to a temporary file in its own folder and renamed
into place at the end, so it appears whole or not at all; a replaced file
keeps its permission bits. The program refuses to write to its input, to
anything but a regular file, to an existing file that you could not open
for writing yourself (as cp would refuse it), and to one that a rename
would change otherwise: one with other hard links, or another owner.

Exit status: 0 on success, 1 when a file or the library cannot be used, 2 for
a bad command line. Errors are one line on stderr. Needs Python 3.8 or later
and nothing beyond its standard library.
"""
import sys

if sys.version_info < (3, 8):
    # Before anything that an older Python lacks; the rest of this file is
    # not reached there.
    sys.stderr.write("boost_wav: needs Python 3.8 or later; this is Python %d.%d\n"
                     % tuple(sys.version_info[:2]))
    if __name__ == "__main__":
        sys.exit(2)
    raise ImportError("boost_wav needs Python 3.8 or later")

import argparse  # noqa: E402
import ctypes  # noqa: E402
import errno  # noqa: E402
import functools  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import signal  # noqa: E402
import stat  # noqa: E402
import struct  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import unicodedata  # noqa: E402

# This file's own folder, symbolic links resolved, so that a link to it
# elsewhere (~/bin/boost_wav) still finds what lies beside it.
HERE = os.path.dirname(os.path.realpath(__file__))
# The installed copy gets the library's folder, relative to HERE, written here
# at install time; the source tree's copy keeps None. (The wheel's copy,
# tovrin/_demo.py, gets its own folder from python -m tovrin.)
INSTALLED_LIBRARY_DIR = None
# The release zip's copy gets "zip" here (packaging/archive/assemble.py): it
# lies in doc/examples/, the 32-bit DLL two folders up, the 64-bit one in x64/
# there, the declarations in python/ there.
ARCHIVE_LAYOUT = None
tovrin = None  # the binding, imported by import_binding()

# The names in messages and in the usage line; python -m tovrin gives both its own.
PROGRAM = "boost_wav"
USAGE = "boost_wav.py"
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
FORMAT_NAMES = {2: "Microsoft ADPCM", 6: "A-law", 7: "\u00b5-law", 0x11: "IMA ADPCM",
                0x31: "GSM 6.10", 0x50: "MPEG", 0x55: "MPEG layer 3"}
PLACEHOLDER = 0xFFFFFFFF  # the size a stream writes when it cannot know it
# Sizes that tell that the writer never set them: 0, 0xFFFFFFFF, and the
# range just under 0x7FFFF000 that some streaming writers give (their most,
# less the header's bytes).
SOX_PLACEHOLDER_HIGH = 0x7FFFF000
SOX_PLACEHOLDER_LOW = SOX_PLACEHOLDER_HIGH - 0x1000

class Failure(Exception):
    """A problem to report as one line and exit status 1."""


class Interrupted(BaseException):
    """A signal ended the run; raised in the main thread by its handler."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Parser(argparse.ArgumentParser):
    def error(self, message):
        say("{}: {}".format(PROGRAM, message))
        sys.exit(2)


def number(text, minimum=None, above=None, maximum=None):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: {!r}".format(text))
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError("not a finite number: {!r}".format(text))
    if minimum is not None and value < minimum:
        raise argparse.ArgumentTypeError("must be at least {:g}: {!r}".format(minimum, text))
    if above is not None and value <= above:
        raise argparse.ArgumentTypeError("must be more than {:g}: {!r}".format(above, text))
    if maximum is not None and value > maximum:
        raise argparse.ArgumentTypeError("must be at most {:g}: {!r}".format(maximum, text))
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
            "beyond single precision (at most 3.4028235e+38 either way): {!r}".format(text))
    return value


def parse_args(argv):
    parser = Parser(prog=USAGE, description=__doc__.split("\n\n")[0],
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
                        help="length of each engine buffer, more than 0 and at most "
                             "{:g} (default 10)".format(MAX_BUFFER_MS))
    parser.add_argument("--library", metavar="PATH",
                        help="the tovrin shared library (default: {})".format(default_library()))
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

def import_binding():
    """The binding: an installed tovrin package first, else the one that
    lies where this copy's tree keeps it (bindings/python/ of the source
    tree or of the installed documentation, python/ of the zip)."""
    global tovrin
    if tovrin is not None:
        return tovrin
    try:
        import tovrin as binding
    except ImportError:
        folder = os.path.normpath(os.path.join(HERE, {
            "zip": os.path.join(os.pardir, os.pardir, "python"),
            "installed": os.path.join(os.pardir, "bindings", "python"),
        }.get(where_it_runs(), os.path.join(os.pardir, os.pardir, "bindings", "python"))))
        if not os.path.isfile(os.path.join(folder, "tovrin", "__init__.py")):
            raise Failure("cannot find the tovrin Python binding: neither an installed "
                          "tovrin package nor {}".format(os.path.join(folder, "tovrin")))
        sys.path.insert(0, folder)
        import tovrin as binding
    tovrin = binding
    return binding


def where_it_runs():
    """Which copy this is: "wheel" (tovrin/_demo.py, run by python -m
    tovrin), "zip" (the Windows release zip's), "installed" (an install
    tree's or a tarball's) or "source" (tools/boost_wav/ of the source tree)."""
    if __name__ == "tovrin._demo":
        return "wheel"
    if ARCHIVE_LAYOUT == "zip":
        return "zip"
    return "source" if INSTALLED_LIBRARY_DIR is None else "installed"


def default_library():
    """What --help says of the library taken without --library."""
    return {"wheel": "the one inside this tovrin package",
            "zip": "the zip's tovrin.dll for a 32-bit Python, x64/tovrin.dll for a 64-bit one",
            "installed": "the one installed with this script ({})".format(
                os.path.normpath(os.path.join(HERE, INSTALLED_LIBRARY_DIR or os.curdir))),
            "source": "build/release of the source tree that holds this script"}[where_it_runs()]


def library_candidates():
    """Where the library lies relative to this script: the folder written
    into the installed copy at install time (the install tree's or release
    archive's library folder, whatever its name), the zip's DLL for this
    Python's word size, else a source tree's release build. Never the
    current directory."""
    names = [tovrin.LIBRARY_NAME] if WINDOWS else ["libtovrin.so", tovrin.LIBRARY_NAME]
    place = where_it_runs()
    if place == "zip":
        folder = os.path.join(HERE, os.pardir, os.pardir)
        if struct.calcsize("P") == 8:
            folder = os.path.join(folder, "x64")
        names = ["tovrin.dll"]
    elif INSTALLED_LIBRARY_DIR is not None:
        folder = os.path.join(HERE, INSTALLED_LIBRARY_DIR)
    else:
        folder = os.path.join(HERE, os.pardir, os.pardir, "build", "release")
    return [os.path.normpath(os.path.join(folder, name)) for name in names]


def no_library_advice():
    """What to do when no library lies where this copy looks, as fits it."""
    return {"wheel": "the tovrin package lacks its library: reinstall the wheel "
                     "(pip install --force-reinstall), or pass --library PATH",
            "zip": "unpack the whole zip again (the demo looks two folders up from "
                   "doc/examples/), or pass --library PATH",
            "installed": "the library installed with this script is missing: install or "
                         "unpack tovrin again, or pass --library PATH",
            "source": "build one with 'cmake --preset release && cmake --build --preset "
                      "release' in the source tree, or pass --library PATH"}[where_it_runs()]


def load_library(path):
    """The library at `path`, else where this copy looks; one line on why
    not (the binding tells what the file is built for)."""
    try:
        return tovrin.open_library(path, library_candidates(), no_library_advice())
    except tovrin.LoadError as error:
        raise Failure(str(error))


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
            return "{}-bit PCM in {}-bit containers".format(valid_bits, bits)
        return "{}-bit PCM".format(bits)
    if code == 3:
        return "{}-bit float".format(bits)
    if code in FORMAT_NAMES:
        return "{} (format 0x{:04X})".format(FORMAT_NAMES[code], code)
    return "format 0x{:04X}".format(code)


def is_placeholder(size):
    """A RIFF or data size that its writer never set: 0 or a streaming
    writer's stand-in."""
    return size in (0, PLACEHOLDER) or SOX_PLACEHOLDER_LOW <= size <= SOX_PLACEHOLDER_HIGH


def is_chunk_id(name):
    """Four printable ASCII characters, as every chunk id is."""
    return len(name) == 4 and all(0x20 <= b < 0x7F for b in name)


class Input:
    """A WAV file read as RIFF chunks: the chunks before the data chunk, then
    the data chunk's samples, then the chunks after it. "-" is standard
    input, read as a stream."""

    def __init__(self, path):
        self.path = path
        self.label = "standard input" if path == "-" else path
        try:
            if path == "-":  # a copy of the descriptor: closing it leaves stdin alone
                self.file = os.fdopen(os.dup(0), "rb")
            else:
                self.file = open(path, "rb")  # noqa: SIM115  (closed by close())
            self.stat = os.fstat(self.file.fileno())
        except OSError as error:
            raise Failure("cannot read {}: {}".format(self.label, error.strerror or error))
        self.seekable = stat.S_ISREG(self.stat.st_mode)
        self.pushed = b""  # bytes read ahead to look at, read again first
        self.offset = 0  # bytes of the input taken so far (those pushed back not counted)
        self.riff_end = None  # where the RIFF chunk ends; None where its size was never set
        self.stray = b""  # bytes at the RIFF chunk's end too few for a chunk header
        self.cut_short = False
        self.warnings = []
        self.unset = []  # the sizes ("RIFF", "data") that the input's writer never set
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
        raise Failure("{} is not a 16-bit PCM WAV file ({})".format(self.label, reason))

    def read(self, size):
        """Up to `size` bytes; fewer only at the end of the file."""
        pushed, self.pushed = self.pushed[:size], self.pushed[size:]
        try:
            data = pushed + read_fully(self.file, size - len(pushed))
        except OSError as error:
            raise Failure("cannot read {}: {}".format(self.label, error.strerror or error))
        self.offset += len(data)
        return data

    def peek(self, size):
        data = self.read(size)
        self.pushed = data + self.pushed
        self.offset -= len(data)
        return data

    def holds(self, end):
        """Whether the input is known to reach `end` bytes: only a regular
        file can tell before it is read."""
        return self.seekable and self.stat.st_size >= end

    def left_in_riff(self):
        return math.inf if self.riff_end is None else self.riff_end - self.offset

    def past_riff(self, name, declared, present):
        """A chunk that the RIFF chunk's end cut after `present` of its
        `declared` bytes: cut short where the file ends there too; refused
        where the file goes on, as nothing tells which size is true."""
        if self.peek(1):
            raise Failure("{}: its {!r} chunk of {} bytes runs past the end of the RIFF chunk "
                          "(RIFF size {}) and the file goes on after it; the sizes disagree, "
                          "not boosted".format(self.label, name.decode("latin-1"), declared,
                                               self.riff_end - 8))
        self.truncated(name, declared, present)

    def after_riff(self):
        """What follows the RIFF chunk, in blocks, as it is."""
        while True:
            block = self.read(COPY_BLOCK)
            if not block:
                return
            yield block

    def read_header(self):
        head = self.read(12)
        if head[:4] == b"RIFX":
            self.refuse("it is a big-endian RIFX file")
        if head[:4] == b"RF64":
            self.refuse("it is an RF64 file")
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:] != b"WAVE":
            self.refuse("no RIFF WAVE header")
        self.riff_size = struct.unpack_from("<I", head, 4)[0]
        # A size in a streaming writer's range is true where the file holds
        # it; 0 never is.
        if self.riff_size == 0 or (is_placeholder(self.riff_size)
                                   and not self.holds(8 + self.riff_size)):
            self.unset.append("RIFF")
        else:
            self.riff_end = 8 + self.riff_size
        fmt = None
        while True:
            chunk = self.read_chunk_header(before_data=True)
            if chunk is None:
                self.refuse("it has no data chunk")
            name, size = chunk
            if name == b"data":
                break
            label = name.decode("latin-1")
            if size > MAX_CHUNK_BEFORE_DATA:
                raise Failure("{}: its {!r} chunk before the data is {} bytes; this program "
                              "takes at most {} MiB there".format(
                                  self.label, label, size, MAX_CHUNK_BEFORE_DATA >> 20))
            body = self.read(min(size, self.left_in_riff()))
            if len(body) < size and self.peek(1):
                self.past_riff(name, size, len(body))
            if len(body) < size:
                self.refuse("it is cut short inside its {!r} chunk, {} of its "
                            "{} bytes, before any data chunk".format(label, len(body), size))
            pad = self.read_pad(name, size)
            if name == b"fmt " and fmt is None:
                fmt = body
            self.before.append((name, body, pad))
        if fmt is None:
            self.refuse("no fmt chunk before its data chunk")
        self.check_format(fmt)
        self.data_size = size  # as the header says
        self.played = 0  # data bytes read so far
        # A data size of 0 with audio after it, not another chunk, was never
        # set, nor one in a streaming writer's range that the file does not
        # hold: the audio runs to the end of the file (or of the RIFF chunk).
        self.size_unknown = False
        if size == 0:
            after = self.peek(min(8, self.left_in_riff()))
            if after and ("RIFF" in self.unset or len(after) < 8 or not is_chunk_id(after[:4])):
                self.size_unknown = True
        elif is_placeholder(size) and not self.holds(self.offset + size):
            self.size_unknown = True
        if self.size_unknown:
            self.unset.append("data")
        self.data_left = min(math.inf if self.size_unknown else size, self.left_in_riff())
        # Cut by the RIFF chunk's end: checked when the data gets there.
        self.data_cut = self.data_left < size and not self.size_unknown

    def expected_bytes(self):
        """The data chunk's bytes as far as they can be told before playing
        it (0 when they cannot)."""
        if self.size_unknown:
            if not self.seekable:
                return 0
            try:
                return max(0, self.stat.st_size - self.file.tell() + len(self.pushed))
            except OSError:
                return 0
        return self.data_size

    def read_chunk_header(self, before_data=False):
        """The next chunk's (id, size), or None at the end of the RIFF chunk
        (or of the file). Stray bytes there too few for a chunk header are
        kept in `stray` after the data; before it they leave no data chunk
        to boost."""
        head = self.read(min(8, self.left_in_riff()))
        if len(head) < 8:
            if head and before_data:
                self.refuse("it ends inside a chunk header ({} of its 8 bytes), "
                            "before any data chunk".format(len(head)))
            self.stray = head
            if self.riff_end is not None and self.offset < self.riff_end and not self.cut_short:
                self.warnings.append("{} is cut short: it ends {} bytes before the end of the "
                                     "RIFF chunk that its header gives; kept what is there, "
                                     "with the true size".format(self.label,
                                                                 self.riff_end - self.offset))
            return None
        return head[:4], struct.unpack("<I", head[4:])[0]

    def read_pad(self, name, size):
        """The byte that follows a chunk of odd size (0 where the file ends
        instead). A next chunk id that starts where the pad byte belongs
        means the writer left the pad out: refused, as the chunks after it
        cannot be told apart reliably."""
        if size % 2 == 0 or (self.left_in_riff() <= 0 and not self.cut_short):
            # None, or it lies after the RIFF chunk, not counted in its size:
            # whatever is there is kept as it is.
            return b""
        after = self.peek(8)
        if len(after) == 8 and is_chunk_id(after[:4]) and not is_chunk_id(after[1:5]):
            label = name.decode("latin-1")
            self.refuse("its {!r} chunk has an odd size ({} bytes) and no pad byte after it: "
                        "the next chunk, {!r}, starts right after its last byte".format(
                            label, size, after[:4].decode("latin-1")))
        return self.read(1) or b"\0"

    def truncated(self, name, declared, present):
        self.cut_short = True
        label = name.decode("latin-1")
        self.warnings.append("{} is cut short: its {!r} chunk has {} of "
                             "the {} bytes its header gives; kept what is there, with "
                             "the true size".format(self.label, label, present, declared))

    def check_format(self, fmt):
        if len(fmt) < 16:
            self.refuse("its fmt chunk has only {} bytes".format(len(fmt)))
        code, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt)
        valid_bits = bits
        extensible = code == 0xFFFE
        if extensible:  # WAVE_FORMAT_EXTENSIBLE: the real format is the sub-format
            if len(fmt) < 40:
                self.refuse("its extensible fmt chunk has only {} bytes".format(len(fmt)))
            valid_bits, _, sub_format = struct.unpack_from("<HI16s", fmt, 18)
            if sub_format[4:] != GUID_TAIL:
                self.refuse("an unknown extensible sub-format {}".format(sub_format.hex()))
            code = struct.unpack_from("<I", sub_format)[0]
        if (code, bits) != (1, 16) or valid_bits not in (0, 16):
            what = format_name(code, bits, valid_bits)
            if extensible and code not in (1, 3):
                what = "extensible " + what
            self.refuse("its samples are {}".format(what))
        if channels == 0 or rate == 0 or align != 2 * channels:
            self.refuse("its fmt chunk gives {} channel(s) at {} Hz with "
                        "{}-byte frames".format(channels, rate, align))
        self.channels, self.rate, self.frame_bytes = channels, rate, align

    def read_samples(self, buffer):
        """Reads the next stretch of the data chunk into `buffer` (a
        bytearray); returns how many bytes, 0 at the end of the chunk."""
        want = min(len(buffer), self.data_left)
        if want == 0 and self.data_cut:
            self.data_cut = False
            self.past_riff(b"data", self.data_size, self.played)
        view = memoryview(buffer)[:want]
        got = 0
        while got < want:
            if self.pushed:
                count = min(len(self.pushed), want - got)
                view[got:got + count] = self.pushed[:count]
                self.pushed = self.pushed[count:]
            else:
                count = self.file.readinto(view[got:])
            if not count:
                break
            got += count
        self.offset += got
        self.data_left -= got
        if got < want:
            if self.size_unknown or self.unset:
                # Sizes never set: the audio is what the file holds, in
                # whole samples.
                if "data" not in self.unset:
                    self.unset.append("data")
                self.size_unknown = True
                if (self.played + got) % 2:
                    got -= 1
                    self.warnings.append("{} ends 1 byte after its last whole "
                                         "sample; that byte was left out".format(self.label))
            else:
                self.truncated(b"data", self.data_size, self.played + got)
            self.data_left = 0
            self.data_cut = False  # the file ended first: said once
        self.played += got
        return got

    def chunks_after(self):
        """(id, size as given) of each chunk after the data chunk."""
        while True:
            chunk = self.read_chunk_header()
            if chunk is None:
                return
            if chunk[0] == b"data":
                raise Failure("{} has more than one data chunk; not boosted".format(self.label))
            yield chunk


# ---- Writing the output ----------------------------------------------------

def name_key(name):
    """A name as a folder that ignores case compares it."""
    return unicodedata.normalize("NFC", name).casefold()


def stored_path(path):
    """The real path under the names its folders hold, walking down from
    the root: on a folder that ignores case, OLD.WAV is found as the old.wav
    it holds. None where a folder on the way cannot be listed or holds no
    one name that matches."""
    real = os.path.realpath(path)
    drive, rest = os.path.splitdrive(real)
    current = drive + os.sep
    for part in [p for p in rest.replace("\\", "/").split("/") if p]:
        try:
            names = os.listdir(current)
        except OSError:
            return None
        if part not in names:
            matches = [n for n in names if name_key(n) == name_key(part)]
            if len(matches) != 1:
                return None
            part = matches[0]
        current = os.path.join(current, part)
    return current


def is_same_file(path, status, source):
    """Whether an existing output names the input. Inode numbers settle it
    where they identify a file; some file systems (case-insensitive FUSE
    mounts, some network ones) give one file different numbers under names
    that differ only in case, so the names the folders hold are compared
    too. Where that cannot be told, the output is refused."""
    if (status.st_dev, status.st_ino) == (source.stat.st_dev, source.stat.st_ino):
        return True
    if source.path == "-" or status.st_dev != source.stat.st_dev:
        return False
    ours, theirs = stored_path(source.path), stored_path(path)
    if ours is not None and theirs is not None:
        return ours == theirs
    if name_key(os.path.realpath(source.path)) == name_key(os.path.realpath(path)):
        raise Failure("cannot write {}: cannot tell whether it is the input file: its name "
                      "differs from the input's only in case, and a folder on the way cannot be "
                      "listed to tell which names it holds".format(path))
    return False


def is_sticky(folder):
    try:
        return bool(os.stat(folder).st_mode & stat.S_ISVTX)
    except OSError:
        return False


STICKY = ("its folder has the sticky bit set (as /tmp has), where only a file's owner, the "
          "folder's owner or root may replace or remove a file")


class Destination:
    """What both outputs share: the file being written (None before create()
    and after discard()) and, for Output, its temporary name."""

    file = None
    name = None  # the temporary file's name, while it has one
    abandoned = False  # set when an engine that did not stop may still write to the file

    def refuse(self, reason):
        raise Failure("cannot write {}: {}".format(self.label, reason))

    def write(self, data):
        try:
            self.file.write(data)
        except OSError as error:
            self.refuse(error.strerror or str(error))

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


class Output(Destination):
    """The output file, written to a temporary file in the output's own
    folder and renamed over the output at the end. On Linux the temporary
    file has no name until then (O_TMPFILE), so nothing is left behind
    whatever ends the run; elsewhere it is a hidden file, removed on any
    error and on every catchable signal that would end the program
    (BOOST_WAV_NAMED_TEMPORARY=1 in the environment makes Linux do the same,
    so that the tests exercise it)."""

    def __init__(self, path, source):
        self.path = path
        self.label = path
        self.source = source  # the Input
        self.seekable = True
        self.target, self.existing = self.check_target()
        self.folder = os.path.dirname(self.target) or os.curdir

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
        if is_same_file(path, status, self.source):
            raise Failure("{} is the input file; name another output".format(path))
        if not stat.S_ISREG(status.st_mode):
            self.refuse("it is {}".format(tovrin.kind_of(status.st_mode)))
        target = os.path.realpath(path)
        # Replace only what the user could write anyway: ask the system for
        # write access, without truncating, so that its answer holds for root
        # as well (an immutable file, a read-only mount).
        flags = os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
        try:
            os.close(os.open(target, flags))
        except OSError as error:
            self.refuse(error.strerror or str(error))
        # Replaced by a rename, the file gets a new inode: refuse where that
        # would differ from writing it in place, as cp does.
        if status.st_nlink > 1:
            self.refuse("it has {} other hard link(s), which would keep the "
                        "old contents if it were replaced; remove it first or name another "
                        "output".format(status.st_nlink - 1))
        if hasattr(os, "geteuid") and os.geteuid() != 0:
            folder = os.path.dirname(target)
            if status.st_uid != os.geteuid():
                reason = ("it belongs to another user (uid {}), and replacing it "
                          "would make it yours".format(status.st_uid))
                if is_sticky(folder):
                    reason += "; besides, {}".format(STICKY)
                self.refuse(reason)
            if status.st_gid != os.getegid() and status.st_gid not in os.getgroups():
                self.refuse("its group (gid {}) is not one of yours, and "
                            "replacing it would change its group".format(status.st_gid))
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
                    self.refuse("cannot create a temporary file in {}: "
                                "{}".format(self.folder, error.strerror))
        if fd is None:
            try:
                fd, self.name = tempfile.mkstemp(dir=self.folder, prefix=".boost_wav.",
                                                 suffix=".tmp")
            except OSError as error:
                self.refuse("cannot create a temporary file in {}: "
                            "{}".format(self.folder, error.strerror or error))
        self.file = os.fdopen(fd, "wb")
        self.mode = mode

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
            try:
                os.fchmod(fd, self.mode)
            except OSError:  # a file system without Unix modes refuses it (FUSE exFAT)
                pass
        state.committing = True
        try:
            self.check_target()  # still a file we may replace?
            if self.name is None:
                self.name = link_unnamed(fd, self.folder)
            if not hasattr(os, "fchmod"):
                os.chmod(self.name, self.mode)
            try:
                os.replace(self.name, self.target)
            except PermissionError as error:
                if is_sticky(self.folder):
                    self.refuse("{}: {}".format(error.strerror, STICKY))
                raise
            self.name = None
            state.written = True
        except BaseException:
            state.committing = False  # not written: a signal may end the run again
            raise
        finally:
            self.discard()


class StreamOutput(Destination):
    """Standard output as the output ("-"). A WAV read from a file is
    boosted into an unnamed temporary file first and copied out at the end,
    so standard output gets the whole file with its true sizes, or nothing;
    one read from a stream goes out as it is boosted, with the input's sizes
    where they were set and placeholder sizes where they were not."""

    def __init__(self, source):
        self.path = "-"
        self.label = "standard output"
        try:
            status = os.fstat(1)
        except OSError as error:
            raise Failure("cannot write standard output: {}".format(error.strerror))
        if CLOSED_AT_START & {1}:
            raise Failure("cannot write standard output: it is closed")
        if stat.S_ISREG(status.st_mode) and (
                (status.st_dev, status.st_ino) == (source.stat.st_dev, source.stat.st_ino)):
            raise Failure("standard output is the input file; name another output")
        self.seekable = source.seekable

    def create(self):
        if self.seekable:
            self.file = tempfile.TemporaryFile(prefix=".boost_wav.")
        else:
            self.file = os.fdopen(os.dup(1), "wb")

    def commit(self, state):
        try:
            self.file.flush()
            if self.seekable:
                self.file.seek(0)
                with os.fdopen(os.dup(1), "wb") as out:
                    while True:
                        block = self.file.read(COPY_BLOCK)
                        if not block:
                            break
                        out.write(block)
            state.written = True
        except OSError as error:
            self.refuse(error.strerror or str(error))
        finally:
            self.discard()


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


def link_unnamed(fd, folder):
    """Gives an O_TMPFILE file a hidden name in its folder, for the rename."""
    folder_fd = os.open(folder, os.O_RDONLY)
    try:
        for attempt in range(100):
            name = ".boost_wav.{}.{}.{}.tmp".format(os.getpid(), attempt, os.urandom(4).hex())
            try:
                os.link("/proc/self/fd/{}".format(fd), name, src_dir_fd=folder_fd,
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


class Report:
    """The summary: standard output's lines, or stderr's where standard
    output carries the WAV. It is never the work: a report that cannot be
    written (a closed pipe, a full disk, a closed descriptor) is dropped and
    the boost goes on; a closed pipe quietly, anything else with one line on
    stderr that names standard output."""

    def __init__(self, to_stderr):
        self.name = "standard error" if to_stderr else "standard output"
        self.stream = sys.stderr if to_stderr else sys.stdout
        self.dropped = self.stream is None or (not to_stderr and 1 in CLOSED_AT_START)

    def isatty(self):
        try:
            return not self.dropped and self.stream.isatty()
        except (OSError, ValueError):
            return False

    def write(self, text):
        if self.dropped:
            return
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError) as error:
            self.dropped = True
            # What the stream still holds goes nowhere, instead of failing
            # again when Python flushes it at exit.
            try:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, self.stream.fileno())
                os.close(devnull)
            except (OSError, ValueError):
                pass
            if not isinstance(error, BrokenPipeError) and self.name == "standard output":
                reason = error.strerror if isinstance(error, OSError) else str(error)
                say("{}: cannot write the report to standard output: {}; "
                    "the rest of it is not shown".format(PROGRAM, reason))

    def line(self, text):
        self.write(text + "\n")


def say(text):
    """One line on stderr, where there is a stderr."""
    try:
        sys.stderr.write(text + "\n")
        sys.stderr.flush()
    except (AttributeError, OSError, ValueError):
        pass


class Progress:
    """A one-line progress bar, only when the report goes to a terminal."""

    def __init__(self, total, report):
        self.total = total
        self.report = report
        self.shown = total > 0 and report.isatty()
        self.last = 0.0

    def update(self, position):
        now = time.monotonic()
        if not self.shown or now - self.last < 0.1:
            return
        self.last = now
        fraction = min(position / self.total, 1.0)
        bar = "#" * int(40 * fraction)
        self.report.write("\r[{:<40}] {:5.1f}%".format(bar, 100 * fraction))

    def clear(self):
        if self.shown:
            self.report.write("\r" + " " * 50 + "\r")


def applied_gain(typed, applied):
    """The gain as applied, with enough digits to show where single
    precision changed the value typed."""
    if applied == typed:
        return "{:.9g}".format(applied)
    for digits in range(8, 18):
        text = "{:.{}g}".format(applied, digits)
        if float(text) != typed:
            break
    return "{} (the nearest single-precision value to {:.9g})".format(text, typed)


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
    try:
        sys.stdout.flush()
    except (AttributeError, OSError, ValueError):
        pass
    if WINDOWS:
        os._exit(128 + signum)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)


# ---- The host ----------------------------------------------------------------

def play(args, state, source, output, lib, report):
    rate, channels = source.rate, source.channels
    frames_per_buffer = max(1, round(rate * args.buffer_ms / 1000))
    if frames_per_buffer * source.frame_bytes > MAX_BUFFER_BYTES:
        raise Failure("{}: a {:g} ms buffer of {} channel(s) at {} Hz exceeds {} MiB; give a "
                      "smaller --buffer-ms".format(source.label, args.buffer_ms, channels, rate,
                                                   MAX_BUFFER_BYTES >> 20))
    fail_frame = math.inf
    if args.fail_at is not None and math.isfinite(args.fail_at * rate):
        fail_frame = math.ceil(args.fail_at * rate)
    applied = single(args.gain)

    output.create()
    # Copy the chunks before the data chunk, then a data chunk header. The
    # sizes are mended at the end where they differ from the true ones; an
    # output that cannot be mended (a stream) gets the input's where it set
    # them, else placeholders.
    streamed = not output.seekable
    known = streamed and not source.unset
    riff_size = source.riff_size if known else PLACEHOLDER if streamed else 0
    data_size_given = source.data_size if known or not streamed else PLACEHOLDER
    output.write(b"RIFF" + struct.pack("<I", riff_size) + b"WAVE")
    for name, body, pad in source.before:
        output.write(name + struct.pack("<I", len(body)) + body + pad)
    data_at = output.file.tell() if not streamed else None
    output.write(b"data" + struct.pack("<I", data_size_given))

    # Take the callbacks a host would register with the engine: one for this
    # channel count, and the failure notification. Set up the failure record
    # before the engine may call it.
    boost = tovrin.DspProc(lib.tovrin_DSP_getProcAddress_boost(channels))
    device_failed = tovrin.SyncProc(lib.tovrin_DSP_getProcAddress_deviceFail())
    engine = Engine(source, output, boost, device_failed, frames_per_buffer, fail_frame, applied)
    lib.tovrin_init()
    lib.tovrin_DSP_setVolume(args.gain)
    progress = Progress(source.expected_bytes() // source.frame_bytes, report)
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
                report.line("device failure reported at {:.3f} s, "
                            "noticed at the next poll ({:.3f} s); "
                            "status reset".format(engine.failed_at / rate, engine.position / rate))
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
            raise Failure("cannot read {}: "
                          "{}".format(source.label, engine.error.strerror or engine.error))
        raise Failure("playback failed: {}".format(engine.error))

    data_size = engine.bytes
    output.write(source.read_pad(b"data", data_size))
    for name, size in source.chunks_after():
        # Copy the chunk's body in blocks, then mend its size if it was cut short.
        at = output.file.tell() if not streamed else None
        output.write(name + struct.pack("<I", size))
        copied = 0
        limit = min(size, source.left_in_riff())
        while copied < limit:
            want = min(limit - copied, COPY_BLOCK)
            block = source.read(want)
            output.write(block)
            copied += len(block)
            if len(block) < want:
                break
        if copied < size:
            if copied == limit:
                source.past_riff(name, size, copied)
            else:
                source.truncated(name, size, copied)
            if not streamed:
                output.file.seek(at + 4)
                output.write(struct.pack("<I", copied))
                output.file.seek(0, os.SEEK_END)
        output.write(source.read_pad(name, copied))
    output.write(source.stray)
    riff_end = output.file.tell() if not streamed else None
    # Whatever follows the RIFF chunk (an ID3v1 tag, a chunk appended
    # without mending the RIFF size, junk) is not this file's to read: kept
    # as it is.
    kept = 0
    if source.riff_end is not None:
        for block in source.after_riff():
            output.write(block)
            kept += len(block)
    if streamed:
        if known and (source.warnings or data_size != source.data_size):
            source.warnings.append("standard output got the sizes that the input's header gave, "
                                   "and the input ended before them")
    else:
        if riff_end - 8 > 0xFFFFFFFF:
            raise Failure("cannot write {}: it would exceed the 4 GiB that a WAV "
                          "file can hold".format(output.label))
        output.file.seek(4)
        output.write(struct.pack("<I", riff_end - 8))
        if data_size != source.data_size:
            output.file.seek(data_at + 4)
            output.write(struct.pack("<I", data_size))
    output.commit(state)

    for warning in source.warnings:
        say("{}: warning: {}".format(PROGRAM, warning))
    frames = engine.position
    seconds = frames / rate
    report.line("{}: {} frames ({:.3f} s), {} channel(s), {} Hz, gain {}, "
                "{}-frame buffers".format(source.label, frames, seconds, channels, rate,
                                          applied_gain(args.gain, applied), frames_per_buffer))
    if source.unset:
        sizes = " and ".join(source.unset)
        where = ("standard output got placeholder sizes" if streamed and not known
                 else "the output's sizes are the true ones")
        plural = "s" if len(source.unset) > 1 else ""
        report.line("sizes not set: the input's {} size{} were never written (a stream, or a "
                    "recording that did not finish); boosted to the end of the input, and "
                    "{}".format(sizes, plural, where))
    peak_in, peak_out, saturated = engine.peaks()
    report.line("peak before: {:5d} ({:6.1f} dBFS)".format(peak_in, dbfs(peak_in)))
    report.line("peak after:  {:5d} ({:6.1f} dBFS)".format(peak_out, dbfs(peak_out)))
    report.line("saturated:   {} of {} samples".format(saturated, data_size // 2))
    if kept:
        report.line("kept the {} byte(s) after the RIFF chunk unchanged".format(kept))
    if args.fail_at is not None and engine.failed_at is None:
        report.line("no failure was reported: --fail-at {:g} is past the end "
                    "({:.3f} s)".format(args.fail_at, seconds))
    report.line("wrote {}".format(output.label))
    return noticed


def boost_file(args, state, report):
    import_binding()
    source = Input(args.input)
    try:
        if args.output == "-":
            output = StreamOutput(source)
        else:
            output = Output(args.output, source)
        lib = load_library(args.library)
        try:
            play(args, state, source, output, lib, report)
        except OSError as error:
            raise Failure("cannot write {}: {}".format(output.label, error.strerror or error))
        finally:
            output.discard()
    finally:
        source.close()


# Standard descriptors that were closed when the program started; each is
# opened on the null device instead, so that no file this program opens takes
# its number (and a report meant for standard output never lands in it).
CLOSED_AT_START = set()


def fill_closed_descriptors():
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            CLOSED_AT_START.add(fd)
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)


def main(argv=None):
    fill_closed_descriptors()
    reconfigure = getattr(sys.stdout, "reconfigure", None)  # None where stdout was closed
    if reconfigure is not None:
        # Names that are not valid in the terminal's encoding print escaped.
        reconfigure(errors="backslashreplace")
    args = parse_args(sys.argv[1:] if argv is None else argv)
    state = SignalState()
    catch_signals(state)
    report = Report(to_stderr=args.output == "-")
    try:
        boost_file(args, state, report)
    except Failure as error:
        say("{}: {}".format(PROGRAM, error))
        return 1
    except Interrupted as interrupted:
        name = signal.strsignal(interrupted.signum) or "signal {}".format(interrupted.signum)
        say("{}: interrupted ({}); no output written".format(PROGRAM, name))
        die_by(interrupted.signum)
    except OSError as error:
        say("{}: {}: {}".format(PROGRAM, error.filename or args.output, error.strerror or error))
        return 1
    except Exception as error:  # a fault of this program: still one line, no output
        say("{}: internal error: {}: {}".format(PROGRAM, type(error).__name__, error))
        return 1
    finally:
        if state.pending is not None:  # arrived while the output was renamed
            die_by(state.pending)
    return 0


if __name__ == "__main__":
    sys.exit(main())
