"""A whole host of tovrin in Python (ctypes, standard library only): boosts
raw PCM (44100 Hz) through a BASS stream with tovrin's DSP callback, and
watches for a device failure with tovrin's sync callback.

    python3 boost_host.py INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
                          [--float-dsp] [--play [--device N]
                          [--recover-within SECONDS] [--16-bit] [--no-ramp]]

INPUT, a regular file (or a link to one), holds interleaved little-endian
samples in the given format (s16 by default) with N channels (2 by default);
OUTPUT gets the boosted samples. GAIN is a decimal number ("2", "2.5",
".5", "1e1", "-1"), finite as a 32-bit float. --float-dsp turns
BASS_CONFIG_FLOATDSP on first, as a host's other components might. A channel
whose DSP data would not be 16-bit integers is refused with a message and
status 1, as is an input that is not whole sample frames and any other
error; OUTPUT is then not left behind. Nothing at all may be at OUTPUT yet (a
dangling link counts). OUTPUT is written whole or not at all: into
OUTPUT.part, which the host creates itself (never opening or following
anything found there), then linked to OUTPUT without replacing what may have
appeared there meanwhile. A usage error is one line and status 2.

By default the stream decodes: the host pulls the boosted data itself.
With --play, BASS plays the stream on an output device and calls the
callbacks on its own update thread; a second DSP function after tovrin's
copies what goes to the device into OUTPUT. The device is BASS's "no sound"
device 0 unless --device names another (1 is the system's default output);
--16-bit opens it for 16-bit output (BASS_DEVICE_16BITS) and --no-ramp
turns the stream's start ramp off (BASS_ATTRIB_NORAMP), so that the device
gets the boosted samples unchanged.

While it plays, the host polls tovrin's failure flag every 10 ms. On a
failure it resets the flag first, then reacts: it tries to play on
(BASS_ChannelPlay), and while BASS refuses (the device has stopped:
BASS_ERROR_START) it reopens the device (BASS_Init with BASS_DEVICE_REINIT)
every 100 ms for at most SECONDS (--recover-within, 10 by default), then
plays on from where the stream stopped; it does so for as long as the device
keeps coming back. At the end it lists the failures: when each was seen,
and how long the device took to come back (the first and the last few of a
long run, and how many between). A device that does not come back within
SECONDS ends the host with status 3, after it has freed what it holds;
OUTPUT is not written. A BASS call that does not return (reopening or
freeing a device whose sound server has stopped can block for 30 s) cannot
hold it longer: 2 s past SECONDS, or 5 s into BASS_Free, a watchdog thread
says which call it was and ends the host with status 3 at once.

A device can also stall without BASS reporting it (2.4.18 reports no sound
server that stopped answering, nor does 2.4.16 on Windows, which pauses the
stream by its device instead): a stream that plays, or that its device
paused, whose position has not moved for STALL_SECONDS (4 s) is taken for a
failure of the device; the host
says so in a line, reopens the device at once (without asking
BASS_ChannelPlay first), and takes it for back once the stream's position
moves again, within SECONDS as for a reported failure. The report marks such
failures "(stalled)".

SIGINT (Ctrl-C, and Ctrl-Break on Windows) or SIGTERM, at any moment, ends
the host within a second with status 130 or 143: it stops, frees BASS where
its calls return in time, and removes the OUTPUT.part that it created (never
one it found).

Exit status: 0 done, 1 refused or failed, 2 bad arguments, 3 the device did
not come back, 130 SIGINT, 143 SIGTERM.

The package tovrin must be importable (installed, or on PYTHONPATH) and BASS
loadable by its name (beside this script on Windows).
"""
# The signals first, so that no traceback can come of one during the imports.
import signal
import sys

_stop = 0  # 130 or 143 once SIGINT or SIGTERM has come


def _on_signal(number, frame):
    global _stop
    if not _stop:
        _stop = 143 if number == signal.SIGTERM else 130


_SIGNALS = [signal.SIGINT, signal.SIGTERM] + (
    [signal.SIGBREAK] if hasattr(signal, "SIGBREAK") else [])
for _number in _SIGNALS:
    signal.signal(_number, _on_signal)

import ctypes  # noqa: E402
import errno  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import select  # noqa: E402
import socket  # noqa: E402
import stat  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from collections import deque  # noqa: E402

import tovrin  # noqa: E402

