"""What the demo's helpers, make_tone.py and plot_boost.py, share: one line
on stderr and status 2 for an unusable argument, a number argument read as
the WAV tool reads its own, and a file written whole or not at all. The file is made under a temporary name beside its target and
renamed over it at the end; a failure, Ctrl-C, SIGTERM or SIGHUP removes the
temporary file and leaves the target as it was."""
import argparse
import os
import signal
import sys
import tempfile

# The WAV tool ships alone, so it holds the one reader of number arguments.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir,
                                "tools", "boost_wav"))
from boost_wav import number  # noqa: E402,F401


class Parser(argparse.ArgumentParser):
    """argparse whose errors are one line, "PROGRAM: message", and status 2."""

    def __init__(self, program, **options):
        super().__init__(**options)
        self.program = program

    def error(self, message):
        sys.stderr.write("{}: {}\n".format(self.program, message))
        sys.exit(2)

    def check_target(self, path):
        """An unusable output name is an argument error, found before any work."""
        folder = os.path.dirname(path) or os.curdir
        if not os.path.isdir(folder):
            self.error("cannot write {}: no folder {}".format(path, folder))
        if os.path.isdir(path):
            self.error("cannot write {}: it is a directory".format(path))


class Ended(BaseException):
    """A signal that would end the program: the temporary file goes first."""


def on_signal(signum, frame):
    raise Ended(signum)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_whole(path, make):
    """Calls make(file) on a temporary file in PATH's folder, then renames it
    over PATH. Raises OSError (the temporary file removed) on failure."""
    folder = os.path.dirname(path) or os.curdir
    if os.path.isdir(path):
        raise IsADirectoryError(0, "it is a directory", path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".",
                                         suffix=".part")
    try:
        with os.fdopen(handle, "wb") as f:
            make(f)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def write(program, path, make):
    """write_whole(path, make), ended cleanly by the signals that would end
    the program (where they are not ignored, as under nohup). Returns the
    exit status: 0 when written, 1 when writing failed, 130 when interrupted,
    saying why in one line on stderr."""
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name) and signal.getsignal(getattr(signal, name)) == signal.SIG_DFL:
            signal.signal(getattr(signal, name), on_signal)
    try:
        write_whole(path, make)
    except OSError as error:
        sys.stderr.write("{}: cannot write {}: {}\n".format(program, path,
                                                             error.strerror or error))
        return 1
    except (KeyboardInterrupt, Ended):
        sys.stderr.write("{}: interrupted; {} not written\n".format(program, path))
        return 130
    return 0
