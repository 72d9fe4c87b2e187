"""ctypes declarations for tovrin, for Python 3 hosts (standard library only).

The seven exports are cdecl everywhere, so the library is opened with CDLL.
The callbacks use the engine's convention: WINFUNCTYPE on Windows (stdcall on
32-bit Windows), CFUNCTYPE elsewhere. A host
hands the addresses to the engine unchanged. Where the engine's binding
declares a registration parameter with a function type, wrap the address in
it, DspProc(address) or SyncProc(address): a function type made from an
address passes that same address. DspProc and SyncProc also serve a host that
calls a callback itself, as a test or a stand-in engine does.

load() with no argument finds the library by itself: first beside this
package (as a wheel ships it), then in the lib folder (bin on Windows) of
the install tree that holds the package in PREFIX/lib/python3/dist-packages,
then by
name through the system's loader (libtovrin.so.1, the name a runtime-only
install has; tovrin.dll on Windows, where Python 3.8 and later search neither
PATH nor the current directory: os.add_dll_directory adds a folder). Keep
the library object alive while any callback is registered.

open_library() is load() for a program that reports failures to its user:
it takes the first of the places the program names, and raises LoadError
with one line that says why a file would not load (a Windows DLL on Linux, a
32-bit library in a 64-bit Python) and what to do when there is none.

DSPPROC and SYNCPROC are the engine's callback types under its own names, the
same types as DspProc and SyncProc.

Poll tovrin_getDeviceStatus from the host's own thread; on a failure call
tovrin_resetDeviceStatus first, then react, so that a failure reported while
the host reacts stays recorded for the next poll. Remove the DSP and the sync
and stop the channel before tovrin_free. The gain and the flag are one per
loaded library file, shared by every channel and component.
"""
import ctypes
import errno
import os
import platform
import stat
import struct
import sys

DEVICE_FAILED = 0
DEVICE_HEALTHY = 1

if sys.platform == "win32":  # stdcall on 32-bit Windows, the one convention on 64-bit
    _CALLBACK = ctypes.WINFUNCTYPE
else:
    _CALLBACK = ctypes.CFUNCTYPE

# void (uint32_t dsp, uint32_t channel, void *buffer, uint32_t length, void *user)
DspProc = _CALLBACK(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                    ctypes.c_uint32, ctypes.c_void_p)
# void (uint32_t sync, uint32_t channel, uint32_t data, void *user)
SyncProc = _CALLBACK(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                     ctypes.c_void_p)
DSPPROC = DspProc
SYNCPROC = SyncProc

_EXPORTS = {
    "tovrin_DSP_setVolume": (ctypes.c_int32, [ctypes.c_float]),
    "tovrin_DSP_getProcAddress_boost": (ctypes.c_void_p, [ctypes.c_int32]),
    "tovrin_init": (ctypes.c_int32, []),
    "tovrin_free": (ctypes.c_int32, []),
    "tovrin_getDeviceStatus": (ctypes.c_int32, []),
    "tovrin_resetDeviceStatus": (ctypes.c_int32, []),
    "tovrin_DSP_getProcAddress_deviceFail": (ctypes.c_void_p, []),
}

LIBRARY_NAME = "tovrin.dll" if sys.platform == "win32" else "libtovrin.so.1"


def library_candidates():
    """The files load() tries, in order, before the loader's own search."""
    here = os.path.dirname(os.path.abspath(__file__))
    places = [here]
    if here.replace("\\", "/").endswith("/lib/python3/dist-packages/tovrin"):
        prefix = os.path.join(here, *[os.pardir] * 4)
        places.append(os.path.join(prefix, "bin" if sys.platform == "win32" else "lib"))
    return [os.path.normpath(os.path.join(place, LIBRARY_NAME)) for place in places]


def load(path=None):
    """Opens the library and declares its exports: the file at `path`, or
    with none the first of library_candidates() that exists, else
    LIBRARY_NAME through the system's loader. Raises OSError when the file
    cannot be loaded and AttributeError when an export is missing."""
    if path is None:
        path = next((c for c in library_candidates() if os.path.isfile(c)), LIBRARY_NAME)
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in _EXPORTS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


# ---- Why a library will not load --------------------------------------------

