#!/usr/bin/env python3
"""Writes tovrin's release archives from installed trees, byte for byte the
same in every build of one commit: entries sorted by name, owned by 0:0, with
modes 0644 or 0755 (0755 for directories, and for files that have any
execute bit), and every time the one of SOURCE_DATE_EPOCH.

  assemble.py linux STAGE TARGET MACHINE VERSION OUT_DIR
      OUT_DIR/tovrin-VERSION-TARGET.tar.gz: the install tree STAGE under the
      folder tovrin-VERSION-TARGET/, symbolic links kept, with LICENSE and
      README.txt at its top, which calls the target's machine MACHINE (the
      description in its preset's vendor entry, as scripts/package passes it).
  assemble.py windows STAGE32 STAGE64 CMAKE_VERSION_FILE VERSION OUT_DIR
      OUT_DIR/tovrin-VERSION-windows.zip in the layout of the engine's
      add-ons: the 32-bit DLL at the top, x64/, c/ and c/x64/ with the header
      and import libraries, delphi/, csharp/, python/, a CMake package for
      both architectures in cmake/, the documentation in doc/.

Each archive is written beside its final name and renamed onto it, so it
appears whole or not at all.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
sys.path.insert(0, os.path.join(ROOT, "packaging", "release"))
import targets  # noqa: E402  (the release tool's targets, beside this folder)


class Entry:
    """One archive member: a file's bytes, a symbolic link or a directory."""

    def __init__(self, name, data=None, link=None, executable=False):
        self.name, self.data, self.link, self.executable = name, data, link, executable

    @property
    def mode(self):
        if self.link is not None:
            return 0o777
        return 0o755 if self.data is None or self.executable else 0o644


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None or not value.isdigit():
        sys.exit("assemble.py: SOURCE_DATE_EPOCH must be set to the commit's time in seconds")
    return int(value)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def text(template, **values):
    """A text file of packaging/archive/, its @NAME@ placeholders filled in."""
    content = read(os.path.join(HERE, template)).decode("utf-8")
    for key, value in values.items():
        content = content.replace(f"@{key}@", value)
    return content.encode("utf-8")


def file_entry(name, path):
    return Entry(name, read(path), executable=bool(os.stat(path).st_mode & 0o111))


def tree(stage, top):
    """Every file, link and directory under stage, named under top/."""
    entries = [Entry(top)]
    for folder, dirs, files in os.walk(stage):
        for name in dirs + files:
            path = os.path.join(folder, name)
            member = top + "/" + os.path.relpath(path, stage).replace(os.sep, "/")
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries.append(Entry(member, link=os.readlink(path)))
            elif stat.S_ISDIR(info.st_mode):
                entries.append(Entry(member))
            else:
                entries.append(file_entry(member, path))
    return entries


def write_atomically(path, data):
    temporary = path + ".partial"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def tar_gz(entries, when):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for entry in sorted(entries, key=lambda e: e.name):
            info = tarfile.TarInfo(entry.name)
            info.mtime, info.mode = when, entry.mode
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if entry.link is not None:
                info.type, info.linkname = tarfile.SYMTYPE, entry.link
                tar.addfile(info)
            elif entry.data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(entry.data)
                tar.addfile(info, io.BytesIO(entry.data))
    packed = io.BytesIO()
    # No file name and a fixed time in the gzip header.
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, compresslevel=9, mtime=when) as gz:
        gz.write(raw.getvalue())
    return packed.getvalue()


def zip_file(entries, when):
    # Zip keeps local time in two-second steps, from 1980 on.
    date_time = time.gmtime(max(when, 315532800))[:6]
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w") as archive:
        archive.comment = b"tovrin; SPDX-License-Identifier: MIT"
        for entry in sorted(entries, key=lambda e: e.name):
            info = zipfile.ZipInfo(entry.name, date_time)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (stat.S_IFREG | entry.mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, entry.data, compresslevel=9)
    return packed.getvalue()