FREQUENCY = 44100
# BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
MAX_INPUT = 0x7FFFFFFF
USAGE = ("INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp] "
         "[--play [--device N] [--recover-within SECONDS] [--16-bit] [--no-ramp]]")
# A decimal number and nothing else: no spaces, underscores, hex, "inf" or
# "nan", ASCII digits only.
GAIN = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")
FLOAT_MAX = 3.4028234663852886e38  # the largest finite 32-bit float
# How long a BASS call may block past the host's own bound before the
# watchdog ends the host, in seconds.
GRACE = 2
FREE_WITHIN = 5
# How long a device that came back may take to play again, in seconds.
RESTART_STALL = 3
# A stream, playing or paused by its device, whose position has not moved
# for this long, in seconds, is taken for a failure of the device that BASS
# did not report (2.4.18 reports no stopped sound server, 2.4.16 on Windows
# pauses the stream instead). Above the 2 s for which PulseAudio can
# hold a restarted stream's first buffer, and above the up to 3.0 s after
# which 2.4.16 reports a stopped server itself.
STALL_SECONDS = 4
# For this long after a stalled device is back, in seconds, a failure that
# BASS reports while the stream plays is that stall's own, late: 2.4.16 on
# Windows reports a stopped server once it answers again.
LATE_REPORT_SECONDS = 2
# The exit status of a device that did not come back.
STATUS_DEVICE_GONE = 3
# How long after a signal the host ends, whatever it is waiting for.
STOP_WITHIN = 0.9
# The failures that the report lists one by one: the first and the last.
LISTED = 10
CHUNK = 1 << 20  # bytes read or written at once

# The part of BASS this host calls, with the values of BASS's own header. Its
# functions are stdcall on 32-bit Windows (WinDLL), cdecl elsewhere.
BASS_SAMPLE_8BITS = 1
BASS_SAMPLE_FLOAT = 256
BASS_STREAM_DECODE = 0x200000
BASS_CONFIG_FLOATDSP = 9
BASS_SYNC_DEV_FAIL = 14
BASS_STREAMPROC_END = 0x80000000  # in BASS_StreamPutData's length: the stream ends
BASS_ERROR_ENDED = 45
BASS_DEVICE_16BITS = 8
BASS_DEVICE_REINIT = 128
BASS_ATTRIB_NORAMP = 11
BASS_ACTIVE_STOPPED = 0
BASS_ACTIVE_PLAYING = 1
BASS_ACTIVE_PAUSED_DEVICE = 4
BASS_POS_BYTE = 0
STREAMPROC_PUSH = ctypes.c_void_p(-1)
DWORD = ctypes.c_uint32
FAILED = 0xFFFFFFFF  # (DWORD)-1, BASS's error value
# The sample formats: BASS_StreamCreate's flag and the bytes of a sample.
FORMATS = {"s16": (0, 2), "u8": (BASS_SAMPLE_8BITS, 1), "f32": (BASS_SAMPLE_FLOAT, 4)}


class BASS_CHANNELINFO(ctypes.Structure):
    _fields_ = [("freq", DWORD), ("chans", DWORD), ("flags", DWORD), ("ctype", DWORD),
                ("origres", DWORD), ("plugin", DWORD), ("sample", DWORD),
                ("filename", ctypes.c_char_p)]


class BASS_DEVICEINFO(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("driver", ctypes.c_char_p), ("flags", DWORD)]


class Failure(Exception):
    """What went wrong, as the one line the host prints; status 1."""


class Interrupted(Exception):
    """SIGINT or SIGTERM: the host stops, with the signal's status."""


class DeviceGone(Exception):
    """The device did not come back within --recover-within seconds."""


def check_stop():
    if _stop:
        raise Interrupted(_stop)


def wait(seconds):
    """Sleeps, but no longer than a signal allows."""
    end = time.monotonic() + seconds
    while True:
        check_stop()
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.01))


