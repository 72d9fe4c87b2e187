"""python -m tovrin INPUT.wav OUTPUT.wav [--gain G] [...]: boosts a 16-bit PCM
WAV file through the library of this package; --help says more. The wheel
holds the demo as tovrin/_demo.py (examples/boost_wav.py of tovrin's
sources, named python -m tovrin there); the source tree runs that file
itself."""
import sys

try:
    from tovrin import _demo
except ImportError:
    sys.exit("python -m tovrin: this copy of tovrin has no demo (the wheel's has); "
             "in tovrin's sources, run examples/boost_wav.py")

sys.exit(_demo.main())