def linux(stage, target, machine, version, out):
    # The folder of BASS's Linux SDK (libs/NAME) that holds its libbass.so,
    # as its preset's entry names it.
    try:
        engine = targets.Presets(ROOT).target(target).entry["engine"]
    except targets.Refusal as refusal:
        sys.exit(f"assemble.py: {refusal}")
    if not engine.rsplit("/", 2)[-2:-1] == ["libs"]:
        sys.exit(f"assemble.py: {target}'s engine folder {engine} is no libs/NAME of BASS's Linux SDK")
    top = f"tovrin-{version}-{target}"
    entries = tree(stage, top)
    entries.append(Entry(top + "/LICENSE", read(os.path.join(ROOT, "LICENSE"))))
    entries.append(Entry(top + "/README.txt",
                         text("README-linux.txt", VERSION=version, MACHINE=machine,
                              BASS_LIBS=engine.rsplit("/", 1)[-1])))
    path = os.path.join(out, top + ".tar.gz")
    write_atomically(path, tar_gz(entries, epoch()))
    return path


DEMO_MARKER = b"\nARCHIVE_LAYOUT = None\n"


def zip_demo(entry):
    """The demo as the zip holds it, told so: it then finds the DLL for its
    Python's word size and the declarations in python/ of the zip's top."""
    if entry.name != "doc/examples/boost_wav.py":
        return entry
    if entry.data.count(DEMO_MARKER) != 1:
        sys.exit("assemble.py: the demo has no one line 'ARCHIVE_LAYOUT = None'")
    entry.data = entry.data.replace(DEMO_MARKER, b'\nARCHIVE_LAYOUT = "zip"\n')
    return entry


def windows(stage32, stage64, version_file, version, out):
    doc = "share/doc/tovrin"
    header32 = read(os.path.join(stage32, "include", "tovrin.h"))
    if header32 != read(os.path.join(stage64, "include", "tovrin.h")):
        sys.exit("assemble.py: the 32-bit and 64-bit builds installed different headers")
    layout = [("tovrin.dll", stage32, "bin/tovrin.dll"),
              ("x64/tovrin.dll", stage64, "bin/tovrin.dll"),
              ("c/tovrin.h", stage32, "include/tovrin.h"),
              ("c/lifecycle.c", stage32, doc + "/examples/lifecycle.c"),
              ("delphi/Tovrin.pas", stage32, doc + "/bindings/delphi/Tovrin.pas"),
              ("delphi/TovrinDynamic.pas", stage32, doc + "/bindings/delphi/TovrinDynamic.pas"),
              ("delphi/tovrin.inc", stage32, doc + "/bindings/delphi/tovrin.inc"),
              ("csharp/Tovrin.cs", stage32, doc + "/bindings/csharp/Tovrin.cs"),
              ("python/tovrin/__init__.py", stage32, "lib/python3/dist-packages/tovrin/__init__.py")]
    for folder, stage in (("c/", stage32), ("c/x64/", stage64)):
        for name in ("tovrin.lib", "libtovrin.dll.a", "tovrin.def"):
            layout.append((folder + name, stage, "lib/" + name))
    entries = [file_entry(name, os.path.join(stage, source)) for name, stage, source in layout]
    entries += [zip_demo(e) for e in tree(os.path.join(stage32, doc), "doc")
                if e.data is not None]
    entries.append(file_entry("cmake/tovrinConfig.cmake",
                              os.path.join(HERE, "windows", "tovrinConfig.cmake")))
    entries.append(file_entry("cmake/tovrinConfigVersion.cmake", version_file))
    entries.append(Entry("LICENSE", read(os.path.join(ROOT, "LICENSE"))))
    entries.append(Entry("README.txt", text("README-windows.txt", VERSION=version)))
    path = os.path.join(out, f"tovrin-{version}-windows.zip")
    write_atomically(path, zip_file(entries, epoch()))
    return path


def main(argv):
    forms = {"linux": (linux, 5), "windows": (windows, 5)}
    if not argv or argv[0] not in forms or len(argv) - 1 != forms[argv[0]][1]:
        sys.exit("usage: assemble.py linux STAGE TARGET MACHINE VERSION OUT_DIR\n"
                 "       assemble.py windows STAGE32 STAGE64 CMAKE_VERSION_FILE VERSION OUT_DIR")
    function = forms[argv[0]][0]
    try:
        print(function(*argv[1:]))
    except OSError as error:
        sys.exit(f"assemble.py: {error.filename or ''}: {error.strerror}")


if __name__ == "__main__":
    main(sys.argv[1:])