class Guard:
    """The host's second thread: it ends the host when the main thread cannot.

    Python runs a signal handler only between two steps of the main thread,
    never while it waits in a BASS call. The signal also reaches this thread
    (signal.set_wakeup_fd), which gives the main thread STOP_WITHIN seconds
    to stop and free what it holds, then removes this run's OUTPUT.part and
    ends the process with the signal's status. It is also the watchdog of the
    BASS calls that can block: armed with a number of seconds and the call,
    it says so when they are up and ends the process with status 3."""

    def __init__(self):
        self.lock = threading.Lock()  # held while OUTPUT.part changes state
        self.part = None  # OUTPUT.part while this run has created it
        self.alarm = None  # (deadline, call, seconds) of the watchdog
        self.receiver, self.sender = socket.socketpair()
        self.receiver.setblocking(False)
        self.sender.setblocking(False)
        signal.set_wakeup_fd(self.sender.fileno())
        threading.Thread(target=self.run, daemon=True).start()
        # A signal that came before this thread could hear of it.
        if _stop:
            self.wake()

    def wake(self):
        try:
            self.sender.send(b"\0")
        except OSError:
            pass  # already awake: the socket's buffer is full

    def arm(self, seconds, call):
        sys.stdout.flush()
        self.alarm = (time.monotonic() + seconds, call, seconds)
        self.wake()

    def disarm(self):
        self.alarm = None

    def run(self):
        stop_at = None
        status = 0
        while True:
            now = time.monotonic()
            deadlines = [d for d in (stop_at, self.alarm and self.alarm[0]) if d is not None]
            timeout = max(0.0, min(deadlines) - now) if deadlines else None
            if select.select([self.receiver], [], [], timeout)[0]:
                try:
                    received = self.receiver.recv(64)
                except OSError:
                    received = b""
                for number in received:
                    if number in _SIGNALS and not status:
                        status = 143 if number == signal.SIGTERM else 130
                if _stop and not status:
                    status = _stop
                if status and stop_at is None:
                    stop_at = time.monotonic() + STOP_WITHIN
            now = time.monotonic()
            if stop_at is not None and now >= stop_at:
                self.end(status)
            alarm = self.alarm
            if alarm is not None and now >= alarm[0]:
                os.write(2, f"{alarm[1]} did not return within {alarm[2]} s: "
                            f"giving up on the device\n".encode())
                os._exit(STATUS_DEVICE_GONE)

    def end(self, status):
        with self.lock:
            if self.part is not None:
                try:
                    os.unlink(self.part)
                except OSError:
                    pass
            try:
                sys.stdout.flush()
            except (OSError, ValueError):
                pass
            os._exit(status)


def load_bass():
    if sys.platform == "win32":
        os.add_dll_directory(os.path.dirname(os.path.abspath(__file__)))
        bass = ctypes.WinDLL("bass.dll")
    else:
        bass = ctypes.CDLL("libbass.so")
    for name, restype, argtypes in [
        ("BASS_Init", ctypes.c_int, [ctypes.c_int, DWORD, DWORD, ctypes.c_void_p, ctypes.c_void_p]),
        ("BASS_Free", ctypes.c_int, []),
        ("BASS_ErrorGetCode", ctypes.c_int, []),
        ("BASS_SetConfig", ctypes.c_int, [DWORD, DWORD]),
        ("BASS_GetConfig", DWORD, [DWORD]),
        ("BASS_StreamCreate", DWORD, [DWORD, DWORD, DWORD, ctypes.c_void_p, ctypes.c_void_p]),
        ("BASS_StreamPutData", DWORD, [DWORD, ctypes.c_void_p, DWORD]),
        ("BASS_StreamFree", ctypes.c_int, [DWORD]),
        ("BASS_ChannelGetInfo", ctypes.c_int, [DWORD, ctypes.POINTER(BASS_CHANNELINFO)]),
        ("BASS_ChannelGetData", DWORD, [DWORD, ctypes.c_void_p, DWORD]),
        # The callbacks' parameters as the engine's types: tovrin.DSPPROC
        # and tovrin.SYNCPROC made from tovrin's addresses pass them as they are.
        ("BASS_ChannelSetDSP", DWORD, [DWORD, tovrin.DSPPROC, ctypes.c_void_p, ctypes.c_int]),
        ("BASS_ChannelRemoveDSP", ctypes.c_int, [DWORD, DWORD]),
        ("BASS_ChannelSetSync", DWORD,
         [DWORD, DWORD, ctypes.c_uint64, tovrin.SYNCPROC, ctypes.c_void_p]),
        ("BASS_ChannelRemoveSync", ctypes.c_int, [DWORD, DWORD]),
    ]:
        function = getattr(bass, name)
        function.restype = restype
        function.argtypes = argtypes
    return bass


