"""Checks an installed tovrin wheel as its user takes it; run with the
Python of the environment it is installed in, from a folder of its own:

    python check_installed.py

- `import tovrin` finds the installed package, and load() its own library;
- `python -m tovrin IN.wav OUT.wav --gain G` writes exactly the input with
  every sample scaled as the library defines it (the exact product,
  truncated toward zero, saturated), computed here independently;
- an input it cannot read is one line on stderr and status 1.
Prints what it checked; exits 1 on the first check that fails.
"""
import os
import struct
import subprocess
import sys
import wave


def fail(message):
    sys.exit("FAILED: " + message)


def scaled(sample, gain):
    single = struct.unpack("<f", struct.pack("<f", gain))[0]
    return max(-32768, min(32767, int(sample * single)))


def main():
    import tovrin

    package = os.path.dirname(os.path.abspath(tovrin.__file__))
    if not package.startswith(os.path.realpath(sys.prefix) + os.sep) and \
            not package.startswith(os.path.abspath(sys.prefix) + os.sep):
        fail("tovrin was imported from {}, outside {}".format(package, sys.prefix))
    candidates = tovrin.library_candidates()
    if not os.path.isfile(candidates[0]) or os.path.dirname(candidates[0]) != package:
        fail("the package's own library is not where load() looks first: {}".format(candidates))
    print("import tovrin: {} (from {})".format(package, os.getcwd()))

    gain = 2.5
    samples = [0, 1, -1, 3, -3, 100, -100, 13106, 13107, -13107, -13108, 20000, -20000,
               32767, -32768] * 300
    with wave.open("in.wav", "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(struct.pack("<{}h".format(len(samples)), *samples))
    with open("in.wav", "rb") as f:
        original = f.read()
    header = len(original) - 2 * len(samples)
    want = original[:header] + struct.pack(
        "<{}h".format(len(samples)), *(scaled(s, gain) for s in samples))
    run = subprocess.run([sys.executable, "-m", "tovrin", "in.wav", "out.wav", "--gain", str(gain)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if run.returncode != 0:
        fail("python -m tovrin exited {}: {}{}".format(run.returncode, run.stdout, run.stderr))
    with open("out.wav", "rb") as f:
        got = f.read()
    if got != want:
        fail("python -m tovrin did not write the input boosted by {}".format(gain))
    print("python -m tovrin in.wav out.wav --gain {}: output exact ({} bytes)".format(gain, len(got)))

    run = subprocess.run([sys.executable, "-m", "tovrin", "missing.wav", "out2.wav"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    lines = run.stderr.splitlines()
    if run.returncode != 1 or len(lines) != 1 or "Traceback" in run.stderr \
            or os.path.exists("out2.wav"):
        fail("a missing input gave status {} and {!r}".format(run.returncode, run.stderr))
    print("a missing input: status 1, {}".format(lines[0]))
    if not lines[0].startswith("python -m tovrin: "):
        fail("a missing input's message does not name python -m tovrin: {!r}".format(lines[0]))

    run = subprocess.run([sys.executable, "-m", "tovrin", "--help"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if run.returncode != 0 or not run.stdout.startswith("usage: python -m tovrin "):
        fail("python -m tovrin --help gave status {} and {!r}".format(
            run.returncode, (run.stdout or run.stderr).splitlines()[:1]))
    print("python -m tovrin --help: {}".format(run.stdout.splitlines()[0]))


main()
