"""The host contract, one table for every host program: each row is a case
(what lies at INPUT, OUTPUT and OUTPUT.part, the GAIN, a FAT disk, full or
not, a signal during the write) with the exit status and the one line that
every host must give, and what must be on disk afterwards. It runs one host program
(with its runtime or emulator) over every row and prints one line per row:

    HOST: ROW: PASS|FAIL|SKIP (what was expected; what happened)

    python3 host_contract.py --host NAME [--work DIR] [--skip GROUP|ROW=REASON]...
        [--env NAME=VALUE]... -- COMMAND [ARG...]

Each run happens in a folder of its own, with INPUT and OUTPUT given as
names relative to it, so that a program under wine sees the same paths. Rows
come in groups (gain, output, links, input, special, vfat, signals); a
group that cannot be asked of a host (links under wine) is skipped with the
reason given, and so is a single row named in full. The status is 0 when no
row failed.
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Every run must end within this (a refusal within SHORT); a FIFO read that
# waits for a writer, or a host that hangs on a signal, fails its row instead
# of the whole test.
TIMEOUT = 60
SHORT = 15
# A signalled host must end within a second (a little more for a slow
# emulator, which is not what is measured here).
SIGNAL_WITHIN = 5
FRAMES = 4096  # stereo 16-bit frames of the small input
BIG_INPUT = 64 << 20  # bytes: the write that a signal lands in (tens of ms)
FULL_DISK = 1 << 20  # bytes of the vfat image; the input is twice that

USAGE_LINE = "GAIN must be a number"
EXISTS_LINE = "exists already; give a new file"
PART_LINE = ".part exists already; remove it or give another OUTPUT"


class Skip(Exception):
    """This row cannot be run here; the reason."""


class Failed(Exception):
    """What the host did against the contract."""


def samples():
    """Every 37th 16-bit value, wrapping: both signs, full scale and zero."""
    return [(i * 37) % 65536 - 32768 for i in range(FRAMES * 2)]


def pcm(values):
    return struct.pack(f"<{len(values)}h", *values)


def boosted(values, gain):
    """tovrin's product: the gain as a 32-bit float, the product in double
    precision truncated toward zero and saturated."""
    gain = struct.unpack("<f", struct.pack("<f", gain))[0]
    return [max(-32768, min(32767, int(v * gain))) for v in values]


class Run:
    """One row's folder and what the host did there."""

    def __init__(self, folder):
        self.folder = folder
        self.status = None
        self.stderr = ""

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data=b"keep"):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def link(self, name, target):
        os.symlink(target, self.path(name))