def load_play(bass):
    """Declares what --play calls besides; only then, so that an engine
    without an output device (a stand-in) need not have it."""
    for name, restype, argtypes in [
        ("BASS_GetVersion", DWORD, []),
        ("BASS_GetDeviceInfo", ctypes.c_int, [DWORD, ctypes.POINTER(BASS_DEVICEINFO)]),
        ("BASS_ChannelPlay", ctypes.c_int, [DWORD, ctypes.c_int]),
        ("BASS_ChannelStop", ctypes.c_int, [DWORD]),
        ("BASS_ChannelIsActive", DWORD, [DWORD]),
        ("BASS_ChannelGetPosition", ctypes.c_uint64, [DWORD, DWORD]),
        ("BASS_ChannelSetAttribute", ctypes.c_int, [DWORD, DWORD, ctypes.c_float]),
    ]:
        function = getattr(bass, name)
        function.restype = restype
        function.argtypes = argtypes


def whole_number(text, most):
    """The value of a whole number of ASCII digits up to `most`, or None."""
    if not re.fullmatch(r"[0-9]{1,9}", text) or int(text) > most:
        return None
    return int(text)


def parse(argv):
    """The options as a dict, or the reason for the usage line (a str)."""
    if len(argv) < 4:
        return "INPUT, OUTPUT and GAIN are needed"
    options = {"input": argv[1], "output": argv[2], "channels": 2, "format": "s16",
               "float_dsp": False, "play": False, "device": 0, "recover_within": 10,
               "device_flags": 0, "no_ramp": False}
    if not GAIN.fullmatch(argv[3]) or not abs(float(argv[3])) <= FLOAT_MAX:
        return "GAIN must be a number"
    options["gain"] = float(argv[3])
    device_options = False
    rest = iter(argv[4:])
    for option in rest:
        if option == "--channels":
            value = whole_number(next(rest, ""), 32)
            if not value:
                return "--channels takes a whole number from 1 to 32"
            options["channels"] = value
        elif option == "--format":
            value = next(rest, "")
            if value not in FORMATS:
                return "--format takes s16, u8 or f32"
            options["format"] = value
        elif option == "--float-dsp":
            options["float_dsp"] = True
        elif option == "--play":
            options["play"] = True
        elif option == "--device":
            value = whole_number(next(rest, ""), 999)
            if value is None:
                return "--device takes a device number from 0 to 999"
            options["device"] = value
            device_options = True
        elif option == "--recover-within":
            value = whole_number(next(rest, ""), 3600)
            if value is None:
                return "--recover-within takes whole seconds from 0 to 3600"
            options["recover_within"] = value
            device_options = True
        elif option == "--16-bit":
            options["device_flags"] = BASS_DEVICE_16BITS
            device_options = True
        elif option == "--no-ramp":
            options["no_ramp"] = True
            device_options = True
        else:
            return "unknown option"
    if device_options and not options["play"]:
        return "--device, --recover-within, --16-bit and --no-ramp go with --play"
    return options


