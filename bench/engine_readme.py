#!/usr/bin/env python3
"""Puts the engine benchmark's tables (the output of tovrin_engine_bench
--markdown, natively and under wine) into bench/README.md, between its
markers, in place of the last ones:

    bench/engine_readme.py NATIVE.md [WIN32.md]
"""
import os
import sys

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
BEGIN, END = "<!-- engine tables: begin -->\n", "<!-- engine tables: end -->\n"
TITLES = ["Natively (x86-64)", "The 32-bit DLL and the 32-bit bass.dll, under wine"]


def main(paths):
    if not 1 <= len(paths) <= 2:
        sys.exit("usage: engine_readme.py NATIVE.md [WIN32.md]")
    parts = []
    for title, path in zip(TITLES, paths):
        try:
            with open(path, encoding="utf-8") as f:
                tables = f.read().strip()
        except OSError as error:
            sys.exit(f"engine_readme.py: cannot read {path}: {error.strerror}")
        if "| effect |" not in tables:
            sys.exit(f"engine_readme.py: {path} holds no tables of tovrin_engine_bench")
        parts.append(f"#### {title}\n\n{tables}\n")
    with open(README, encoding="utf-8") as f:
        text = f.read()
    if text.count(BEGIN) != 1 or text.count(END) != 1 or text.index(BEGIN) > text.index(END):
        sys.exit(f"engine_readme.py: {README} lacks its two markers")
    head, rest = text.split(BEGIN)
    tail = rest.split(END)[1]
    updated = head + BEGIN + "\n".join(parts) + END + tail
    with open(README + ".part", "w", encoding="utf-8") as f:
        f.write(updated)
    os.replace(README + ".part", README)


if __name__ == "__main__":
    main(sys.argv[1:])
