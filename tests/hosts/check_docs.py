"""Checks what a reader of README.md, CHANGELOG.md, the documents of docs/
and a release archive's README.txt may copy or follow:

- every code block marked <!-- source: PATH --> is exactly the text of that
  file, so that the declarations a reader copies are the ones the host tests
  compile (--update rewrites the blocks from the files instead); every block
  marked <!-- excerpt: PATH --> appears in that file word for word;
- every relative link resolves, in the repository or, with --root, in an
  install tree's documentation folder (share/doc/tovrin), which holds
  docs/hosts.md and not the repository's README.md;
- what ships (docs/hosts.md and packaging/archive/README-*.txt) names none
  of the source tree's scripts, presets or test files, which an archive's
  reader does not have; every C block of a README-*.txt appears word for
  word in examples/hosts/boost_host.c, whose excerpts they are;
- with --cc, every C code block, each a whole translation unit, and every
  C example under examples/ compiles without a warning as C99 with -Wall
  -Wextra -pedantic; a block marked <!-- test: PATH --> is also linked with
  the test program PATH and the library given by --library, and run.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                     os.pardir))
HOSTS = os.path.join("docs", "hosts.md")
# The repository's documents, each checked for its links, excerpts and C
# blocks: every Markdown file of docs/ is one, so a new document is checked
# from the start. Only the host guide ships (in an install tree and the
# archives).
DOCS = ["README.md", "CHANGELOG.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
    if name.endswith(".md"))
ARCHIVE_READMES = [os.path.join("packaging", "archive", name)
                   for name in ("README-linux.txt", "README-windows.txt")]
# What only a source tree has: its scripts, its test files, its presets; and
# paths of its own layout named as text, where an archive has them elsewhere
# or not at all (the header is c/tovrin.h in the Windows zip).
SOURCE_TREE_ONLY = re.compile(r"\bscripts/|\btests/|--preset\b|--workflow\b|`(include|bindings)/")
# The comments that tie a block to its file: for the checks, not the reader.
MARKER = re.compile(r"<!-- (source|excerpt|test): \S+ -->")
TEXT_C_BLOCK = re.compile(r"^([ \t]*)```c\n(.*?)^[ \t]*```\n", re.S | re.M)
SOURCE_BLOCK = re.compile(r"(<!-- source: (\S+) -->\n```\w*\n)(.*?)(```\n)", re.S)
EXCERPT_BLOCK = re.compile(r"<!-- excerpt: (\S+) -->\n```\w*\n(.*?)```\n", re.S)
C_BLOCK = re.compile(r"(?:<!-- test: (\S+) -->\n)?```c\n(.*?)```\n", re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")
C_FLAGS = ["-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_sources(root, update):
    """The marked blocks of docs/hosts.md against their files."""
    if not os.path.samefile(root, ROOT):
        print("an installed copy: its blocks are checked against their files in the repository")
        return []
    doc = os.path.join(root, "docs", "hosts.md")
    text = read(doc)
    stale = []

    def replace(match):
        source = read(os.path.join(root, match.group(2)))
        if match.group(3) != source:
            stale.append(match.group(2))
        return match.group(1) + source + match.group(4)

    updated, count = SOURCE_BLOCK.subn(replace, text)
    if count == 0:
        return ["docs/hosts.md has no source blocks"]
    if update:
        with open(doc, "w", encoding="utf-8") as f:
            f.write(updated)
        return []
    print(f"{count - len(stale)} of {count} source blocks match their files")
    problems = [f"docs/hosts.md differs from {path}: run {sys.argv[0]} --update"
                for path in stale]
    excerpts = 0
    for name in docs_of(root):
        for path, block in EXCERPT_BLOCK.findall(read(os.path.join(root, name))):
            excerpts += 1
            if block not in read(os.path.join(root, path)):
                problems.append(f"{name}: an excerpt is not in {path}:\n{block}")
    print(f"{excerpts} excerpts found in their files")
    return problems


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found = set()
    for heading in re.findall(r"^#+ (.*)$", read(path), re.M):
        found.add(re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-"))
    return found


def docs_of(root):
    """The Markdown files of a root: the repository's, or the installed ones."""
    return DOCS if os.path.samefile(root, ROOT) else [HOSTS]