def read_input(path):
    """The whole of INPUT, a regular file (or a link to one); a FIFO is
    opened without waiting for a writer, and refused like a folder or a
    device."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_NONBLOCK", 0))
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}") from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise Failure(f"cannot read {path}: not a regular file")
        if info.st_size > MAX_INPUT:
            raise Failure(f"refused: {path} is too large: BASS takes at most {MAX_INPUT} "
                          f"bytes at once")
        data = bytearray(info.st_size)
        view = memoryview(data)
        got = 0
        with open(fd, "rb", buffering=0, closefd=False) as f:
            while got < len(data):
                check_stop()
                piece = f.readinto(view[got:got + CHUNK])
                if not piece:
                    raise Failure(f"cannot read {path}: it changed while it was read")
                got += piece
        return data
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}") from None
    except MemoryError:
        raise Failure(f"cannot read {path}: out of memory") from None
    finally:
        os.close(fd)


def exists(path):
    """Whether anything at all is at `path`: a file, a folder, a link
    (dangling or not), a device. What cannot be told counts as there."""
    try:
        os.lstat(path)
    except FileNotFoundError:
        return False
    except OSError as error:
        return error.errno != errno.ENOTDIR
    return True


def put_in_place(part, path):
    """Gives `part` the name `path` unless something is there by then: a
    second link, then the first removed; where the file system has no links,
    a rename that refuses to replace (what os.rename is on Windows); where
    it has neither, a rename once nothing is seen there."""
    if sys.platform == "win32":
        os.rename(part, path)
        return
    try:
        os.link(part, path, follow_symlinks=False)
    except FileExistsError:
        raise
    except OSError as error:
        libc = ctypes.CDLL(None, use_errno=True)
        renameat2 = getattr(libc, "renameat2", None)
        if renameat2 is None:
            raise error from None
        renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                              ctypes.c_uint]
        at_fdcwd, rename_noreplace = -100, 1
        if renameat2(at_fdcwd, os.fsencode(part), at_fdcwd, os.fsencode(path),
                     rename_noreplace) != 0:
            number = ctypes.get_errno()
            # Neither links nor a rename that refuses to replace (FAT through
            # FUSE): a rename once nothing is seen there, which leaves only
            # the moment between the two open.
            if number not in (errno.EINVAL, errno.ENOSYS) or exists(path):
                raise OSError(number, os.strerror(number)) from None
            os.rename(part, path)
        return
    os.unlink(part)


def write_whole(guard, path, data):
    """Writes `data` to `path` whole or not at all: into PATH.part, which it
    creates, then given the name PATH. Whatever fails, or a signal, removes
    the PATH.part it created, and only that one."""
    part = path + ".part"
    with guard.lock:
        check_stop()
        try:
            # O_EXCL: never opens what is there, and never follows a link
            # there, dangling or not.
            fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0),
                         0o666)
        except FileExistsError:
            raise Failure(f"{part} exists already; remove it or give another OUTPUT") from None
        except OSError as error:
            raise Failure(f"cannot create {part}: {error.strerror}") from None
        guard.part = part
    try:
        view = memoryview(data)
        try:
            done = 0
            while done < len(view):
                check_stop()
                done += os.write(fd, view[done:done + CHUNK])
        finally:
            os.close(fd)
        with guard.lock:
            check_stop()
            put_in_place(part, path)
            guard.part = None
    except OSError as error:
        raise Failure(f"cannot write {path}: {error.strerror}") from None
    finally:
        with guard.lock:
            if guard.part is not None:
                try:
                    os.unlink(part)
                except OSError:
                    pass
                guard.part = None


def check_suitable(bass, stream):
    """Fails unless tovrin's gain callbacks can run on this channel: they
    need 16-bit integer samples in the DSP buffers."""
    info = BASS_CHANNELINFO()
    if not bass.BASS_ChannelGetInfo(stream, ctypes.byref(info)):
        raise Failure(f"BASS_ChannelGetInfo failed (error {bass.BASS_ErrorGetCode()})")
    why = None
    if info.flags & BASS_SAMPLE_FLOAT:
        why = "the channel has 32-bit floating-point samples"
    elif info.flags & BASS_SAMPLE_8BITS:
        why = "the channel has 8-bit samples"
    else:
        # -1 is BASS's error value, not "on": this host cannot tell.
        float_dsp = bass.BASS_GetConfig(BASS_CONFIG_FLOATDSP)
        if float_dsp == FAILED:
            raise Failure(f"cannot read BASS_CONFIG_FLOATDSP (error {bass.BASS_ErrorGetCode()})")
        if float_dsp:
            why = "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data"
    if why is not None:
        raise Failure(f"refused: {why}; tovrin's boost needs 16-bit integer samples")


def poll_device(lib):
    """Polls the device status: on a failure, reset first, then react."""
    if lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED:
        lib.tovrin_resetDeviceStatus()
        print("device failure seen; status reset, carrying on", flush=True)


def decode(bass, lib, stream, size):
    """Reads the decoding `stream`, of `size` bytes put, to its end; the data."""
    output = bytearray()
    buffer = ctypes.create_string_buffer(4096)
    while True:
        check_stop()
        got = bass.BASS_ChannelGetData(stream, buffer, len(buffer))
        if got == FAILED:
            break
        if got == 0:
            # A push stream gives 0 until its end is put: never wait here.
            raise Failure("BASS_ChannelGetData gave no data before the end of the stream")
        if got > size - len(output):
            raise Failure("BASS_ChannelGetData gave more data than was put")
        output += buffer.raw[:got]
        poll_device(lib)
    if bass.BASS_ErrorGetCode() != BASS_ERROR_ENDED:
        raise Failure(f"BASS_ChannelGetData failed (error {bass.BASS_ErrorGetCode()})")
    return output


class Tap:
    """--play's tap: BASS calls it after tovrin's boost, on its own thread,
    with what goes to the device. The main thread reads `size` and `data`
    only once the stream has stopped."""

    def __init__(self, capacity):
        self.data = bytearray(capacity)
        self.size = 0
        self.overflow = False
        self.address = ctypes.addressof((ctypes.c_char * max(capacity, 1)).from_buffer(
            self.data)) if capacity else None
        self.proc = tovrin.DSPPROC(self.copy_out)

    def copy_out(self, handle, channel, buffer, length, user):
        if length > len(self.data) - self.size:
            self.overflow = True
            length = len(self.data) - self.size
        if length:
            ctypes.memmove(self.address + self.size, buffer, length)
            self.size += length


class Record:
    """The device failures that --play saw, bounded in memory: the first and
    the last LISTED, and how many there were."""

    def __init__(self):
        self.count = 0
        self.first = []
        self.last = deque(maxlen=LISTED)

    def add(self, failure):
        self.count += 1
        failure["number"] = self.count
        (self.first if len(self.first) < LISTED else self.last).append(failure)


def position(bass, stream):
    """The device's position in `stream`, in bytes: what has been played."""
    return bass.BASS_ChannelGetPosition(stream, BASS_POS_BYTE)


