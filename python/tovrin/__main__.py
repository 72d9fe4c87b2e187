"""python -m tovrin INPUT.wav OUTPUT.wav [--gain G] [...]: boosts a 16-bit PCM
WAV file through the library of this package (the demo of tovrin's sources,
examples/boost_wav.py); --help says more."""
import sys

from tovrin import _demo

sys.exit(_demo.main())
