"""BASS declared with ctypes: right declarations, and wrong ones of each kind,
each marked on the line that the check must report (with -WIN32 where only
the convention on 32-bit Windows is wrong)."""
import ctypes
import sys

BASS_SAMPLE_FLOAT = 256
BASS_CONFIG_FLOATDSP = 25  # DIFFERS
BASS_STREAMPROC_END = 0x80000000
STREAMPROC_PUSH = ctypes.c_void_p(-1)
DWORD = ctypes.c_uint32
QWORD = ctypes.c_uint32  # DIFFERS

if sys.platform == "win32":
    CALLBACK = ctypes.WINFUNCTYPE
else:
    CALLBACK = ctypes.CFUNCTYPE
DSPPROC = CALLBACK(None, DWORD, DWORD, ctypes.c_void_p, DWORD, ctypes.c_void_p)
SYNCPROC = ctypes.CFUNCTYPE(None, DWORD, DWORD, DWORD, ctypes.c_void_p)  # DIFFERS-WIN32


class BASS_CHANNELINFO(ctypes.Structure):  # DIFFERS: 32 bytes
    _fields_ = [("freq", DWORD), ("chans", DWORD), ("flags", DWORD), ("ctype", DWORD),
                ("origres", DWORD), ("plugin", DWORD), ("sample", DWORD),
                ("filename", DWORD)]  # DIFFERS


def load():
    if sys.platform == "win32":
        bass = ctypes.WinDLL("bass.dll")
    else:
        bass = ctypes.CDLL("libbass.so")
    for name, restype, argtypes in [
        ("BASS_Init", ctypes.c_int, [ctypes.c_int, DWORD, DWORD, ctypes.c_void_p, ctypes.c_void_p]),
        ("BASS_ChannelSetDSP", DWORD, [DWORD, DSPPROC, ctypes.c_void_p, ctypes.c_int]),
        ("BASS_ChannelGetData", DWORD, [DWORD, ctypes.c_void_p, ctypes.c_uint64]),  # DIFFERS
    ]:
        function = getattr(bass, name)
        function.restype = restype
        function.argtypes = argtypes
    plain = ctypes.CDLL("bass")
    plain.BASS_GetConfig.restype = DWORD  # DIFFERS-WIN32
    plain.BASS_GetConfig.argtypes = [DWORD]
    return bass