def moves_within(bass, stream, start, seconds):
    """Whether `stream`'s position moves from `start` within `seconds`."""
    began = time.monotonic()
    while position(bass, stream) == start:
        if time.monotonic() - began >= seconds:
            return False
        wait(0.01)
    return True


def recover(bass, guard, options, stream, failure):
    """After a failure of the device: plays `stream` on from where it
    stopped, reopening the device while BASS refuses, for at most
    --recover-within seconds; fills in how it went. A stalled device, which
    BASS did not report and which plays on as far as BASS can tell, is
    reopened at once, and is back only once the stream's position moves
    again. True once it plays, False if the device did not come back."""
    start = time.monotonic()
    guard.arm(options["recover_within"] + GRACE, "BASS_Init with BASS_DEVICE_REINIT")
    failure.update(play_error=0, tries=0, back_after=-1.0)
    stalled = failure["stalled"]
    try:
        while True:
            if not stalled and bass.BASS_ChannelPlay(stream, 0):
                failure["back_after"] = time.monotonic() - start
                break
            if not stalled and failure["play_error"] == 0:
                failure["play_error"] = bass.BASS_ErrorGetCode()
            # BASS_ERROR_START: the device has stopped; reopen it in place. The
            # stream, its DSP functions and syncs stay as they were.
            failure["tries"] += 1
            if bass.BASS_Init(options["device"], FREQUENCY,
                              options["device_flags"] | BASS_DEVICE_REINIT, None, None) and \
                    bass.BASS_ChannelPlay(stream, 0):
                left = options["recover_within"] - (time.monotonic() - start)
                if not stalled or moves_within(bass, stream, position(bass, stream),
                                               max(left, 0.1)):
                    failure["back_after"] = time.monotonic() - start
                    break
            if time.monotonic() - start >= options["recover_within"]:
                break
            wait(0.1)
    finally:
        guard.disarm()
    return failure["back_after"] >= 0