class Table:
    def __init__(self, host, command, env, skips, work, late_signals=False):
        self.host, self.command, self.env, self.skips = host, command, env, skips
        self.late_signals = late_signals
        if work is None:
            self.work = tempfile.mkdtemp(prefix="host_contract_")
        else:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            self.work = work
        self.input = pcm(samples())

    def run(self, run, args, interrupt=None, timeout=TIMEOUT):
        """Runs the host in the row's folder; fills in the status and stderr.
        With `interrupt`, the signal is sent during the write (see
        `signal_during_write`)."""
        try:
            process = subprocess.Popen(self.command + args, cwd=run.folder, env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        except OSError as error:
            raise Failed(f"cannot run {self.command[0]}: {error.strerror}")
        if interrupt is not None:
            try:
                self.signal_during_write(run, process, interrupt)
            except Failed:
                process.kill()
                process.communicate()
                raise
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise Failed(f"still running after {timeout} s")
        run.status = process.returncode
        run.stderr = stderr.decode("utf-8", "replace")

    def signal_during_write(self, run, process, number):
        """Once OUTPUT.part exists, the host is stopped, OUTPUT is checked
        absent (the write has not ended: a write of tens of milliseconds
        would have had to end between two polls 0.2 ms apart, which fails
        the row rather than passing it), an OUTPUT that another program put
        there meanwhile is planted, and the signal sent as the host goes on.
        No timing decides where the signal lands."""
        part = run.path("out.raw.part")
        while not os.path.lexists(part):
            if process.poll() is not None:
                raise Failed(f"ended with status {process.returncode} before creating "
                             f"OUTPUT.part: {process.stderr.read().decode(errors='replace')}")
            time.sleep(0.0002)
        process.send_signal(signal.SIGSTOP)
        try:
            if os.path.lexists(run.path("out.raw")):
                raise Failed("the write had ended when the host was stopped: the input is "
                             "too small for this machine")
            run.write("out.raw", b"appeared meanwhile")
            process.send_signal(number)
        finally:
            process.send_signal(signal.SIGCONT)
        started = time.monotonic()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        if time.monotonic() - started > SIGNAL_WITHIN:
            raise Failed(f"took {time.monotonic() - started:.1f} s to end after the signal")

    # ---- What the host must have said and left ------------------------------

    @staticmethod
    def expect(run, status, line=None):
        lines = [text for text in run.stderr.splitlines() if text.strip()]
        shown = lines if len(lines) <= 3 else [lines[0], "...", lines[-1]]
        got = f"status {run.status}, stderr {shown!r} ({len(lines)} lines)"
        if run.status != status:
            raise Failed(f"expected status {status}; got {got}")
        if line is not None and (len(lines) != 1 or line not in lines[0]):
            raise Failed(f"expected one line with {line!r}; got {got}")

    @staticmethod
    def absent(run, *names):
        for name in names:
            if os.path.lexists(run.path(name)):
                raise Failed(f"{name} was left behind")

    @staticmethod
    def kept(run, name, data=b"keep"):
        if os.path.islink(run.path(name)) or run.read(name) != data:
            raise Failed(f"{name} was changed")

    @staticmethod
    def still_link(run, name, target):
        if not os.path.islink(run.path(name)) or os.readlink(run.path(name)) != target:
            raise Failed(f"the link {name} was changed")

    # ---- The rows ------------------------------------------------------------

    def row(self, says, status, line=None, args=("in.raw", "out.raw", "2"), plant=None,
            absent=("out.raw.part",), gain=None, check=None, interrupt=None, timeout=TIMEOUT,
            vfat=False, late=None):
        """One row of the contract: `plant` sets up the row's folder (by
        default the small input as in.raw), the host runs with `args` (and
        `interrupt`, see `run`), and must end with `status` and, when given,
        one line holding `line`, leave none of `absent`, and write OUTPUT (the
        second argument) as the input boosted by `gain`; `check` checks the
        rest. With `vfat`, it runs with a small vfat disk mounted at disk/
        (see `on_vfat`). The row says `says` when it passes. `late`, (STATUS,
        LINE, SAYS), is a second ending the row also takes, with the same
        checks of what is left."""
        def row(run):
            (plant or self.small_input)(run)
            self.run(run, list(args), interrupt=interrupt, timeout=timeout)
            if late is not None and run.status == late[0]:
                self.expect(run, late[0], late[1])
                said = late[2]
            else:
                self.expect(run, status, line)
                said = says
            self.absent(run, *absent)
            if gain is not None and run.read(args[1]) != pcm(boosted(samples(), gain)):
                raise Failed(f"OUTPUT is not the input boosted by {gain}")
            if check is not None:
                check(run)
            return said
        return (lambda run: self.on_vfat(run, lambda mount: row(run))) if vfat else row

    def small_input(self, run):
        run.write("in.raw", self.input)

    def on_vfat(self, run, check):
        """`check(mount)` with a 1 MiB vfat image mounted through FUSE at
        `mount` (fusefat needs no loop device), which has neither hard
        links nor a rename that refuses to replace."""
        missing = [tool for tool in ["mkfs.vfat", "fusefat", "fusermount"]
                   if shutil.which(tool) is None]
        if missing:
            raise Skip(f"needs {', '.join(missing)} (dosfstools, fusefat, fuse3)")
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            raise Skip("no usable /dev/fuse")
        image, mount = run.path("disk.img"), run.path("disk")
        with open(image, "wb") as f:
            f.truncate(FULL_DISK)
        made = subprocess.run(["mkfs.vfat", image], capture_output=True, text=True)
        if made.returncode != 0:
            raise Skip(f"cannot make the vfat image: {made.stderr.strip()}")
        os.mkdir(mount)
        mounted = subprocess.run(["fusefat", "-o", "rw+", image, mount],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            raise Skip(f"cannot mount vfat through FUSE: {mounted.stderr.strip()}")
        try:
            return check(mount)
        finally:
            subprocess.run(["fusermount", "-u", mount], capture_output=True)

    def rows(self):
        """(group, name, row) for every case of the contract."""
        for spelling, value in [("2", 2), ("2.5", 2.5), ("+2.5", 2.5), (".5", 0.5), ("5.", 5),
                                ("1e1", 10), ("2.5E-1", 0.25), ("-1", -1)]:
            yield "gain", f"gain {spelling!r} accepted", self.row(
                f"status 0, boosted by {value}", 0, args=("in.raw", "out.raw", spelling),
                gain=value)
        for spelling in ["1_0", " 2", "2 ", "0x2", "inf", "nan", "1e39", "", "2,5",
                         "\u0661"]:
            yield "gain", f"gain {spelling!r} refused", self.row(
                f"status 2, {USAGE_LINE!r}", 2, USAGE_LINE, args=("in.raw", "out.raw", spelling),
                absent=("out.raw", "out.raw.part"))

        def planted(*plants):
            def plant(run):
                self.small_input(run)
                for step in plants:
                    step(run)
            return plant

        def keep(name):
            return lambda run: run.write(name)

        def keep_link(name):
            def plant(run):
                run.write("target.raw")
                run.link(name, "target.raw")
            return plant

        def dangling(name):
            return lambda run: run.link(name, "victim.raw")

        def linked_kept(name):
            def check(run):
                self.still_link(run, name, "target.raw")
                self.kept(run, "target.raw")
            return check

        def dangling_kept(name):
            def check(run):
                self.still_link(run, name, "victim.raw")
                self.absent(run, "victim.raw")
            return check

        def folder_kept(run):
            if not os.path.isdir(run.path("out.raw")) or os.listdir(run.path("out.raw")):
                raise Failed("the folder at OUTPUT was changed")

        def output_there(plant, check):
            return self.row(f"status 1, {EXISTS_LINE!r}, left as it was", 1, EXISTS_LINE,
                            plant=planted(plant), check=check)

        def part_there(plant, check):
            return self.row(f"status 1, {PART_LINE!r}, nothing written through it", 1,
                            PART_LINE, plant=planted(plant), absent=("out.raw",), check=check)

        yield "output", "OUTPUT an existing file", output_there(
            keep("out.raw"), lambda run: self.kept(run, "out.raw"))
        yield "output", "OUTPUT an existing folder", output_there(
            lambda run: os.mkdir(run.path("out.raw")), folder_kept)
        yield "links", "OUTPUT a link to a file", output_there(
            keep_link("out.raw"), linked_kept("out.raw"))
        yield "links", "OUTPUT a dangling link", output_there(
            dangling("out.raw"), dangling_kept("out.raw"))
        yield "output", "OUTPUT.part an existing file", part_there(
            keep("out.raw.part"), lambda run: self.kept(run, "out.raw.part"))
        yield "links", "OUTPUT.part a link to a file", part_there(
            keep_link("out.raw.part"), linked_kept("out.raw.part"))
        yield "links", "OUTPUT.part a dangling link", part_there(
            dangling("out.raw.part"), dangling_kept("out.raw.part"))

        def bad_input(plant, name):
            return self.row("status 1, 'cannot read ...', no OUTPUT", 1, "cannot read",
                            args=(name, "out.raw", "2"), plant=plant,
                            absent=("out.raw", "out.raw.part"), timeout=SHORT)

        def linked_input(run):
            run.write("samples.raw", self.input)
            run.link("in.raw", "samples.raw")

        def output_empty(run):
            if run.read("out.raw") != b"":
                raise Failed("OUTPUT is not empty")

        yield "special", "INPUT a device (/dev/null)", bad_input(lambda run: None, "/dev/null")
        yield "input", "INPUT a folder", bad_input(lambda run: os.mkdir(run.path("in")), "in")
        yield "special", "INPUT a FIFO", bad_input(lambda run: os.mkfifo(run.path("in")), "in")
        yield "input", "INPUT missing", bad_input(lambda run: None, "in.raw")
        yield "links", "INPUT a link to a file", self.row(
            "status 0, boosted by 2", 0, plant=linked_input, gain=2)
        yield "input", "INPUT empty", self.row(
            "status 0, an empty OUTPUT", 0, plant=lambda run: run.write("in.raw", b""),
            check=output_empty)
        yield "input", "INPUT not whole frames", self.row(
            "status 1, 'not a whole number ...', no OUTPUT", 1, "not a whole number",
            plant=lambda run: run.write("in.raw", self.input + b"x"),
            absent=("out.raw", "out.raw.part"))

        on_disk = ("in.raw", os.path.join("disk", "out.raw"), "2")

        def disk_holds(*names):
            def check(run):
                if sorted(os.listdir(run.path("disk"))) != sorted(names):
                    raise Failed(f"the disk holds {sorted(os.listdir(run.path('disk')))}, "
                                 f"not {' '.join(names) or 'nothing'}")
            return check

        yield "vfat", "OUTPUT on a full disk", self.row(
            "status 1, 'cannot write ...', nothing left on the disk", 1, "cannot write",
            args=on_disk, vfat=True, check=disk_holds(), absent=(),
            plant=lambda run: run.write(  # 2 MiB onto the 1 MiB disk
                "in.raw", self.input * (2 * FULL_DISK // len(self.input) + 1)))
        # An OUTPUT that fits, where the host has only a plain rename left to
        # put it in place.
        yield "vfat", "OUTPUT on a disk without links (vfat)", self.row(
            "status 0, boosted by 2, no OUTPUT.part", 0, args=on_disk, vfat=True, gain=2,
            check=disk_holds("out.raw"), absent=())

        def big_input(run):
            run.write("in.raw", self.input * (BIG_INPUT // len(self.input)))

        for number, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            says = f"status {status}, OUTPUT.part removed, the OUTPUT that appeared meanwhile kept"
            yield "signals", f"{number.name} during the write", self.row(
                says, status, plant=big_input, interrupt=number,
                check=lambda run: self.kept(run, "out.raw", b"appeared meanwhile"),
                late=(1, "exists already", says.replace(f"status {status}", "status 1 (the "
                      "runtime ran its handler after the host met that OUTPUT)"))
                if self.late_signals else None)

    def main(self):
        if shutil.which(self.command[0], path=self.env.get("PATH")) is None:
            print(f"{self.host}: cannot run {self.command[0]}: no such program")
            return 1
        counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
        for index, (group, name, row) in enumerate(self.rows()):
            if group in self.skips or name in self.skips:
                outcome, what = "SKIP", self.skips.get(name, self.skips.get(group))
            else:
                folder = os.path.join(self.work, f"row{index:02d}")
                os.mkdir(folder)
                try:
                    outcome, what = "PASS", row(Run(folder))
                except Skip as skip:
                    outcome, what = "SKIP", str(skip)
                except Failed as failure:
                    outcome, what = "FAIL", str(failure)
            counts[outcome] += 1
            print(f"{self.host}: {name}: {outcome} ({what})", flush=True)
        print(f"{self.host}: {counts['PASS']} passed, {counts['FAIL']} failed, "
              f"{counts['SKIP']} skipped")
        if counts["FAIL"] == 0:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print(f"{self.host}: the failed rows' folders are kept in {self.work}")
        return 1 if counts["FAIL"] else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--work", help="the rows' folders (emptied first)")
    parser.add_argument("--skip", action="append", default=[], metavar="GROUP=REASON",
                        help="a group of rows, or one row by its name, not asked of this host")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--late-signals", action="store_true",
                        help="the host's runtime runs its signal handlers on a thread of its "
                        "own (.NET, Mono), which may run only after the host, going on, met "
                        "the OUTPUT planted during the write: that ending (status 1, OUTPUT "
                        "exists already, nothing left behind) is taken too")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args(argv)
    # The rows run in folders of their own: a program named by a relative
    # path is named by its absolute one.
    options.command = [os.path.abspath(word) if i == 0 and os.sep in word else word
                       for i, word in enumerate(options.command)]
    env = dict(os.environ)
    for item in options.env:
        name, _, value = item.partition("=")
        env[name] = value
    skips = {}
    for item in options.skip:
        group, _, reason = item.partition("=")
        skips[group] = reason
    return Table(options.host, options.command, env, skips, options.work,
                 options.late_signals).main()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
