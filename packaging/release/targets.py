"""The presets (CMakePresets.json and the files it includes) and the release
targets that they describe: every spelling of a target comes from here.

A release target is a configure preset with a vendor entry
{"tovrin": {"archive": "NAME", ...}}. Its entry must give each of
  archive   the archive that ships it, {version} for the version
            (tovrin-{version}-linux-arm64.tar.gz, tovrin-{version}-windows.zip)
  library   the file that a host loads (tovrin.dll, libtovrin.so.1)
  nuget     the NuGet runtime identifier (win-x86, linux-arm64)
  wheel     the wheel's platform tag (manylinux_2_17_aarch64, win32)
  format    the file format (objdump -f) of a DLL, the class (readelf -h) of
            an ELF library: pei-i386, ELF64
  machine   the machine as objdump -f (architecture) or readelf -h (Machine)
            names it: i386:x86-64, AArch64
  title     the library in words, as the checks name it
  engine    the folder of the engine's SDK (its zips unpacked side by side)
            that holds the engine's library for it: bass24/x64,
            bass24-linux/libs/aarch64
and may give
  debian    the Debian architecture of the machine that runs it natively
  folder    its folder in a zip that holds several targets (x64/)
  abi       a mark that readelf -h must show among the flags
  description  the machine in words, for a Linux archive's README.txt
Its toolchain file (its own or inherited) declares the compiler's GNU triple,
TOVRIN_LINUX_TRIPLE or TOVRIN_MINGW_TRIPLE, and for Linux the qemu-user
program (TOVRIN_QEMU, with TOVRIN_QEMU_OPTIONS) that runs its programs on a
machine of another kind; a Windows target's programs run under wine, which
only an x86-64 machine runs.
"""
import json
import os
import re
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
REQUIRED = ("archive", "library", "nuget", "wheel", "format", "machine", "title", "engine")


class Refusal(Exception):
    """What cannot be done, in one line, and the exit status that says so."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


def machine_arch():
    """This machine's Debian architecture: TOVRIN_MACHINE (so that any
    machine's choices can be shown on any other), else dpkg's, else the
    kernel's machine name as Debian spells it."""
    given = os.environ.get("TOVRIN_MACHINE")
    if given:
        return given
    try:
        return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        machine = os.uname().machine
        if re.fullmatch(r"i[3-6]86", machine):
            return "i386"
        if machine.startswith("armv7") or machine == "armv8l":
            return "armhf"
        return {"x86_64": "amd64", "aarch64": "arm64", "arm64": "arm64"}.get(machine, machine)


class Presets:
    """The configure and workflow presets, each file read once, in the order
    CMake reads them."""

    def __init__(self, root=None):
        self.root = root or os.environ.get("TOVRIN_ROOT") or ROOT
        self.configure, self.workflows, self._files = {}, [], []
        self._read(os.path.join(self.root, "CMakePresets.json"))

    def _read(self, path):
        path = os.path.normpath(path)
        if path in self._files:
            return
        self._files.append(path)
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as error:
            raise Refusal(f"cannot read the presets file {path}: {error}", 1)
        for preset in data.get("configurePresets", []):
            self.configure[preset["name"]] = preset
        for workflow in data.get("workflowPresets", []):
            self.workflows.append(workflow)
        for included in data.get("include", []):
            self._read(os.path.join(os.path.dirname(path), included))

    def inherited(self, name, key):
        """A configure preset's KEY, its own or its first parent's that has it."""
        preset = self.configure.get(name, {})
        if key in preset:
            return preset[key]
        parents = preset.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            value = self.inherited(parent, key)
            if value is not None:
                return value
        return None

    def toolchain(self, name):
        """The preset's toolchain file, relative to the source tree, or None."""
        value = self.inherited(name, "toolchainFile")
        return value.replace("${sourceDir}/", "") if value else None

    def toolchain_settings(self, name):
        """What the preset's toolchain file declares: set(NAME VALUE) lines."""
        toolchain = self.toolchain(name)
        if not toolchain:
            return {}
        try:
            with open(os.path.join(self.root, toolchain), encoding="utf-8") as f:
                return dict(re.findall(r"^set\((TOVRIN_[A-Z_]+) ([^)]*)\)$", f.read(), re.M))
        except OSError:
            raise Refusal(f"the preset {name} names the toolchain file {toolchain}, which cannot be read", 1)

    def vendor(self, name):
        return self.configure.get(name, {}).get("vendor", {}).get("tovrin", {})

    def targets(self):
        """The release targets, in the order of the presets files, each
        checked for the fields it must give."""
        found = []
        for name in self.configure:
            entry = self.vendor(name)
            if "archive" not in entry:
                continue
            for key in REQUIRED:
                if entry.get(key) in (None, ""):
                    raise Refusal(f"the release target {name} has no {key} in its preset", 1)
            if not self.toolchain(name):
                raise Refusal(f"the release target {name} has no toolchain in its preset", 1)
            found.append(Target(self, name))
        return found

    def target(self, name):
        targets = self.targets()
        for target in targets:
            if target.name == name:
                return target
        raise Refusal(f"'{name}' is not a release target (one of: {' '.join(t.name for t in targets)})")

    def status(self, name, arch=None):
        """Whether this machine runs the configure preset NAME's workflow:
        ("run", "") or ("skip", REASON). A Windows target's programs need
        wine, which runs x86 programs only on an x86-64 machine; a Linux
        target runs natively on its own kind of machine, and under qemu-user
        on x86-64 and 64-bit ARM machines, whose Debian packages are known to
        have the cross compilers and qemu-user."""
        arch = arch or machine_arch()
        settings = self.toolchain_settings(name)
        if "TOVRIN_MINGW_TRIPLE" in settings:
            if arch == "amd64":
                return "run", ""
            return "skip", ("its Windows x86 programs run only under wine on an x86-64 machine, "
                            f"and this one is {arch}")
        triple = settings.get("TOVRIN_LINUX_TRIPLE")
        if not triple or self.vendor(name).get("debian") == arch or arch in ("amd64", "arm64"):
            return "run", ""
        return "skip", ("the Linux cross targets (here {}) run on x86-64 and 64-bit ARM machines, "
                        "whose Debian packages are known to have their compilers and qemu-user, "
                        "and this one is {}").format(triple, arch)

    def stages(self, every=False):
        """The workflow stages: (name, status, reason), those marked
        {"fullRun": false} only with every."""
        for workflow in self.workflows:
            full = workflow.get("vendor", {}).get("tovrin", {}).get("fullRun", True)
            if full or every:
                yield (workflow["name"],) + self.status(workflow["steps"][0]["name"])