def play(bass, lib, guard, options, stream, tap, frame, record):
    """Plays `stream` on the current device until it stops, the tap copying
    what goes to the device, and gets past each failure of the device; the
    data copied. A failure is what tovrin's flag reports, or a stream
    playing or paused by its device (never by the host) that made no
    progress for STALL_SECONDS. The wait is bounded by
    the audio's length and a margin, plus the time spent waiting for the
    device and RESTART_STALL (and the time a stall took to see) for each
    time it came back, so that a device that never plays cannot hang the
    host."""
    limit = len(tap.data) // frame // FREQUENCY * 100 + 1000
    waited = 0
    start = time.monotonic()
    if not bass.BASS_ChannelPlay(stream, 0):
        raise Failure(f"cannot play the stream (error {bass.BASS_ErrorGetCode()})")
    if options["device"] != 0:
        print(f"playing on device {options['device']}", flush=True)
    ended = False
    at = position(bass, stream)
    moved = time.monotonic()
    late_until = 0.0
    while waited < limit:
        state = bass.BASS_ChannelIsActive(stream)
        if state == BASS_ACTIVE_STOPPED:
            ended = True
            break
        waited += 1
        check_stop()
        was, at = at, position(bass, stream)
        if at != was:
            moved = time.monotonic()
        reported = lib.tovrin_getDeviceStatus() == tovrin.DEVICE_FAILED
        if reported and state == BASS_ACTIVE_PLAYING and time.monotonic() < late_until:
            lib.tovrin_resetDeviceStatus()
            late_until = 0.0
            reported = False
            print("device failure reported late, the stall before: not a new failure", flush=True)
        if reported or (state in (BASS_ACTIVE_PLAYING, BASS_ACTIVE_PAUSED_DEVICE) and
                        time.monotonic() - moved >= STALL_SECONDS):
            # Reset first, then react: a failure that BASS reports while the
            # device is being reopened stays recorded for the next poll.
            lib.tovrin_resetDeviceStatus()
            failure = {"seen": time.monotonic() - start, "unix_time": time.time(),
                       "state": bass.BASS_ChannelIsActive(stream), "stalled": not reported}
            if failure["stalled"]:
                print(f"device stalled: the stream made no progress for {STALL_SECONDS} s, "
                      "which BASS did not report")
            print(f"device failure seen at {failure['seen']:.3f} s (unix time "
                  f"{failure['unix_time']:.3f}); status reset; channel state {failure['state']}",
                  flush=True)
            record.add(failure)
            if not recover(bass, guard, options, stream, failure):
                raise DeviceGone()
            print(f"device back after {failure['back_after']:.3f} s (BASS_ChannelPlay error "
                  f"{failure['play_error']}, {failure['tries']} BASS_Init with "
                  f"BASS_DEVICE_REINIT); playing on", flush=True)
            # A device that starts again can hold its first buffer for a
            # while (PulseAudio's, 2 s): that much more time to play, and
            # the time a stall took to see.
            limit += (RESTART_STALL + (STALL_SECONDS if failure["stalled"] else 0)) * 100
            moved = time.monotonic()
            at = position(bass, stream)
            late_until = moved + LATE_REPORT_SECONDS if failure["stalled"] else 0.0
        wait(0.01)
    bass.BASS_ChannelStop(stream)
    poll_device(lib)
    check_stop()
    if not ended or tap.overflow:
        raise Failure("the stream did not play to its end")
    return memoryview(tap.data)[:tap.size]


def report(bass, options, record):
    """What --play saw of the device, at the end."""
    device = BASS_DEVICEINFO()
    name = device.name.decode(errors="replace") if bass.BASS_GetDeviceInfo(
        options["device"], ctypes.byref(device)) and device.name else "no name"
    print(f"played on device {options['device']} ({name}): {record.count} device "
          f"failure{'' if record.count == 1 else 's'}")
    listed = record.first + list(record.last)
    for i, failure in enumerate(listed):
        if i == len(record.first) and failure["number"] > i + 1:
            print(f"  failures {i + 1} to {failure['number'] - 1}: not kept")
        seen = f"seen at {failure['seen']:.3f} s{' (stalled)' if failure['stalled'] else ''}"
        if failure.get("back_after", -1) >= 0:
            print(f"  failure {failure['number']}: {seen}, back after "
                  f"{failure['back_after']:.3f} s")
        else:
            print(f"  failure {failure['number']}: {seen}, not back "
                  f"within {options['recover_within']} s")
    sys.stdout.flush()


