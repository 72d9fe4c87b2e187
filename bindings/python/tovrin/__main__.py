"""python -m tovrin INPUT.wav OUTPUT.wav [--gain G] [...]: boosts a 16-bit PCM
WAV file through the library of this package; --help says more. The wheel
holds the demo as tovrin/_demo.py (tools/boost_wav/boost_wav.py of tovrin's
sources, as it is), which is told here where its library is (beside it) and
what it is called; the source tree runs that file itself."""
import sys

try:
    from tovrin import _demo
except ImportError:
    sys.exit("python -m tovrin: this copy of tovrin has no demo (the wheel's has); "
             "in tovrin's sources, run tools/boost_wav/boost_wav.py")

_demo.INSTALLED_LIBRARY_DIR = "."
_demo.PROGRAM = _demo.USAGE = "python -m tovrin"
sys.exit(_demo.main())
