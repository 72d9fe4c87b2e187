"""ctypes declarations for tovrin, for Python 3 hosts (standard library only).

The seven exports are cdecl everywhere, so the library is opened with CDLL.
The callbacks use the engine's convention: stdcall on 32-bit Windows
(WINFUNCTYPE), the platform's only convention elsewhere (CFUNCTYPE). A host
hands the addresses to the engine unchanged. Where the engine's binding
declares a registration parameter with a function type, wrap the address in
it, DspProc(address) or SyncProc(address): a function type made from an
address passes that same address. DspProc and SyncProc also serve a host that
calls a callback itself, as a test or a stand-in engine does.

Load the library by its full path: Python 3.8 and later on Windows no longer
search PATH or the current directory for a DLL (os.add_dll_directory adds a
folder to search). Keep the library object alive while any callback is
registered.

Poll tovrin_getDeviceStatus from the host's own thread; on a failure call
tovrin_resetDeviceStatus first, then react, so that a failure reported while
the host reacts stays recorded for the next poll. Remove the DSP and the sync
and stop the channel before tovrin_free. The gain and the flag are one per
loaded library file, shared by every channel and component.
"""
import ctypes
import sys

DEVICE_FAILED = 0
DEVICE_HEALTHY = 1

if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
    _CALLBACK = ctypes.WINFUNCTYPE
else:
    _CALLBACK = ctypes.CFUNCTYPE

# void (uint32_t dsp, uint32_t channel, void *buffer, uint32_t length, void *user)
DspProc = _CALLBACK(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                    ctypes.c_uint32, ctypes.c_void_p)
# void (uint32_t sync, uint32_t channel, uint32_t data, void *user)
SyncProc = _CALLBACK(None, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                     ctypes.c_void_p)

_EXPORTS = {
    "tovrin_DSP_setVolume": (ctypes.c_int32, [ctypes.c_float]),
    "tovrin_DSP_getProcAddress_boost": (ctypes.c_void_p, [ctypes.c_int32]),
    "tovrin_init": (ctypes.c_int32, []),
    "tovrin_free": (ctypes.c_int32, []),
    "tovrin_getDeviceStatus": (ctypes.c_int32, []),
    "tovrin_resetDeviceStatus": (ctypes.c_int32, []),
    "tovrin_DSP_getProcAddress_deviceFail": (ctypes.c_void_p, []),
}

LIBRARY_NAME = "tovrin.dll" if sys.platform == "win32" else "libtovrin.so"


def load(path=LIBRARY_NAME):
    """Opens the library (best by its full path) and declares its exports.
    Raises OSError when the file cannot be loaded and AttributeError when an
    export is missing."""
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in _EXPORTS.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib
