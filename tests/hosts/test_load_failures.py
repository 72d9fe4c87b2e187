"""The failures that docs/hosts.md lists under "Why it won't load", each made
to happen here with the runtime a user has, and the message checked against
the one the guide quotes. Each case prints the message it saw.

Environment (set by CTest): TOVRIN_LIBRARY (libtovrin.so.1 of the build),
TOVRIN_BASS (the stand-in engine), TOVRIN_CC, and where present TOVRIN_DOTNET
with TOVRIN_BOOST_HOST_DLL, TOVRIN_MONO with TOVRIN_BOOST_HOST_EXE and
TOVRIN_MCS.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import tovrin  # noqa: E402

ENV = os.environ
LIBRARY = ENV.get("TOVRIN_LIBRARY")
BASS = ENV.get("TOVRIN_BASS")


def run(command, **environment):
    """Runs a host with only the given search path; its stdout and stderr."""
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env.update(DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1", **environment)
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
    return done.returncode, done.stdout + done.stderr


class LoadFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        work = cls.dir.name
        # A folder with the engine but no tovrin; one whose tovrin is marked
        # 32-bit (its ELF class byte), as a library of the other word size
        # is; one whose tovrin is marked for another processor of the same
        # word size (its e_machine), as the AArch64 library is on x86-64;
        # and a minimal input for the host programs.
        cls.no_tovrin = os.path.join(work, "no_tovrin")
        cls.wrong_class = os.path.join(work, "wrong_class")
        cls.other_machine = os.path.join(work, "other_machine")
        with open(LIBRARY, "rb") as f:
            own = struct.unpack("<H", f.read(20)[18:20])[0]
        other = 62 if own == 183 else 183  # EM_X86_64 on AArch64, else EM_AARCH64
        marks = {cls.wrong_class: (4, bytes([1])),  # EI_CLASS: ELFCLASS32
                 cls.other_machine: (18, struct.pack("<H", other))}
        for folder in (cls.no_tovrin, cls.wrong_class, cls.other_machine):
            os.mkdir(folder)
            shutil.copy(BASS, folder)
        for folder, (offset, mark) in marks.items():
            for name in ("libtovrin.so", "libtovrin.so.1"):
                target = os.path.join(folder, name)
                shutil.copy(LIBRARY, target)
                with open(target, "r+b") as f:
                    f.seek(offset)
                    f.write(mark)
        cls.input = os.path.join(work, "in.raw")
        with open(cls.input, "wb") as f:
            f.write(bytes(64))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def expect(self, what, status, message, wanted):
        line = next((line for line in message.splitlines() if wanted in line), message)
        print(f"\n{what} ({status}):\n  {line.strip()}")
        self.assertIn(wanted, message, what)

    def output(self, name):
        return os.path.join(self.dir.name, name)

    # ---- Python ---------------------------------------------------------
    def test_python(self):
        cases = [  # what, path, expected message
            ("not found", os.path.join(self.no_tovrin, "libtovrin.so.1"),
             "cannot open shared object file: No such file or directory"),
            ("wrong word size", os.path.join(self.wrong_class, "libtovrin.so.1"),
             "wrong ELF class: ELFCLASS32"),
            # The file is there, yet the loader says that it is not.
            ("another processor", os.path.join(self.other_machine, "libtovrin.so.1"),
             os.path.join(self.other_machine, "libtovrin.so.1") +
             ": cannot open shared object file: No such file or directory"),
        ]
        for what, path, wanted in cases:
            with self.subTest(what):
                with self.assertRaises(OSError) as caught:
                    tovrin.load(path)
                self.expect(f"Python, {what}", "OSError", str(caught.exception), wanted)
        lib = ctypes.CDLL(LIBRARY)
        with self.assertRaises(AttributeError) as caught:
            getattr(lib, "_tovrin_init@0")  # a 32-bit Windows stdcall decoration
        self.expect("Python, decorated name", "AttributeError", str(caught.exception),
                    "undefined symbol: _tovrin_init@0")

    # ---- C: linked without an rpath, and dlopen ---------------------------
    def test_c(self):
        program, loader = self.output("lifecycle"), self.output("dlopen")
        with open(loader + ".c", "w") as f:
            f.write("#include <dlfcn.h>\n#include <stdio.h>\n"
                    "int main(int argc, char **argv) {\n"
                    "    if (argc != 2 || dlopen(argv[1], RTLD_NOW) == NULL) {\n"
                    "        fprintf(stderr, \"dlopen: %s\\n\", argc == 2 ? dlerror() : \"usage\");\n"
                    "        return 1;\n    }\n    return 0;\n}\n")
        for command in ([ENV["TOVRIN_CC"], os.path.join(ROOT, "examples", "lifecycle.c"), "-I",
                         os.path.join(ROOT, "include"), "-L", os.path.dirname(LIBRARY),
                         "-ltovrin", "-o", program],
                        [ENV["TOVRIN_CC"], loader + ".c", "-o", loader, "-ldl"]):
            built = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stderr)
        not_found = ("error while loading shared libraries: libtovrin.so.1: "
                     "cannot open shared object file: No such file or directory")
        other = os.path.join(self.other_machine, "libtovrin.so.1")
        cases = [  # what, command, search path, status, expected message
            ("no rpath or LD_LIBRARY_PATH", [program], None, 127, not_found),
            ("another processor on LD_LIBRARY_PATH", [program], self.other_machine, 127,
             not_found),
            ("dlopen, wrong word size", [loader, os.path.join(self.wrong_class, "libtovrin.so.1")],
             None, 1, "wrong ELF class: ELFCLASS32"),
            ("dlopen, another processor", [loader, other], None, 1,
             other + ": cannot open shared object file: No such file or directory"),
        ]
        for what, command, path, wanted_status, wanted in cases:
            with self.subTest(what):
                status, message = run(command, **({"LD_LIBRARY_PATH": path} if path else {}))
                self.assertEqual(status, wanted_status, message)
                self.expect(f"C, {what}", status, message, wanted)

    # ---- .NET -----------------------------------------------------------
    @unittest.skipUnless(ENV.get("TOVRIN_DOTNET"), "no dotnet")
    def test_dotnet(self):
        host = [ENV["TOVRIN_DOTNET"], ENV["TOVRIN_BOOST_HOST_DLL"], self.input]
        status, message = run(host + [self.output("dotnet1.raw"), "2"],
                              LD_LIBRARY_PATH=self.no_tovrin)
        self.expect(".NET, not found", status, message,
                    "System.DllNotFoundException: Unable to load shared library 'tovrin' "
                    "or one of its dependencies.")
        status, message = run(host + [self.output("dotnet2.raw"), "2"],
                              LD_LIBRARY_PATH=self.wrong_class)
        self.expect(".NET, wrong word size", status, message,
                    "libtovrin.so: wrong ELF class: ELFCLASS32")
        # Another processor's library beside the program: the loader skips it
        # as if it were not there, and says so for that very path.
        beside = self.output("dotnet_beside")
        shutil.copytree(os.path.dirname(ENV["TOVRIN_BOOST_HOST_DLL"]), beside)
        shutil.copy(os.path.join(self.other_machine, "libtovrin.so"), beside)
        status, message = run([ENV["TOVRIN_DOTNET"], os.path.join(beside, "BoostHost.dll"),
                               self.input, self.output("dotnet3.raw"), "2"],
                              LD_LIBRARY_PATH=self.no_tovrin)
        self.expect(".NET, another processor beside the program", status, message,
                    os.path.join(beside, "libtovrin.so") +
                    ": cannot open shared object file: No such file or directory")
        self.assertIn("System.DllNotFoundException", message)

    # ---- Mono -----------------------------------------------------------
    @unittest.skipUnless(ENV.get("TOVRIN_MONO") and ENV.get("TOVRIN_MCS"), "no mono")
    def test_mono(self):
        # A copy without the dllmap that the build puts beside the program.
        exe = shutil.copy(ENV["TOVRIN_BOOST_HOST_EXE"], self.dir.name)
        status, message = run([ENV["TOVRIN_MONO"], exe, self.input, self.output("mono.raw"), "2"],
                              LD_LIBRARY_PATH=self.no_tovrin)
        self.expect("Mono, not found", status, message, "System.DllNotFoundException: tovrin")
        # A declaration with a decorated entry point.
        source, program = self.output("Decorated.cs"), self.output("Decorated.exe")
        with open(source, "w") as f:
            f.write("using System.Runtime.InteropServices;\n"
                    "static class Decorated {\n"
                    "    [DllImport(\"tovrin\", EntryPoint = \"_tovrin_init@0\")]\n"
                    "    static extern int tovrin_init();\n"
                    "    static int Main() { return tovrin_init(); }\n"
                    "}\n")
        built = subprocess.run([ENV["TOVRIN_MCS"], "-nologo", "-out:" + program, source],
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        status, message = run([ENV["TOVRIN_MONO"], program],
                              LD_LIBRARY_PATH=os.path.dirname(LIBRARY))
        self.expect("Mono, decorated name", status, message,
                    "System.EntryPointNotFoundException: _tovrin_init@0")


class FloatChannelBoostedAs16Bit(unittest.TestCase):
    """No message: the audio is destroyed. The gain callback registered on a
    32-bit float channel, as the host programs refuse to."""

    def test_noise(self):
        bass = ctypes.CDLL(BASS)
        lib = tovrin.load(LIBRARY)
        bass.BASS_StreamCreate.restype = ctypes.c_uint32
        bass.BASS_StreamCreate.argtypes = [ctypes.c_uint32] * 3 + [ctypes.c_void_p] * 2
        bass.BASS_ChannelSetDSP.argtypes = [ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p,
                                            ctypes.c_int]
        self.assertTrue(bass.BASS_Init(0, 44100, 0, None, None))
        stream = bass.BASS_StreamCreate(44100, 2, 0x200000 | 256, ctypes.c_void_p(-1), None)
        tone = [0.25, -0.25, 0.5, -0.5] * 64  # a quiet signal, well inside [-1, 1]
        data = struct.pack(f"<{len(tone)}f", *tone)
        bass.BASS_StreamPutData(stream, data, len(data))
        bass.BASS_ChannelSetDSP(stream, lib.tovrin_DSP_getProcAddress_boost(2), None, 0)
        lib.tovrin_DSP_setVolume(2.0)
        out = ctypes.create_string_buffer(len(data))
        self.assertEqual(bass.BASS_ChannelGetData(stream, out, len(data)), len(data))
        got = struct.unpack(f"<{len(tone)}f", out.raw)
        peak = max(abs(x) for x in got)
        print(f"\nfloat channel boosted as 16-bit at gain 2: peak {peak:g} (wanted 1)")
        self.assertGreater(peak, 1e30)
        bass.BASS_StreamFree(stream)
        bass.BASS_Free()


if __name__ == "__main__":
    unittest.main()