def boost(bass, lib, guard, stream, options, data, record):
    """Checks the channel and the input, registers tovrin's callbacks, queues
    the input and ends the stream, decodes or plays it and writes OUTPUT.
    The callbacks are removed again."""
    size = len(data)
    check_suitable(bass, stream)
    frame = FORMATS[options["format"]][1] * options["channels"]
    if size % frame:
        raise Failure(f"refused: {options['input']} is {size} bytes, not a whole number of "
                      f"{frame}-byte sample frames")
    if exists(options["output"]):
        raise Failure(f"{options['output']} exists already; give a new file")
    if options["no_ramp"] and not bass.BASS_ChannelSetAttribute(stream, BASS_ATTRIB_NORAMP, 1.0):
        raise Failure(f"cannot turn the start ramp off (error {bass.BASS_ErrorGetCode()})")
    info = BASS_CHANNELINFO()
    bass.BASS_ChannelGetInfo(stream, ctypes.byref(info))
    boost_proc = tovrin.DSPPROC(lib.tovrin_DSP_getProcAddress_boost(info.chans))
    device_fail_proc = tovrin.SYNCPROC(lib.tovrin_DSP_getProcAddress_deviceFail())
    dsp = bass.BASS_ChannelSetDSP(stream, boost_proc, None, 0)
    sync = bass.BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, device_fail_proc, None)
    tap = Tap(size) if options["play"] else None
    copy = 0
    try:
        if tap is not None:
            copy = bass.BASS_ChannelSetDSP(stream, tap.proc, None, -1)
        if not dsp or not sync or (tap is not None and not copy):
            raise Failure(f"cannot register tovrin's callbacks (error {bass.BASS_ErrorGetCode()})")
        lib.tovrin_DSP_setVolume(options["gain"])
        # The input and the end of the stream, after the callbacks: a stream
        # that plays takes its first buffer through them at once. Without the
        # end flag BASS waits for more data for ever.
        buffer = (ctypes.c_char * max(size, 1)).from_buffer(data) if size else None
        if bass.BASS_StreamPutData(stream, buffer, size | BASS_STREAMPROC_END) == FAILED:
            raise Failure(f"BASS_StreamPutData failed (error {bass.BASS_ErrorGetCode()})")
        del buffer
        try:
            boosted = play(bass, lib, guard, options, stream, tap, frame, record) \
                if tap is not None else decode(bass, lib, stream, size)
        finally:
            if options["play"] and options["device"] != 0:
                report(bass, options, record)
        write_whole(guard, options["output"], boosted)
    finally:
        # BASS calls the callbacks no more once they are removed and the
        # stream freed; only then is tovrin's lock destroyed.
        if dsp:
            bass.BASS_ChannelRemoveDSP(stream, dsp)
        if copy:
            bass.BASS_ChannelRemoveDSP(stream, copy)
        if sync:
            bass.BASS_ChannelRemoveSync(stream, sync)


def run(guard, options):
    data = read_input(options["input"])
    try:
        lib = tovrin.load()
        bass = load_bass()
        if options["play"]:
            load_play(bass)
    except (OSError, AttributeError) as error:
        raise Failure(f"cannot load a library: {error}") from None
    if options["play"]:
        version = bass.BASS_GetVersion()
        print("BASS version " + ".".join(str(version >> shift & 0xFF)
                                          for shift in (24, 16, 8, 0)), flush=True)
    if not bass.BASS_Init(options["device"], FREQUENCY, options["device_flags"], None, None):
        raise Failure(f"BASS_Init of device {options['device']} failed "
                      f"(error {bass.BASS_ErrorGetCode()})")
    stream = 0
    try:
        if options["float_dsp"] and not bass.BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1):
            raise Failure(f"cannot turn BASS_CONFIG_FLOATDSP on (error {bass.BASS_ErrorGetCode()})")
        lib.tovrin_init()
        try:
            flags = FORMATS[options["format"]][0] | (0 if options["play"] else BASS_STREAM_DECODE)
            stream = bass.BASS_StreamCreate(FREQUENCY, options["channels"], flags,
                                            STREAMPROC_PUSH, None)
            if not stream:
                raise Failure(f"BASS_StreamCreate failed (error {bass.BASS_ErrorGetCode()})")
            boost(bass, lib, guard, stream, options, data, Record())
        finally:
            if stream:
                bass.BASS_StreamFree(stream)
            lib.tovrin_free()
    finally:
        if options["device"] != 0:
            # On a device whose sound server has stopped, this can block.
            guard.arm(FREE_WITHIN, "BASS_Free")
        bass.BASS_Free()
        guard.disarm()


def main(argv):
    options = parse(argv)
    if isinstance(options, str):
        print(f"{argv[0]}: {options}; usage: {argv[0]} {USAGE}", file=sys.stderr)
        return 2
    guard = Guard()
    try:
        run(guard, options)
    except Interrupted as interrupted:
        return interrupted.args[0]
    except DeviceGone:
        print(f"device {options['device']} did not come back within "
              f"{options['recover_within']} s: giving up", file=sys.stderr)
        return STATUS_DEVICE_GONE
    except Failure as failure:
        if _stop:
            return _stop
        print(failure, file=sys.stderr)
        return 1
    return _stop


if __name__ == "__main__":
    sys.exit(main(sys.argv))