def check_shipped(root):
    """What an archive's reader gets reads right without the source tree."""
    problems = []
    if not os.path.samefile(root, ROOT) and os.path.exists(os.path.join(root, "README.md")):
        problems.append(f"{root} holds README.md, the source tree's README")
    shipped = [os.path.join(root, HOSTS)]
    installed = not os.path.samefile(root, ROOT)
    if not installed:
        shipped += [os.path.join(ROOT, name) for name in ARCHIVE_READMES]
    excerpts = 0
    for path in shipped:
        text = read(path)
        for number, line in enumerate(text.splitlines(), 1):
            if installed and MARKER.search(line):
                problems.append(f"{path}:{number} ships a marker comment: {line}")
            # (A marker comment is for these checks, not for the reader.)
            if SOURCE_TREE_ONLY.search(line) and not re.fullmatch(r"<!-- .* -->", line):
                problems.append(f"{path}:{number} names what only the source tree has: {line}")
        if path.endswith(".txt"):
            source = read(os.path.join(ROOT, "examples", "hosts", "boost_host.c"))
            for indent, block in TEXT_C_BLOCK.findall(text):
                excerpts += 1
                lines = block.splitlines(keepends=True)
                if any(line.strip() and not line.startswith(indent) for line in lines):
                    problems.append(f"{path}: a C block is not indented as its fence")
                code = "".join(line[len(indent):] if line.strip() else line for line in lines)
                if code not in source:
                    problems.append(f"{path}: a C block is not in examples/hosts/boost_host.c:\n"
                                    f"{code}")
    print(f"{len(shipped)} shipped documents checked, {excerpts} README.txt excerpts in "
          "examples/hosts/boost_host.c")
    return problems


def check_links(root):
    problems, count = [], 0
    for name in docs_of(root):
        doc = os.path.join(root, name)
        for target in LINK.findall(read(doc)):
            if re.match(r"[a-z]+:", target):
                continue  # a web address
            count += 1
            file, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(doc), file)) if file else doc
            if not os.path.exists(path):
                problems.append(f"{name}: the link to {target} leads nowhere under {root}")
            elif anchor and anchor not in anchors(path):
                problems.append(f"{name}: {file or name} has no heading for #{anchor}")
    print(f"{count - len(problems)} of {count} relative links resolve under {root}")
    return problems


def compile_c(cc, work, name, text, harness=None, library=None):
    """Compiles one translation unit; links and runs it with a harness."""
    source = os.path.join(work, name + ".c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)
    include = ["-I", os.path.join(ROOT, "include")]
    if harness is None:
        command = [cc, *C_FLAGS, *include, "-c", source, "-o", source + ".o"]
    else:
        command = [cc, *C_FLAGS, *include, source, os.path.join(ROOT, harness), library,
                   "-Wl,-rpath," + os.path.dirname(os.path.abspath(library)), "-o",
                   source + ".exe"]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0 or built.stderr:
        return [f"{name} does not compile cleanly ({' '.join(command)}):\n{built.stderr}"]
    if harness is None:
        return []
    ran = subprocess.run([source + ".exe"], capture_output=True, text=True, timeout=60)
    print(f"{name} with {harness}: {ran.stdout.strip()}")
    if ran.returncode != 0:
        return [f"{name} with {harness} failed ({ran.returncode}):\n{ran.stdout}{ran.stderr}"]
    return []


def check_c(cc, library):
    problems, count = [], 0
    with tempfile.TemporaryDirectory() as work:
        for doc in DOCS:
            text = read(os.path.join(ROOT, doc))
            for index, match in enumerate(C_BLOCK.finditer(text)):
                if re.search(r"<!-- excerpt: \S+ -->\n$", text[:match.start()]):
                    continue  # part of a file that the tests compile whole
                line = text.count("\n", 0, match.start()) + 1
                name = f"{os.path.basename(doc)}-line-{line}"
                harness = match.group(1)
                if harness and not library:
                    problems.append(f"{name} needs --library to run with {harness}")
                    continue
                problems += compile_c(cc, work, name, match.group(2), harness, library)
                count += 1
        examples = os.path.join(ROOT, "examples")
        for name in sorted(os.listdir(examples)):
            if name.endswith(".c"):
                problems += compile_c(cc, work, name[:-2], read(os.path.join(examples, name)))
                count += 1
    print(f"{count} C blocks and examples compiled with {' '.join(C_FLAGS)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--update", action="store_true",
                        help="rewrite the source blocks from their files")
    parser.add_argument("--root", default=ROOT,
                        help="the folder that holds docs/ (default: this repository, which "
                             "holds README.md too); links and source blocks are checked "
                             "there")
    parser.add_argument("--cc", help="C compiler for the C blocks and examples")
    parser.add_argument("--library", help="the library that the blocks under test link with")
    args = parser.parse_args()
    problems = check_sources(args.root, args.update)
    if args.update:
        return 1 if problems else 0
    problems += check_links(args.root)
    problems += check_shipped(args.root)
    if args.cc:
        problems += check_c(args.cc, args.library)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
