"""The release tool: the presets' stages and release targets, every spelling
of a target, and the programs that the release checks run. Run from
anywhere as scripts/release COMMAND ...; a refusal is one line on stderr,
named after the tool (or after the script that --as names), with status 2
for a bad argument and 1 for a fault of the presets or the input.

  machine                      this machine's Debian architecture
  stages [--every]             the workflow stages: NAME<tab>run|skip[<tab>REASON]
  status PRESET                run, or skip<tab>REASON, for a configure preset
  targets [--built]            the release targets (--built: those this machine
                               builds and runs, natively or under an emulator)
  host                         the release target this machine runs natively
  field TARGET KEY             one field of a target (see targets.py)
  archive TARGET VERSION       the archive that ships TARGET
  in-archive NAME              the targets that an archive of file name NAME
                               ships, one a line, then its version
  engine-dir TARGET [--root]   the folder of BASS_SDK with the engine's library
                               for TARGET (--root: that of its zip, and the
                               folder under it)
  stand-in TARGET [make_pcm]   the stand-in engine (or its make_pcm) of TARGET's build
  engine-env TARGET DIR        NAME=VALUE that lets a host of TARGET find DIR's engine
  engine-free ARTIFACT SDK [REFERENCE...]
  add-engine ZIP STAND_IN
  readme-block README LANG N  the Nth ```LANG block of README
  readme-output README OUTPUT [failed]
  unpack ARCHIVE DIR
  samples raw|wav write|check FILE
  fault GOOD BAD NAME STAND_IN  (see checks.py for each)
"""
import os
import re
import sys

import checks
import targets


def main(argv):
    caller = "scripts/release"
    if argv[:1] == ["--as"] and len(argv) > 1:
        caller, argv = argv[1], argv[2:]
    try:
        return run(argv)
    except targets.Refusal as refusal:
        print(f"{caller}: {refusal}", file=sys.stderr)
        return refusal.status
    except OSError as error:
        # A file it cannot read or write (a full disk among them): one line.
        where = f"{error.filename}: " if error.filename else ""
        print(f"{caller}: {where}{error.strerror or error}", file=sys.stderr)
        return 1


def arguments(argv, count, usage):
    if len(argv) - 1 not in ([count] if isinstance(count, int) else count):
        raise targets.Refusal(f"usage: scripts/release {usage}")
    return argv[1:]


def run(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    command = argv[0]
    if command in checks_commands:
        function, count, usage = checks_commands[command]
        status = function(*arguments(argv, count, usage))
        if isinstance(status, str):
            sys.exit(status)
        return status
    presets = targets.Presets()
    if command == "machine":
        arguments(argv, 0, "machine")
        print(targets.machine_arch())
    elif command == "stages":
        every = arguments(argv, (0, 1), "stages [--every]") == ["--every"]
        for stage in presets.stages(every):
            print("\t".join(filter(None, stage)))
    elif command == "status":
        (name,) = arguments(argv, 1, "status PRESET")
        if name not in presets.configure:
            raise targets.Refusal(f"no configure preset '{name}'")
        print("\t".join(filter(None, presets.status(name))))
    elif command == "targets":
        built = arguments(argv, (0, 1), "targets [--built]") == ["--built"]
        for target in presets.targets():
            if not built or presets.status(target.name)[0] == "run":
                print(target.name)
    elif command == "host":
        arguments(argv, 0, "host")
        print(targets.host(presets).name)
    elif command == "field":
        name, key = arguments(argv, 2, "field TARGET KEY")
        print(presets.target(name).field(key))
    elif command == "archive":
        name, version = arguments(argv, 2, "archive TARGET VERSION")
        print(presets.target(name).archive(version))
    elif command == "in-archive":
        (file,) = arguments(argv, 1, "in-archive NAME")
        found, version = [], None
        for target in presets.targets():
            pattern = re.escape(target.entry["archive"]).replace(re.escape("{version}"), "(.+)")
            match = re.fullmatch(pattern, file)
            if match:
                found.append(target.name)
                version = match.group(1)
        if not found:
            raise targets.Refusal("{} is not named as a release archive ({})".format(
                file, ", ".join(sorted({t.entry["archive"] for t in presets.targets()}))))
        print("\n".join(found + [version]))
    elif command == "engine-dir":
        rest = arguments(argv, (1, 2), "engine-dir TARGET [--root]")
        root, sub = presets.target(rest[0]).engine_dir(os.environ.get("BASS_SDK", ""))
        print(f"{root}\t{sub}" if rest[1:] == ["--root"] else os.path.join(root, sub).rstrip("/"))
    elif command == "stand-in":
        rest = arguments(argv, (1, 2), "stand-in TARGET [make_pcm]")
        print(presets.target(rest[0]).built_stand_in(rest[1:] == ["make_pcm"]))
    elif command == "engine-env":
        name, folder = arguments(argv, 2, "engine-env TARGET DIR")
        print(presets.target(name).engine_env(folder))
    else:
        raise targets.Refusal(f"unknown command '{command}' (scripts/release --help lists them)")
    return 0


checks_commands = {
    "engine-free": (checks.engine_free, range(2, 100), "engine-free ARTIFACT SDK [REFERENCE...]"),
    "add-engine": (checks.add_engine, 2, "add-engine ZIP STAND_IN"),
    "readme-block": (checks.readme_block, 3, "readme-block README LANG N"),
    "readme-output": (checks.readme_output, (2, 3), "readme-output README OUTPUT [failed]"),
    "unpack": (checks.unpack, 2, "unpack ARCHIVE DIR"),
    "samples": (checks.samples, 3, "samples raw|wav write|check FILE"),
    "fault": (checks.fault, 4, "fault GOOD BAD NAME STAND_IN"),
}

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
