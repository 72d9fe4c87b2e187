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

DSPPROC and SYNCPROC are the engine's callback types under its own names, the
same types as DspProc and SyncProc.

Poll tovrin_getDeviceStatus from the host's own thread; on a failure call
tovrin_resetDeviceStatus first, then react, so that a failure reported while
the host reacts stays recorded for the next poll. Remove the DSP and the sync
and stop the channel before tovrin_free. The gain and the flag are one per
loaded library file, shared by every channel and component.
"""
import ctypes
import os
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
