"""What the release checks read inside an artifact, and the faulty copies
that prove them: no engine in an artifact, a README's host output, the
samples a host must boost, archives unpacked and archives made bad."""
import copy
import hashlib
import io
import os
import re
import struct
import sys
import tarfile
import wave
import zipfile

ENGINE_NAME = re.compile(r"(lib)?bass[a-z0-9_]*\.(dll\.a|dll|lib|a|dylib|so(\.[0-9]+)*)", re.I)


def _walk(folder):
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(top, name)


def _members(path):
    """(name, bytes or None for a link) of each file in the artifact."""
    if os.path.isdir(path):
        for file in _walk(path):
            with open(file, "rb") as f:
                yield os.path.relpath(file, path), f.read()
    elif zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if not info.is_dir():
                    yield info.filename, z.read(info)
    elif tarfile.is_tarfile(path):
        with tarfile.open(path) as t:
            for info in t.getmembers():
                if info.isfile():
                    yield info.name, t.extractfile(info).read()
                elif info.issym() or info.islnk():
                    yield info.name, None
    else:
        sys.exit("{}: neither a folder, a zip nor a tar archive".format(path))


def engine_free(artifact, sdk, *references):
    """Whether ARTIFACT (a zip, NuGet package or wheel, a tar archive, or a
    folder) holds none of the engine: no file named as one of the engine's
    libraries or its add-ons' (whatever the case), and none with the bytes of
    a file of SDK (empty for none) or of a REFERENCE (a file, or every file of
    a folder). Empty files match nothing. Says what it found, a line a file."""
    known = {}
    for reference in ([sdk] if sdk else []) + list(references):
        if not os.path.exists(reference):
            sys.exit("{}: no such file or folder to compare with".format(reference))
        for file in _walk(reference) if os.path.isdir(reference) else [reference]:
            with open(file, "rb") as f:
                data = f.read()
            if data:
                known.setdefault(hashlib.sha256(data).hexdigest(), file)
    found, count = [], 0
    for name, data in _members(artifact):
        count += 1
        if ENGINE_NAME.fullmatch(name.replace("\\", "/").rsplit("/", 1)[-1]):
            found.append("{} is named as one of the engine's libraries".format(name))
        if data:
            same = known.get(hashlib.sha256(data).hexdigest())
            if same:
                found.append("{} has the bytes of {}".format(name, same))
    for line in found:
        print("{}: {}".format(artifact, line))
    if found:
        return 1
    print("{}: none of its {} files is named as the engine's libraries or has the bytes of one of "
          "the {} files compared: {}, and {} other files or folders given".format(
              artifact, count, len(known),
              "the SDK's in " + sdk if sdk else "not the SDK's (no BASS_SDK given)", len(references)))
    return 0


def add_engine(copy_path, stand_in):
    """Adds to the zip COPY_PATH the two files that engine_free must find: one
    named as the engine and the stand-in STAND_IN under a name of ours."""
    with zipfile.ZipFile(copy_path, "a") as z:
        z.writestr("extra/BASS.DLL", b"not the engine, but named as it\n")
        z.write(stand_in, "extra/helper.bin")
    return 0


def readme_block(readme, lang, number):
    """The text of the NUMBERth fenced block of LANG (```LANG) in README: a
    file of a host that the README gives, as the user copies it."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, inside = [], False
    for line in lines:
        if line == "```" + lang:
            blocks.append([])
            inside = True
        elif inside and line == "```":
            inside = False
        elif inside:
            blocks[-1].append(line)
    if not number.isdigit() or not 1 <= int(number) <= len(blocks):
        sys.exit("{} has no block {} of {} (it has {})".format(readme, number, lang, len(blocks)))
    sys.stdout.write("".join(line + "\n" for line in blocks[int(number) - 1]))
    return 0


def readme_output(readme, output, *mode):
    """Whether OUTPUT, what the host of README printed, is what README says it
    prints (its ```text block; with "failed", that block with the last line
    README gives for a failed device), and whether its "out:" samples are its
    "in:" samples as the library boosts them: the exact product with the gain
    of README's tovrin_DSP_setVolume call (as a float), truncated toward
    zero, saturated."""
    failed = list(mode) == ["failed"]
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    shown = re.search(r"^```text\n(.*?)^```$", text, re.S | re.M)
    if not shown:
        sys.exit("{} shows no output (no ```text block)".format(readme))
    want = shown.group(1).splitlines()
    if failed:
        line = re.search(r"the last line is\s+`([^`]+)`", text)
        if not line:
            sys.exit("{} does not say what the host prints when the device has failed".format(readme))
        want[-1] = line.group(1)
    got = output.splitlines()
    if got != want:
        sys.exit("the host printed\n{}\ninstead of what {} shows:\n{}".format(
            "\n".join(got), readme, "\n".join(want)))
    gains = set(re.findall(r"tovrin_DSP_setVolume\(([-+0-9.eE]+)f?\)", text))
    if len(gains) != 1:
        sys.exit("{} sets the gain {} times, not once: {}".format(readme, len(gains), sorted(gains)))
    gain = struct.unpack("<f", struct.pack("<f", float(gains.pop())))[0]
    samples = {}
    for line in got:
        key, _, values = line.partition(":")
        if key in ("in", "out"):
            samples[key] = [int(v) for v in values.split()]
    if sorted(samples) != ["in", "out"] or not samples["in"]:
        sys.exit("the host printed no \"in:\" and \"out:\" samples")
    boosted = [max(-32768, min(32767, int(s * gain))) for s in samples["in"]]
    if samples["out"] != boosted:
        sys.exit("out: {}, but the input boosted by {} is {}".format(
            " ".join(map(str, samples["out"])), gain, " ".join(map(str, boosted))))
    # Each "A gives B" of its prose holds at that gain, and each one said of
    # saturation is one whose exact product leaves the 16-bit range.
    prose = re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M)
    claims = 0
    for sentence in re.split(r"(?<=\.)\s", prose):
        saturated_from = sentence.find("saturated")
        for m in re.finditer(r"(-?\d+) gives (-?\d+)", sentence):
            claims += 1
            sample, said = int(m.group(1)), int(m.group(2))
            product = sample * gain
            if max(-32768, min(32767, int(product))) != said:
                sys.exit("{} says {} gives {}; at gain {} it gives {}".format(
                    readme, sample, said, gain, max(-32768, min(32767, int(product)))))
            if 0 <= saturated_from < m.start() and -32768 <= int(product) <= 32767:
                sys.exit("{} offers {} gives {} as saturation, but {} x {} = {} truncates inside the range".format(
                    readme, sample, said, sample, gain, product))
    if claims == 0:
        sys.exit("{} says of no sample what it gives".format(readme))
    print("as {} shows, {} samples boosted by {}{}, its {} claims of what a sample gives hold".format(
        readme, len(boosted), gain, ", the device failure seen" if failed else "", claims))
    return 0


