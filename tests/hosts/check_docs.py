"""Checks that every code block in docs/hosts.md marked with
<!-- source: PATH --> is exactly the text of that file, so that the
declarations a reader copies are the ones the host tests compile.
With --update, rewrites the blocks from the files instead."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
DOC = os.path.join(ROOT, "docs", "hosts.md")
BLOCK = re.compile(r"(<!-- source: (\S+) -->\n```\w*\n)(.*?)(```\n)", re.S)


def main(update):
    with open(DOC, encoding="utf-8") as f:
        text = f.read()
    stale = []

    def replace(match):
        with open(os.path.join(ROOT, match.group(2)), encoding="utf-8") as f:
            source = f.read()
        if match.group(3) != source:
            stale.append(match.group(2))
        return match.group(1) + source + match.group(4)

    updated, count = BLOCK.subn(replace, text)
    if count == 0:
        print("docs/hosts.md has no source blocks")
        return 1
    if update:
        with open(DOC, "w", encoding="utf-8") as f:
            f.write(updated)
        return 0
    for path in stale:
        print(f"docs/hosts.md differs from {path}: run {sys.argv[0]} --update")
    print(f"{count - len(stale)} of {count} source blocks match")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main("--update" in sys.argv[1:]))