# The processor names that ELF and PE headers give (e_machine, Machine).
ELF_MACHINES = {3: "x86 (i386)", 8: "MIPS", 0x14: "PowerPC", 0x15: "PowerPC 64", 0x16: "s390",
                0x28: "ARM", 0x3E: "x86-64", 0xB7: "ARM64 (AArch64)", 0xF3: "RISC-V",
                0x102: "LoongArch"}
PE_MACHINES = {0x14C: "x86 (i386)", 0x8664: "x86-64", 0x1C0: "ARM", 0x1C4: "ARM (Thumb-2)",
               0xAA64: "ARM64"}


class LoadError(Exception):
    """The library could not be opened; the message is one line for the user."""


def kind_of(mode):
    """What a file that is not a regular file is, for a message."""
    for test, kind in [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")]:
        if test(mode):
            return kind
    return "not a regular file"


def this_machine():
    """The processor and word size this Python runs with, as the ELF and PE
    names give them."""
    bits = 8 * struct.calcsize("P")
    machine = platform.machine().lower()
    names = {"x86_64": "x86-64", "amd64": "x86-64", "i386": "x86 (i386)", "i686": "x86 (i386)",
             "x86": "x86 (i386)", "aarch64": "ARM64 (AArch64)", "arm64": "ARM64 (AArch64)"}
    name = names.get(machine, "ARM" if machine.startswith("arm") else machine)
    if name == "x86-64" and bits == 32:
        name = "x86 (i386)"
    if name == "ARM64 (AArch64)" and bits == 32:
        name = "ARM"
    return name, bits


def built_for(path):
    """What a library file is built for, from its ELF or PE header:
    (format, processor, bits), or None when it is neither."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if head[:4] == b"\x7fELF" and len(head) >= 20:
                bits = {1: 32, 2: 64}.get(head[4], 0)
                order = "<" if head[5] != 2 else ">"
                machine = struct.unpack_from(order + "H", head, 18)[0]
                return "ELF", ELF_MACHINES.get(machine, "machine 0x{:X}".format(machine)), bits
            if head[:2] == b"MZ" and len(head) >= 64:
                f.seek(struct.unpack_from("<I", head, 0x3C)[0])
                pe = f.read(24)
                if pe[:4] == b"PE\0\0" and len(pe) >= 24:
                    machine = struct.unpack_from("<H", pe, 4)[0]
                    optional = struct.unpack_from("<H", pe, 20)[0]
                    magic = struct.unpack("<H", f.read(2))[0] if optional >= 2 else 0
                    bits = {0x10B: 32, 0x20B: 64}.get(magic, 0)
                    return "PE", PE_MACHINES.get(machine, "machine 0x{:X}".format(machine)), bits
    except (OSError, struct.error):
        pass
    return None


def why_not_loaded(path, error):
    """The real reason a library file did not load, where its header tells;
    else the loader's own message (`error`)."""
    if not os.path.exists(path):
        return os.strerror(errno.ENOENT)
    if not os.path.isfile(path):
        return "it is {}".format(kind_of(os.stat(path).st_mode))
    found = built_for(path)
    if found is None:
        return "it is not a shared library for this system ({})".format(error)
    kind, machine, bits = found
    here, here_bits = this_machine()
    windows = sys.platform == "win32"
    system = "ELF" if not windows and sys.platform != "darwin" else "PE" if windows else "Mach-O"
    built = "{}, {}-bit".format(machine, bits) if bits else machine
    if kind != system:
        what = "a Windows DLL" if kind == "PE" else "an ELF shared library (Linux and the like)"
        return "it is {} built for {}; this Python needs {} libraries".format(what, built, system)
    if (machine, bits) != (here, here_bits):
        return "it is built for {}, and this Python runs as {}, {}-bit".format(
            built, here, here_bits)
    return str(error)


def open_library(path=None, candidates=(), advice=""):
    """load(path), or with no path the first of `candidates` that is a file;
    raises LoadError with the reason, and with `advice` when no candidate
    exists. The current directory is never searched."""
    if path is None:
        path = next((c for c in candidates if os.path.isfile(c)), None)
        if path is None:
            raise LoadError("no tovrin library at {}: {}".format(" or ".join(candidates), advice))
    try:
        # A full path: Python 3.8 and later on Windows no longer search PATH.
        return load(os.path.abspath(path))
    except OSError as error:
        raise LoadError("cannot load the library {}: {}".format(path, why_not_loaded(path, error)))
    except AttributeError as error:
        raise LoadError("{} is not the tovrin library: {}".format(path, error))