class Target:
    """One release target: its preset's entry and what this machine makes of it."""

    def __init__(self, presets, name):
        self.presets, self.name = presets, name
        self.entry = presets.vendor(name)
        self.settings = presets.toolchain_settings(name)

    def field(self, key, arch=None):
        if key in self.entry:
            value = self.entry[key]
            return ("true" if value else "false") if isinstance(value, bool) else str(value)
        computed = {"toolchain": lambda: self.presets.toolchain(self.name),
                    "triple": self.triple, "cc": lambda: self.triple() + "-gcc",
                    "run": lambda: self.run(arch), "windows": lambda: "yes" if self.windows() else "no",
                    "stand-in": self.stand_in, "build": self.build}
        if key in computed:
            return computed[key]()
        if key in ("debian", "folder", "abi", "description"):
            return ""
        raise Refusal(f"a release target has no field '{key}' (fields: "
                      f"{' '.join(REQUIRED + ('debian', 'folder', 'abi', 'description') + tuple(computed))})")

    def build(self):
        """The build tree of its preset, relative to the source tree: the one
        its workflow builds and tests, and scripts/package packages."""
        folder = self.presets.inherited(self.name, "binaryDir") or "${sourceDir}/build/${presetName}"
        return folder.replace("${sourceDir}/", "").replace("${presetName}", self.name)

    def built_stand_in(self, program=False):
        """The stand-in engine's library (or, with program, its tovrin_make_pcm)
        as this target's build made it: beside the tests where the build has
        them (build/TARGET for Windows, as the DLLs must lie together), else in
        its own folder."""
        file = ("tovrin_make_pcm" + (".exe" if self.windows() else "")) if program else self.stand_in()
        build = os.path.join(self.presets.root, self.build())
        for folder in (os.path.join(build, "tests", "engine", "stand-in"), build):
            if os.path.isfile(os.path.join(folder, file)):
                return os.path.join(folder, file)
        raise Refusal(f"no {file} in {build}/tests/engine/stand-in or {build}: run scripts/package first", 1)

    def windows(self):
        return "TOVRIN_MINGW_TRIPLE" in self.settings

    def triple(self):
        return self.settings.get("TOVRIN_MINGW_TRIPLE") or self.settings.get("TOVRIN_LINUX_TRIPLE", "")

    def stand_in(self):
        """The file name of the engine's library (and of the stand-in's) for it."""
        return "bass.dll" if self.windows() else "libbass.so"

    def run(self, arch=None):
        """How a program of it runs here: natively (empty) on its own kind of
        machine, under wine, or under qemu-user with the cross sysroot, as its
        toolchain file runs the tests."""
        if self.windows():
            return "wine"
        if self.entry.get("debian") == (arch or machine_arch()):
            return ""
        triple = self.triple()
        return " ".join(filter(None, (self.settings.get("TOVRIN_QEMU", ""), "-L", f"/usr/{triple}",
                                      self.settings.get("TOVRIN_QEMU_OPTIONS", ""))))

    def archive(self, version):
        return self.entry["archive"].format(version=version)

    def engine_dir(self, sdk):
        """(root, folder) of the SDK folder SDK in which the engine's library
        for this target lies: its zips' layout (bass24-linux/libs/aarch64
        under SDK) or one zip's own root (libs/aarch64 under SDK)."""
        zip_name, _, sub = self.entry["engine"].partition("/")
        if not sdk:
            raise Refusal("BASS_SDK is not set: the real engine is the vendor's, never in this "
                          "repository; unpack the BASS zips from un4seen.com "
                          f"({zip_name}.zip among them) into one folder and set BASS_SDK to it", 1)
        if not os.path.isdir(sdk):
            raise Refusal(f"BASS_SDK names {sdk}, which is not a folder", 1)
        file = self.stand_in()
        for root in (os.path.join(sdk, zip_name), sdk):
            if os.path.isfile(os.path.join(root, sub, file)):
                return os.path.realpath(root), sub
        raise Refusal(f"BASS_SDK names {sdk}, which holds no {zip_name}/{sub + '/' if sub else ''}{file} "
                      f"(nor {sub + '/' if sub else ''}{file} at its root)", 1)

    def engine_env(self, folder):
        """The environment in which a host of it running here finds the
        engine's library in FOLDER: WINEPATH under wine (searched after the
        program's own folder), the emulated loader's LD_LIBRARY_PATH under
        qemu, this machine's otherwise."""
        run = self.run()
        if run.startswith("wine"):
            previous = os.environ.get("WINEPATH")
            return "WINEPATH=Z:" + folder.replace("/", "\\") + (";" + previous if previous else "")
        if run.startswith("qemu"):
            return "QEMU_SET_ENV=LD_LIBRARY_PATH=" + folder
        previous = os.environ.get("LD_LIBRARY_PATH")
        return "LD_LIBRARY_PATH=" + folder + (":" + previous if previous else "")


def host(presets, arch=None):
    """The release target that this machine runs natively: its own build."""
    arch = arch or machine_arch()
    for target in presets.targets():
        if target.entry.get("debian") == arch:
            return target
    raise Refusal(f"no release target is built for this {arch} machine (no preset's entry "
                  f"gives \"debian\": \"{arch}\")", 1)