def unpack(archive, into):
    """ARCHIVE (a zip or a tar archive) unpacked into INTO by Python's
    standard library, as a user's Python unpacks it."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
    else:
        with tarfile.open(archive) as t:
            # The safe filter where this Python has it (3.11.4 and later), as 3.14 uses by default.
            t.extractall(into, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    return 0


# The samples a host boosts, and what each must give: raw stereo frames at a
# gain of 2.5, a WAV file at 2 (exact, saturated and all).
RAW_IN = (16, -16, 3, -3, 20000, -20000, 13107, -13108)
RAW_OUT = (40, -40, 7, -7, 32767, -32768, 32767, -32768)
WAV_IN = (1000, -1000, 20000, -3)
WAV_OUT = (2000, -2000, 32767, -6)


def samples(kind, mode, path):
    """samples raw|wav write|check PATH: writes the input of a host, or
    checks its output."""
    if kind == "raw":
        if mode == "write":
            with open(path, "wb") as f:
                f.write(struct.pack("<8h", *RAW_IN))
            return 0
        with open(path, "rb") as f:
            got = struct.unpack("<8h", f.read())
        return 0 if got == RAW_OUT else f"boosted to {got}"
    if mode == "write":
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(struct.pack("<4h", *WAV_IN))
        return 0
    with wave.open(path) as w:
        got = struct.unpack("<4h", w.readframes(4))
    return 0 if got == WAV_OUT else f"boosted to {got}"


def fault(good, bad, name, stand_in):
    """BAD: the archive GOOD with the one fault NAME that its check must find."""
    if good.endswith(".zip"):
        with zipfile.ZipFile(good) as z, zipfile.ZipFile(bad, "w") as out:
            for info in z.infolist():
                data = z.read(info)
                if name == "no-mingw-x64-implib" and info.filename == "c/x64/libtovrin.dll.a":
                    continue
                if name == "x86-dll-in-x64" and info.filename == "x64/tovrin.dll":
                    data = z.read("tovrin.dll")
                out.writestr(copy.copy(info), data)  # writing moves the copy's offsets
            if name == "engine-bytes":
                out.write(stand_in, "x64/helper.dll")
        return 0
    with tarfile.open(good) as t, tarfile.open(bad, "w:gz") as out:
        for info in t.getmembers():
            data = t.extractfile(info).read() if info.isfile() else None
            member = info.name.split("/", 1)[-1]
            if name == "links-as-files" and info.issym():
                # What an extractor that ignores links leaves: the target's name.
                data = info.linkname.encode()
                info.type, info.linkname, info.size = tarfile.REGTYPE, "", len(data)
            if name == "demo-not-executable" and member.endswith("examples/boost_wav.py"):
                info.mode = 0o644
            if (name, member) in (("no-licence", "LICENSE"), ("no-hosts-doc", "share/doc/tovrin/docs/hosts.md")):
                continue
            out.addfile(info, io.BytesIO(data) if data is not None else None)
            if name == "engine-library" and member == "lib/libtovrin.so.1":
                data = b"named as the engine's library\n"
                extra = copy.copy(info)
                extra.name, extra.size = info.name.replace("libtovrin.so.1", "libbass.so"), len(data)
                out.addfile(extra, io.BytesIO(data))
    return 0
