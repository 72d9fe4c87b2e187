"""Checks every declaration of BASS's interface that the project writes, in
every language, against the vendor's bass.h as the C compiler reads it.

The vendor's side never comes from reading bass.h: small programs that
include it are compiled and run, and print what the compiler knows.

- a C program prints each constant's value and type (_Generic), each
  structure's size and each field's offset, size and type (offsetof, sizeof);
- a C++ program, built by the same compiler driver (-x c++, no C++ library),
  prints each function's and callback type's result and parameters, found by
  template argument deduction on the declaration itself (C can name a
  function's type but not take its parameters apart);
- where a 32-bit Windows compiler is found (i686-w64-mingw32-gcc), a C file
  that takes each function's address is compiled to assembly, whose symbol
  names carry the convention: _name@bytes is stdcall, _name cdecl.

Our side is read from our own files, one reader per language (C#, VB.NET,
Delphi/Free Pascal, Python ctypes, the C code of the docs); the stand-in's C
header (tests/engine/stand-in/bass.h) and tovrin's own header are compiled like the
vendor's. Sizes and layouts are those of the platform the check runs on
(x86-64 Linux: pointers and C# IntPtr are 8 bytes), where the pointer size
decides them. Integers are compared by size, not sign: int for DWORD is the
same argument to the machine, and each such difference is listed as a note.

Prints one table (a row per BASS name, a column per file), one line per
disagreement, and exits 1 if there is any. --self-test runs the check over
tests/declarations/fixtures/, whose lines marked DIFFERS must be
exactly the lines reported.
"""
import argparse
import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                     os.pardir))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

# Every file that declares part of BASS's interface: (path, language, options).
# Languages: c-header (compiled), csharp, vb, pascal, python, markdown (its
# fenced code blocks, each read as its language), text. Options: "aliases"
# maps a callback type of ours, named differently, to BASS's name for it;
# "callbacks_only" reads of a C header only the callback types in "aliases";
# "module" names the Python module a file is (for tovrin.DSPPROC elsewhere);
# "win32": False for a file that only ever runs on Linux, whose calling
# convention is therefore not the 32-bit Windows one.
CALLBACK_ALIASES = {"DspProc": "DSPPROC", "SyncProc": "SYNCPROC",
                    "DSPProcedure": "DSPPROC", "SyncProcedure": "SYNCPROC"}
FILES = [
    ("tests/engine/stand-in/bass.h", "c-header", {}),
    ("include/tovrin.h", "c-header",
     {"aliases": {"tovrin_dsp_proc": "DSPPROC", "tovrin_sync_proc": "SYNCPROC"},
      "callbacks_only": True}),
    ("examples/hosts/BoostHost.cs", "csharp", {}),
    ("examples/hosts/BassDelegates.cs", "csharp", {"aliases": CALLBACK_ALIASES}),
    ("bindings/csharp/Tovrin.cs", "csharp", {"aliases": CALLBACK_ALIASES}),
    ("tests/hosts/TovrinTest.cs", "csharp", {}),
    ("examples/hosts/BoostHost.vb", "vb", {}),
    ("examples/hosts/boost_host.dpr", "pascal", {}),
    ("tests/hosts/tovrin_test.dpr", "pascal", {}),
    ("bindings/delphi/tovrin.inc", "pascal",
     {"aliases": {"TTovrinDspProc": "DSPPROC", "TTovrinSyncProc": "SYNCPROC"}}),
    ("bindings/delphi/Tovrin.pas", "pascal", {}),
    ("bindings/delphi/TovrinDynamic.pas", "pascal", {}),
    ("bindings/python/tovrin/__init__.py", "python", {"module": "tovrin"}),
    ("examples/hosts/boost_host.py", "python", {}),
    ("examples/play_boost.py", "python", {"win32": False}),
    ("tools/boost_wav/test_boost_wav.py", "python", {"win32": False}),
    ("tests/hosts/test_load_failures.py", "python", {"win32": False}),
    ("README.md", "markdown", {}),
    ("docs/hosts.md", "markdown",
     {"aliases": dict(CALLBACK_ALIASES, TTovrinDspProc="DSPPROC", TTovrinSyncProc="SYNCPROC")}),
    ("packaging/nuget/README.md", "markdown", {}),
    ("packaging/python/README.md", "markdown", {}),
    ("packaging/archive/README-linux.txt", "text", {}),
    ("packaging/archive/README-windows.txt", "text", {}),
    ("bench/README.md", "markdown", {}),
]
# Not listed, though they name BASS: files that use it through the vendor's
# header or the stand-in's and declare nothing of it themselves (the C host,
# bench/engine_bench.c, the stand-in's own sources and tests), and the build
# and stage scripts.

# The files of bindings/ that declare nothing of BASS or tovrin's exports;
# every other file there must be in FILES, so that a new binding file is read.
BINDINGS = "bindings"
BINDINGS_UNREAD = {
    "bindings/csharp/TovrinLoader.cs": "loads tovrin.dll by its path, through kernel32 only",
    "bindings/python/tovrin/__main__.py": "runs the demo, declaring nothing",
}

# Names of the stand-in engine's that are not BASS's, left out by name in
# every file: its own call (the real engine has no such function; the tests
# that drive the stand-in declare it in C#, Delphi and Python too), and in its
# header the export macro, the macro its own build defines and the include
# guard.
STAND_IN_OWN = {"BASS_StandIn_FailDevice", "BASS_API", "BASS_STAND_IN_BUILDING",
                "TOVRIN_STAND_IN_BASS_H"}

WIN32_CC = "i686-w64-mingw32-gcc"
CATEGORIES = ["const", "type", "struct", "field", "callback", "function"]
CATEGORY_WORDS = {"const": "constant", "type": "type", "struct": "structure",
                  "field": "field", "callback": "callback type", "function": "function"}


class Failure(Exception):
    """A reason the check cannot run at all, said in one line."""


def bassish(name):
    """Whether a name is one of BASS's whether or not bass.h has it: a name of
    ours spelt like these that bass.h lacks is a disagreement, any other is
    simply not a BASS name."""
    return bool(re.match(r"BASS|[A-Z0-9_]*PROC(_|$)", name))


# ---------------------------------------------------------------------------
# Kinds: what the machine sees of a value. "i32", "u32", "i64", "u64", "i8",
# "u8", "i16", "u16", "f32", "f64", "void", "ptr", a Fn (a pointer to a
# function), "struct NAME" (by value), or "?text" for a type no reader knows.

class Fn:
    def __init__(self, ret, params, conv=None):
        self.ret, self.params, self.conv = ret, list(params), conv

    def __repr__(self):
        return show(self)


def parse_kind(text, pos=0):
    """Reads a kind as the C++ probe prints it: fn(R:A,B) or a word."""
    if text.startswith("fn(", pos):
        ret, pos = parse_kind(text, pos + 3)
        assert text[pos] == ":"
        pos += 1
        params = []
        while text[pos] != ")":
            kind, pos = parse_kind(text, pos)
            params.append(kind)
            if text[pos] == ",":
                pos += 1
        return Fn(ret, params), pos + 1
    m = re.compile(r"[a-z0-9]+").match(text, pos)
    return m.group(0), m.end()


def parse_sig(text):
    ret, pos = parse_kind(text)
    params = []
    pos += 1
    while pos < len(text):
        kind, pos = parse_kind(text, pos)
        params.append(kind)
        pos += 1
    return Fn(ret, params)


def show(kind):
    if isinstance(kind, Fn):
        return "%s(*)(%s)" % (show(kind.ret), ",".join(show(p) for p in kind.params))
    return kind


def show_sig(sig):
    return "%s (%s)" % (show(sig.ret), ", ".join(show(p) for p in sig.params))


def is_int(kind):
    return isinstance(kind, str) and re.fullmatch(r"[iu](8|16|32|64)", kind) is not None


def bits(kind):
    return int(kind[1:])


def same_abi(ours, real):
    """Whether a value of kind `ours` is passed as one of kind `real` is."""
    if isinstance(real, Fn) and isinstance(ours, Fn):
        return same_sig(ours, real) is None
    if isinstance(real, Fn) or real == "ptr":
        return ours == "ptr" or isinstance(ours, Fn)
    if is_int(ours) and is_int(real):
        return bits(ours) == bits(real)
    return ours == real


def sign_notes(ours, real, where):
    """The places where both are integers of one size but not one sign."""
    if isinstance(ours, Fn) and isinstance(real, Fn):
        notes = sign_notes(ours.ret, real.ret, where + (", its " if where else "") + "result")
        for i, (o, r) in enumerate(zip(ours.params, real.params)):
            notes += sign_notes(o, r, "%s%sparameter %d" % (where, ", its " if where else "", i + 1))
        return notes
    if is_int(ours) and is_int(real) and bits(ours) == bits(real) and ours != real:
        return ["%s: %s, real %s" % (where.strip(), ours, real)]
    return []


def same_sig(ours, real, names=()):
    """None when the two signatures pass the same values; otherwise why not
    (`names`: how ours writes each parameter, for the message)."""
    problems = []
    if not same_abi(ours.ret, real.ret):
        problems.append("result: ours %s, real %s" % (show(ours.ret), show(real.ret)))
    if len(ours.params) != len(real.params):
        problems.append("ours takes %d parameters, real %d" % (len(ours.params),
                                                               len(real.params)))
    else:
        for i, (o, r) in enumerate(zip(ours.params, real.params)):
            if not same_abi(o, r):
                written = " (%s)" % names[i] if i < len(names) and names[i] else ""
                problems.append("parameter %d%s: ours %s, real %s" % (i + 1, written, show(o),
                                                                       show(r)))
    return "; ".join(problems) if problems else None


def size_align(kind, pointer):
    if kind in ("ptr",) or isinstance(kind, Fn):
        return pointer, pointer
    if is_int(kind):
        return bits(kind) // 8, bits(kind) // 8
    if kind in ("f32", "f64"):
        return int(kind[1:]) // 8, int(kind[1:]) // 8
    return None, None


def win32_bytes(params):
    """Bytes of arguments of a stdcall function on 32-bit Windows."""
    total = 0
    for kind in params:
        total += 8 if kind in ("i64", "u64", "f64") else 4
    return total


def layout(fields, pointer, pack=None):
    """Offsets, sizes and whole size of a structure laid out as C lays it out
    (natural alignment, or at most `pack`); None where a size is unknown."""
    offset, widest, out = 0, 1, []
    for name, kind, line, explicit in fields:
        size, align = size_align(kind, pointer)
        if size is None:
            return None
        if pack:
            align = min(align, pack)
        if explicit is not None:
            offset = explicit
        else:
            offset = (offset + align - 1) // align * align
        out.append((name, kind, line, offset, size))
        widest = max(widest, align)
        offset += size
    total = max([o + s for _, _, _, o, s in out] + [0])
    total = (total + widest - 1) // widest * widest
    return out, total


# ---------------------------------------------------------------------------
# Declarations of ours.

class Decl:
    def __init__(self, path, line, cat, name, **data):
        self.path, self.line, self.cat, self.name = path, line, cat, name
        self.candidates = data.pop("candidates", [name])
        self.data = data

    def __getattr__(self, key):
        try:
            return self.__dict__["data"][key]
        except KeyError:
            raise AttributeError(key) from None


class Value:
    """A constant of ours: its number, and whether it is a pointer."""

    def __init__(self, number, pointer=False):
        self.number, self.pointer = number, pointer


def show_number(n):
    return "0x%X" % n if n >= 0x1000 else str(n)


def show_value(value):
    return "(pointer)%d" % value.number if value.pointer else show_number(value.number)


# A small integer expression reader for constants, shared by the languages:
# the tokenizer differs, the grammar (binary operators, unary minus and not,
# casts written as calls or in parentheses, names of earlier constants) is one.

INT_KINDS = {
    # C, C#, VB.NET, Delphi and ctypes names of integer and pointer types.
    "int": "i32", "uint": "u32", "long": "i64", "ulong": "u64", "short": "i16",
    "ushort": "u16", "byte": "u8", "sbyte": "i8", "int32": "i32", "uint32": "u32",
    "int64": "i64", "uint64": "u64", "int16": "i16", "uint16": "u16",
    "intptr": "ptr", "uintptr": "ptr", "nint": "ptr", "nuint": "ptr",
    "integer": "i32", "uinteger": "u32", "cardinal": "u32", "longint": "i32",
    "longword": "u32", "dword": "u32", "qword": "u64", "smallint": "i16", "word": "u16",
    "shortint": "i8", "pointer": "ptr", "cint": "i32", "cuint": "u32", "clng": "i64",
    "culng": "u64", "cshort": "i16", "cushort": "u16", "cbyte": "u8", "csbyte": "i8",
    "int8_t": "i8", "uint8_t": "u8", "int16_t": "i16", "uint16_t": "u16", "int32_t": "i32",
    "uint32_t": "u32", "int64_t": "i64", "uint64_t": "u64", "unsigned": "u32",
}


def wrap(number, kind):
    if kind == "ptr":
        return Value(number, True)
    if not is_int(kind):
        return Value(number)
    n = number % (1 << bits(kind))
    if kind[0] == "i" and n >= 1 << (bits(kind) - 1):
        n -= 1 << bits(kind)
    return Value(n)


class ExprError(Exception):
    pass


class Expr:
    """Reads tokens (kind, text, value) of one constant expression."""
    LEVELS = [("|", "or"), ("^", "xor"), ("&", "and"), ("<<", ">>", "shl", "shr"),
              ("+", "-"), ("*", "/", "div", "mod", "%")]

    def __init__(self, tokens, names):
        self.tokens, self.pos, self.names = tokens, 0, names

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ("end", "", None)

    def take(self):
        token = self.peek()
        self.pos += 1
        return token

    def parse(self):
        value = self.binary(0)
        if self.pos != len(self.tokens):
            raise ExprError("unexpected " + self.peek()[1])
        return value

    def binary(self, level):
        if level == len(self.LEVELS):
            return self.unary()
        left = self.binary(level + 1)
        while self.peek()[1].lower() in self.LEVELS[level]:
            op = self.take()[1].lower()
            right = self.binary(level + 1)
            a, b = left.number, right.number
            result = {"|": a | b, "or": a | b, "^": a ^ b, "xor": a ^ b, "&": a & b,
                      "and": a & b, "<<": a << b, "shl": a << b, ">>": a >> b, "shr": a >> b,
                      "+": a + b, "-": a - b, "*": a * b}.get(op)
            if result is None:
                if b == 0:
                    raise ExprError("division by zero")
                result = a // b if op in ("/", "div") else a % b
            left = Value(result, left.pointer or right.pointer)
        return left

    def unary(self):
        kind, text, _ = self.peek()
        if text in ("-", "+", "~", "!") or text.lower() == "not":
            self.take()
            value = self.unary()
            n = {"-": -value.number, "+": value.number}.get(text, ~value.number)
            return Value(n, value.pointer)
        return self.primary()

    def primary(self):
        kind, text, value = self.take()
        if kind == "num":
            return value
        if text == "(":
            # A cast in parentheses, (uint)x or (STREAMPROC *)x, or a group.
            save = self.pos
            words = []
            while self.peek()[0] == "id" or self.peek()[1] == "*":
                words.append(self.take()[1])
            if words and self.peek()[1] == ")" and (
                    "*" in words or words[-1].lower() in INT_KINDS):
                self.take()
                operand = self.unary()
                return wrap(operand.number, "ptr" if "*" in words else INT_KINDS[words[-1].lower()])
            self.pos = save
            inner = self.binary(0)
            if self.take()[1] != ")":
                raise ExprError("missing )")
            return inner
        if kind == "id":
            if text.lower() == "new" and self.peek()[0] == "id":
                text = self.take()[1]
            if self.peek()[1] == "(":
                self.take()
                inner = self.binary(0)
                if self.take()[1] != ")":
                    raise ExprError("missing )")
                word = text.split(".")[-1].lower()
                if word in ("unchecked", "checked"):
                    return inner
                if word in INT_KINDS:
                    return wrap(inner.number, INT_KINDS[word])
                raise ExprError("unknown call " + text)
            name = text.split(".")[-1]
            if name in self.names:
                return self.names[name]
        raise ExprError("cannot read " + text)


def tokens_c(text):
    """C and C# literals: 0x hex, 0b binary, suffixes u and l, separators _."""
    out = []
    for m in re.finditer(r"\s*(?:(0[xX][0-9a-fA-F_]+|0[bB][01_]+|\d[\d_]*)([uUlL]*)"
                         r"|([A-Za-z_][\w.]*)|(<<|>>|[-+*/%|&^~!()]))", text):
        if m.group(1):
            digits = m.group(1).replace("_", "")
            number = int(digits, 0) if not re.fullmatch(r"0\d+", digits) else int(digits, 8)
            out.append(("num", m.group(0), Value(number)))
        elif m.group(3):
            out.append(("id", m.group(3), None))
        else:
            out.append(("op", m.group(4), None))
    if "".join(t[1] for t in out).replace(" ", "") != re.sub(r"\s", "", text):
        raise ExprError("cannot read " + text)
    return out


def tokens_vb(text):
    """VB.NET literals: &H and &O, suffixes; an unsuffixed &H literal that
    fits 32 bits is an Integer, so &H80000000 is -2147483648."""
    out = []
    for m in re.finditer(r"\s*(?:&([HhOoBb])([0-9a-fA-F_]+)(US|UI|UL|S|I|L|%|&)?|(\d[\d_]*)"
                         r"(US|UI|UL|S|I|L|%|&)?|([A-Za-z_][\w.]*)|(<<|>>|[-+*/()]))", text):
        if m.group(1):
            number = int(m.group(2).replace("_", ""), {"h": 16, "o": 8, "b": 2}[m.group(1).lower()])
            suffix = (m.group(3) or "").upper()
            kind = {"US": "u16", "UI": "u32", "UL": "u64", "S": "i16", "I": "i32",
                    "%": "i32", "L": "i64", "&": "i64"}.get(suffix)
            if kind is None:
                kind = "i32" if number < 1 << 32 else "i64"
            out.append(("num", m.group(0), wrap(number, kind)))
        elif m.group(4):
            out.append(("num", m.group(0), Value(int(m.group(4).replace("_", "")))))
        elif m.group(6):
            out.append(("id", m.group(6), None))
        else:
            out.append(("op", m.group(7), None))
    if "".join(t[1] for t in out).replace(" ", "") != re.sub(r"\s", "", text):
        raise ExprError("cannot read " + text)
    return out


def tokens_pascal(text):
    """Pascal literals: $hex, %binary, &octal, decimal."""
    out = []
    for m in re.finditer(r"\s*(?:\$([0-9a-fA-F]+)|%([01]+)|&([0-7]+)|(\d+)|([A-Za-z_][\w.]*)"
                         r"|([-+*/()]))", text):
        if m.group(1):
            out.append(("num", m.group(0), Value(int(m.group(1), 16))))
        elif m.group(2):
            out.append(("num", m.group(0), Value(int(m.group(2), 2))))
        elif m.group(3):
            out.append(("num", m.group(0), Value(int(m.group(3), 8))))
        elif m.group(4):
            out.append(("num", m.group(0), Value(int(m.group(4)))))
        elif m.group(5):
            out.append(("id", m.group(5), None))
        else:
            out.append(("op", m.group(6), None))
    if "".join(t[1] for t in out).replace(" ", "") != re.sub(r"\s", "", text):
        raise ExprError("cannot read " + text)
    return out


def evaluate(text, tokenizer, names, declared=None):
    """The value of a constant expression, or None if it is not a number
    (a string, an array). Raises ExprError for a number it cannot read."""
    if re.match(r"\s*['\"]", text):
        return None
    value = Expr(tokenizer(text), names).parse()
    if declared in ("ptr",):
        value = Value(value.number, True)
    return value


# ---------------------------------------------------------------------------
# Text helpers shared by the readers.

def blank(text, start, end):
    """Text with [start, end) replaced by spaces, its newlines kept."""
    return text[:start] + re.sub(r"[^\n]", " ", text[start:end]) + text[end:]


def strip_comments(text, line_comment, block_comments=(), strings=('"',)):
    """Comments replaced by spaces (line numbers kept); strings kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in strings:
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" and c == '"' and line_comment == "//" else 1
            out.append(text[i:j + 1])
            i = j + 1
            continue
        if line_comment and text.startswith(line_comment, i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        for open_, close in block_comments:
            if text.startswith(open_, i):
                j = text.find(close, i + len(open_))
                j = n if j < 0 else j + len(close)
                out.append(re.sub(r"[^\n]", " ", text[i:j]))
                i = j
                break
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def split_top(text, sep=","):
    """Splits at `sep` outside (), [], <> and {}."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p for p in parts if p.strip()]


def matching(text, open_pos, open_="{", close="}"):
    depth = 0
    for i in range(open_pos, len(text)):
        if text[i] == open_:
            depth += 1
        elif text[i] == close:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


class Reader:
    """What one file declares, read on behalf of one file path."""

    def __init__(self, path, options, context):
        self.path, self.options, self.context = path, options, context
        self.decls, self.notes = [], []

    def alias(self, name):
        return self.options.get("aliases", {}).get(name, name)

    def add(self, line, cat, name, **data):
        self.decls.append(Decl(self.path, line, cat, name, **data))

    def const(self, line, name, value_text, tokenizer, names, declared=None, candidates=None):
        try:
            value = evaluate(value_text, tokenizer, names, declared)
        except ExprError as e:
            value = Value(None)
            value.problem = "its value %r is not understood (%s)" % (value_text.strip(), e)
        if value is None:
            return
        if value.number is not None:
            names[name] = value
        self.add(line, "const", name, value=value, candidates=candidates or [name])


# ---------------------------------------------------------------------------
# C# and VB.NET.

CSHARP_KINDS = {"int": "i32", "uint": "u32", "long": "i64", "ulong": "u64", "short": "i16",
                "ushort": "u16", "byte": "u8", "sbyte": "i8", "float": "f32", "double": "f64",
                "single": "f32", "bool": "i32", "boolean": "i32", "void": "void", "intptr": "ptr",
                "uintptr": "ptr", "nint": "ptr", "nuint": "ptr", "string": "ptr",
                "stringbuilder": "ptr", "int32": "i32", "uint32": "u32", "int64": "i64",
                "uint64": "u64", "int16": "i16", "uint16": "u16", "char": "u16",
                "integer": "i32", "uinteger": "u32"}
MARSHAL_KINDS = {"i1": "i8", "u1": "u8", "bool": "i32", "i4": "i32", "u4": "u32", "i8": "i64",
                 "u8": "u64", "sysint": "ptr", "sysuint": "ptr", "lpstr": "ptr", "lpwstr": "ptr",
                 "lptstr": "ptr", "functionptr": "ptr", "variantbool": "i16"}
CONVENTIONS = {"winapi": "stdcall", "stdcall": "stdcall", "cdecl": "cdecl",
               "thiscall": "thiscall", "fastcall": "fastcall"}


def dotnet_kind(type_text, attrs, byref, delegates, structs):
    """The kind of a C# or VB.NET parameter, result or field type."""
    marshal = re.search(r"MarshalAs\(\s*UnmanagedType\.(\w+)", attrs)
    if byref:
        return "ptr"
    t = type_text.strip()
    if t.endswith("[]") or t.endswith("()") or t.endswith("*"):
        return "ptr"
    if marshal and marshal.group(1).lower() in MARSHAL_KINDS:
        return MARSHAL_KINDS[marshal.group(1).lower()]
    base = t.split(".")[-1]
    if base.lower() in CSHARP_KINDS:
        return CSHARP_KINDS[base.lower()]
    if base in delegates:
        return delegates[base]
    if base in structs:
        return "struct " + base
    return "?" + t


def dotnet_convention(attrs, default):
    m = re.search(r"CallingConvention(?:\s*:?=\s*|\s*\(\s*)CallingConvention\.(\w+)", attrs)
    if not m:
        m = re.search(r"UnmanagedFunctionPointer\(\s*CallingConvention\.(\w+)", attrs)
    return CONVENTIONS.get(m.group(1).lower()) if m else default


LEADING_ATTRIBUTES = re.compile(r"\s*(?:\[(?:[^\[\]]|\[[^\]]*\])+\]\s*)*")


class CSharpReader(Reader):
    def read(self, text, first_line=1):
        code = strip_comments(text, "//", [("/*", "*/")], ('"', "'"))
        self.code, self.first = code, first_line
        classes = []
        for m in re.finditer(r"\b(class|struct)\s+(\w+)[^{;]*\{", code):
            classes.append((m.end() - 1, matching(code, m.end() - 1), m.group(2)))
        self.classes = classes
        names = {}
        delegates, structs = {}, set(re.findall(r"\bstruct\s+(\w+)", code))
        attr = r"((?:\[(?:[^\[\]]|\[[^\]]*\])*\]\s*)*)"
        for m in re.finditer(attr + r"(?:\b(?:public|internal|private|protected|unsafe|new)\s+)*"
                             r"delegate\s+([\w.\[\]]+)\s+(\w+)\s*\(([^;{}]*?)\)\s*;", code):
            sig, names_ = self.signature(m.group(2), m.group(4), m.group(1), {}, structs)
            sig.conv = dotnet_convention(m.group(1), "stdcall")
            delegates[m.group(3)] = sig
            self.add(self.line(m.start(3)), "callback", self.alias(m.group(3)), sig=sig,
                     conv=sig.conv, params=names_)
        for m in re.finditer(r"\bconst\s+([\w.]+)\s+(.*?);", code, re.S):
            declared = CSHARP_KINDS.get(m.group(1).split(".")[-1].lower())
            for part in split_top(m.group(2)):
                d = re.match(r"\s*(\w+)\s*=(.*)", part, re.S)
                if d:
                    self.constant(m.start(2) + part.index(d.group(1)), d.group(1), d.group(2),
                                  names, declared)
        for m in re.finditer(r"\bstatic\s+readonly\s+([\w.]+)\s+(\w+)\s*=\s*(.*?);", code, re.S):
            declared = CSHARP_KINDS.get(m.group(1).split(".")[-1].lower())
            if declared in ("ptr",) or declared and is_int(declared):
                self.constant(m.start(2), m.group(2), m.group(3), names, declared)
        for m in re.finditer(attr + r"((?:\b(?:public|internal|private|protected|static|extern|"
                             r"unsafe|new)\s+)+)([\w.\[\]]+)\s+(\w+)\s*\(([^;{}]*?)\)\s*;", code):
            if "extern" not in m.group(2).split():
                continue
            attrs = m.group(1)
            entry = re.search(r"EntryPoint\s*=\s*\"(\w+)\"", attrs)
            name = entry.group(1) if entry else m.group(4)
            ret_attrs = " ".join(re.findall(r"\[\s*return\s*:([^\]]*)\]", attrs))
            sig, names_ = self.signature(m.group(3), m.group(5), ret_attrs, delegates, structs)
            conv = dotnet_convention(attrs, "stdcall") if "DllImport" in attrs else None
            self.add(self.line(m.start(4)), "function", name, sig=sig, conv=conv, params=names_)
        for m in re.finditer(attr + r"(?:\b(?:public|internal|private|protected|unsafe)\s+)*"
                             r"struct\s+(\w+)\s*\{", code):
            self.structure(m, structs, delegates)

    def line(self, pos):
        return line_of(self.code, pos) + self.first - 1

    def enclosing_class(self, pos):
        inside = [c for c in self.classes if c[0] < pos < c[1]]
        return min(inside, key=lambda c: c[1] - c[0])[2] if inside else None

    def constant(self, pos, name, text, names, declared):
        candidates = [name]
        if not name.startswith("BASS") and (self.enclosing_class(pos) or "").lower() == "bass":
            candidates = [name, "BASS_" + name]
        self.const(self.line(pos), name, text, tokens_c, names, declared, candidates)

    def signature(self, ret_text, params_text, ret_attrs, delegates, structs):
        params, names_ = [], []
        for part in split_top(params_text):
            lead = LEADING_ATTRIBUTES.match(part)
            attrs, rest = lead.group(0), part[lead.end():].split("=")[0].split()
            byref = bool(rest) and rest[0] in ("ref", "out", "in")
            words = [w for w in rest if w not in ("ref", "out", "in", "params", "this")]
            params.append(dotnet_kind(words[0] if words else "?", attrs, byref, delegates, structs))
            names_.append(" ".join(rest))
        return Fn(dotnet_kind(ret_text, ret_attrs, False, delegates, structs), params), names_

    def structure(self, m, structs, delegates):
        attrs, name = m.group(1), m.group(2)
        layout_kind = re.search(r"LayoutKind\.(\w+)", attrs)
        if layout_kind and layout_kind.group(1) == "Auto":
            return
        pack = re.search(r"Pack\s*=\s*(\d+)", attrs)
        body_start = m.end()
        body = self.code[body_start:matching(self.code, m.end() - 1)]
        fields = []
        for stmt in re.finditer(r"([^;{}]*);", body):
            s = stmt.group(1)
            if re.search(r"\b(static|const)\b|\(", re.sub(r"\[[^\]]*\]", "", s)):
                continue
            lead = LEADING_ATTRIBUTES.match(s)
            f_attrs, plain = lead.group(0), s[lead.end():]
            d = re.match(r"\s*(?:(?:public|internal|private|readonly|unsafe)\s+)*([\w.\[\]<>]+)\s+"
                         r"([\w\s,]+)$", plain)
            if not d:
                continue
            kind = dotnet_kind(d.group(1), f_attrs, False, delegates, structs)
            offset = re.search(r"FieldOffset\(\s*(\d+)", f_attrs)
            for field in d.group(2).split(","):
                pos = body_start + stmt.start(1) + s.index(field.strip())
                fields.append((field.strip(), kind, self.line(pos),
                               int(offset.group(1)) if offset else None))
        self.add(self.line(m.start(2)), "struct", name, fields=fields,
                 pack=int(pack.group(1)) if pack else None)


class VBReader(Reader):
    def read(self, text, first_line=1):
        code = strip_comments(text, "'", [], ('"',))
        # One logical line per statement: " _" continues a line.
        lines, physical = [], code.split("\n")
        i = 0
        while i < len(physical):
            start, joined = i, physical[i]
            while re.search(r"\s_\s*$", joined) and i + 1 < len(physical):
                i += 1
                joined = re.sub(r"\s_\s*$", " ", joined) + physical[i]
            lines.append((start + first_line, joined))
            i += 1
        names, delegates, pending, blocks = {}, {}, "", []
        structs = {m.lower() for m in re.findall(r"\bStructure\s+(\w+)", code, re.I)}
        structs |= set(re.findall(r"\bStructure\s+(\w+)", code, re.I))
        struct = None
        for number, line in lines:
            s = line.strip()
            if not s:
                continue
            attr = re.match(r"^<(.*)>\s*(.*)$", s)
            if attr and not re.match(r"(?i)(?:public|private|friend)", s):
                pending += attr.group(1) + " "
                s = attr.group(2).strip()
                if not s:
                    continue
            lead = re.match(r"^((?:<[^>]*>\s*)*)(.*)$", s)
            pending += lead.group(1)
            s = lead.group(2)
            mods = r"(?:(?:Public|Private|Friend|Protected|Shared|Overloads|Shadows)\s+)*"
            block = re.match(r"(?i)^" + mods + r"(Module|Class|Structure)\s+(\w+)", s)
            end = re.match(r"(?i)^End\s+(Module|Class|Structure)\b", s)
            if block:
                blocks.append(block.group(2))
                if block.group(1).lower() == "structure":
                    struct = (number, block.group(2), [], pending)
            elif end:
                if end.group(1).lower() == "structure" and struct:
                    self.structure(struct, delegates, structs)
                    struct = None
                blocks.pop() if blocks else None
            elif struct is not None:
                f = re.match(r"(?i)^(?:Public|Dim|Private|Friend)\s+(.*?)\s+As\s+(.+)$", s)
                if f and "(" not in f.group(1):
                    kind = dotnet_kind(f.group(2), pending, False, delegates, structs)
                    for field in f.group(1).split(","):
                        struct[2].append((field.strip().strip("[]"), kind, number, None))
            self.statement(number, s, pending, names, delegates, structs, blocks)
            pending = ""

    def statement(self, number, s, attrs, names, delegates, structs, blocks):
        mods = r"(?:(?:Public|Private|Friend|Protected|Shared|Overloads|Shadows)\s+)*"
        const = re.match(r"(?i)^" + mods + r"Const\s+(.*)$", s)
        if const:
            for part in split_top(const.group(1)):
                d = re.match(r"(?i)\s*(\w+)(?:\s+As\s+(\w+))?\s*=(.*)", part)
                if d:
                    self.constant(number, d.group(1), d.group(3), names,
                                  CSHARP_KINDS.get((d.group(2) or "").lower()), blocks)
            return
        readonly = re.match(r"(?i)^" + mods + r"ReadOnly\s+(\w+)\s+As\s+(?:New\s+(\w+)\s*\((.*)\)|"
                            r"(\w+)\s*=\s*(.*))$", s)
        if readonly:
            type_ = (readonly.group(2) or readonly.group(4)).lower()
            text = readonly.group(3) if readonly.group(2) else readonly.group(5)
            declared = CSHARP_KINDS.get(type_)
            if declared == "ptr" or declared and is_int(declared):
                self.constant(number, readonly.group(1), text, names, declared, blocks)
            return
        delegate = re.match(r"(?i)^" + mods + r"Delegate\s+(Function|Sub)\s+(\w+)\s*\((.*)\)"
                            r"(?:\s+As\s+(.+))?$", s)
        if delegate:
            sig, names_ = self.signature(delegate, attrs, delegates, structs)
            sig.conv = dotnet_convention(attrs, "stdcall")
            delegates[delegate.group(2)] = sig
            self.add(number, "callback", self.alias(delegate.group(2)), sig=sig, conv=sig.conv,
                     params=names_)
            return
        declare = re.match(r"(?i)^" + mods + r"Declare\s+(?:(?:Ansi|Unicode|Auto)\s+)?(Function|Sub)"
                           r"\s+(\w+)\s+Lib\s+\"[^\"]*\"(?:\s+Alias\s+\"(\w+)\")?\s*\((.*)\)"
                           r"(?:\s+As\s+(.+))?$", s)
        if declare:
            sig, names_ = self.signature_parts(declare.group(1), declare.group(4),
                                               declare.group(5), "", delegates, structs)
            self.add(number, "function", declare.group(3) or declare.group(2), sig=sig,
                     conv="stdcall", params=names_)
            return
        function = re.match(r"(?i)^" + mods + r"(Function|Sub)\s+(\w+)\s*\((.*)\)(?:\s+As\s+(.+))?$",
                            s)
        if function and "DllImport" in attrs:
            entry = re.search(r"EntryPoint\s*:=\s*\"(\w+)\"", attrs)
            sig, names_ = self.signature(function, attrs, delegates, structs)
            self.add(number, "function", entry.group(1) if entry else function.group(2), sig=sig,
                     conv=dotnet_convention(attrs, "stdcall"), params=names_)

    def constant(self, number, name, text, names, declared, blocks):
        candidates = [name]
        if not name.startswith("BASS") and blocks and blocks[-1].lower() == "bass":
            candidates = [name, "BASS_" + name]
        self.const(number, name, text, tokens_vb, names, declared, candidates)

    def signature(self, m, attrs, delegates, structs):
        return self.signature_parts(m.group(1), m.group(3), m.group(4), attrs, delegates, structs)

    def signature_parts(self, what, params_text, ret_text, attrs, delegates, structs):
        params, names_ = [], []
        for part in split_top(params_text or ""):
            p_attrs = " ".join(re.findall(r"<[^>]*>", part))
            plain = re.sub(r"<[^>]*>", " ", part).split("=")[0]
            d = re.match(r"(?i)\s*(?:Optional\s+)?(?:(ByVal|ByRef)\s+)?(?:ParamArray\s+)?(\w+)(\(\))?"
                         r"\s+As\s+(.+?)\s*$", plain)
            if not d:
                params.append("?" + part.strip())
                names_.append(part.strip())
                continue
            byref = (d.group(1) or "").lower() == "byref"
            type_text = d.group(4) + ("()" if d.group(3) else "")
            params.append(dotnet_kind(type_text, p_attrs, byref, delegates, structs))
            names_.append(plain.strip())
        if what.lower() == "sub":
            ret = "void"
        else:
            ret_m = re.match(r"\s*((?:<[^>]*>\s*)*)(.+)", ret_text or "Object")
            ret = dotnet_kind(ret_m.group(2), ret_m.group(1), False, delegates, structs)
        return Fn(ret, params), names_

    def structure(self, struct, delegates, structs):
        number, name, fields, attrs = struct
        pack = re.search(r"Pack\s*:=\s*(\d+)", attrs)
        self.add(number, "struct", name, fields=fields, pack=int(pack.group(1)) if pack else None)


# ---------------------------------------------------------------------------
# Delphi and Free Pascal.

PASCAL_KINDS = {"int32": "i32", "integer": "i32", "longint": "i32", "uint32": "u32",
                "cardinal": "u32", "longword": "u32", "dword": "u32", "int64": "i64",
                "uint64": "u64", "qword": "u64", "smallint": "i16", "int16": "i16",
                "word": "u16", "uint16": "u16", "byte": "u8", "uint8": "u8", "shortint": "i8",
                "int8": "i8", "single": "f32", "double": "f64", "boolean": "u8", "bytebool": "u8",
                "wordbool": "u16", "longbool": "i32", "bool": "i32", "pointer": "ptr",
                "pansichar": "ptr", "pchar": "ptr", "pwidechar": "ptr", "nativeint": "i64",
                "nativeuint": "u64", "ptrint": "i64", "ptruint": "u64"}
PASCAL_CONVENTIONS = {"stdcall", "cdecl", "register", "pascal", "safecall", "winapi"}
# The targets whose conditional code is read: 64-bit Linux for the types and
# values, 32-bit Windows for the calling conventions.
PASCAL_DEFINES = {"linux": {"FPC", "UNIX", "LINUX", "CPU64", "CPUX86_64", "CPUAMD64"},
                  "win32": {"FPC", "MSWINDOWS", "WINDOWS", "WIN32", "CPU32", "CPU386", "CPUI386"}}


def pascal_preprocess(text, defines):
    """Comments blanked, and the code of {$IFDEF}/{$IFNDEF}/{$ELSE}/{$ENDIF}
    branches not taken for `defines`."""
    out, i, n = [], 0, len(text)
    stack = []  # (taking this branch, taking the enclosing code)

    def active():
        return all(s[0] for s in stack)

    while i < n:
        if text.startswith("{$", i):
            j = text.find("}", i)
            j = n if j < 0 else j + 1
            d = re.match(r"\{\$(\w+)\s*([^}]*)\}", text[i:j])
            word = d.group(1).upper() if d else ""
            arg = d.group(2).strip() if d else ""
            if word in ("IFDEF", "IFNDEF"):
                stack.append([(arg.upper() in defines) == (word == "IFDEF"), active()])
            elif word == "IF":
                names_ = re.findall(r"defined\s*\(\s*(\w+)\s*\)", arg, re.I)
                stack.append([any(x.upper() in defines for x in names_), active()])
            elif word == "ELSE" and stack:
                stack[-1][0] = not stack[-1][0]
            elif word in ("ENDIF", "IFEND") and stack:
                stack.pop()
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if text[i] == "{" or text.startswith("(*", i) or text.startswith("//", i):
            close = {"{": "}", "(": "*)", "/": "\n"}[text[i]]
            j = text.find(close, i + 1)
            j = n if j < 0 else j + (0 if close == "\n" else len(close))
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if text[i] == "'":
            j = text.find("'", i + 1)
            j = n if j < 0 else j + 1
            piece = text[i:j]
        else:
            piece = text[i]
            j = i + 1
        out.append(piece if active() else re.sub(r"[^\n]", " ", piece))
        i = j
    return "".join(out)


def pascal_tokens(code):
    return [(m.group(0), m.start()) for m in re.finditer(
        r"'(?:[^']|'')*'|\$[0-9a-fA-F]+|%[01]+|&[0-7]+|\d+(?:\.\d+)?|[A-Za-z_][\w.]*|:=|\.\.|"
        r"<>|<=|>=|[^\s\w]", code)]


class PascalReader(Reader):
    def read(self, text, first_line=1):
        self.first = first_line
        found = {}
        for target in ("linux", "win32"):
            code = pascal_preprocess(text, PASCAL_DEFINES[target])
            found[target] = self.parse(code)
        # Types and values as 64-bit Linux reads them; the convention each
        # declaration has on 32-bit Windows.
        win32 = {}
        for d in found["win32"]:
            win32.setdefault((d[1], d[2]), []).append(d)
        for cat, name, line, data in [(d[1], d[2], d[0], d[3]) for d in found["linux"]]:
            if cat in ("function", "callback"):
                same = win32.get((cat, name), [])
                data["conv"] = same.pop(0)[3]["win32conv"] if same else None
                data.pop("win32conv", None)
            self.add(line, cat, self.alias(name) if cat == "callback" else name, **data)

    def parse(self, code):
        self.code = code
        toks = pascal_tokens(code)
        out, names, types = [], {}, {}
        i, section = 0, None

        def low(k):
            return toks[k][0].lower() if k < len(toks) else ""

        def until(k, stop=";"):
            depth = 0
            while k < len(toks):
                t = toks[k][0]
                if t in "([":
                    depth += 1
                elif t in ")]":
                    depth -= 1
                elif t == stop and depth == 0:
                    return k
                k += 1
            return k

        def text_between(a, b):
            if a >= len(toks):
                return ""
            end = toks[b][1] if b < len(toks) else len(code)
            return code[toks[a][1]:end]

        def line(k):
            return line_of(code, toks[k][1]) + self.first - 1

        while i < len(toks):
            t = low(i)
            if t in ("const", "resourcestring"):
                section, i = "const", i + 1
            elif t == "type":
                section, i = "type", i + 1
            elif t in ("var", "threadvar", "uses", "label", "program", "unit", "library"):
                section = "var" if t in ("var", "threadvar") else None
                i = i + 1 if section else until(i) + 1
            elif t in ("interface", "implementation", "initialization", "finalization"):
                section, i = None, i + 1
            elif t == "begin":
                depth, i = 0, i
                while i < len(toks):
                    w = low(i)
                    if w in ("begin", "case", "try", "asm"):
                        depth += 1
                    elif w == "end":
                        depth -= 1
                        if depth == 0:
                            break
                    i += 1
                section, i = None, i + 1
            elif t in ("function", "procedure"):
                i = self.header(toks, i, low, until, line, types, out)
                section = None
            elif section == "const" and low(i + 1) in ("=", ":"):
                end = until(i)
                name = toks[i][0]
                if low(i + 1) == ":":
                    eq = i + 2
                    while eq < end and toks[eq][0] != "=":
                        eq += 1
                    declared = self.kind_of(text_between(i + 2, eq).strip(), types)
                    value_text = text_between(eq + 1, end)
                else:
                    declared, value_text = None, text_between(i + 2, end)
                try:
                    value = evaluate(value_text, tokens_pascal, names, declared)
                except ExprError as e:
                    value = Value(None)
                    value.problem = "its value %r is not understood (%s)" % (value_text.strip(), e)
                if value is not None:
                    if value.number is not None:
                        names[name] = value
                    out.append((line(i), "const", name, {"value": value}))
                i = end + 1
            elif section == "type" and low(i + 1) == "=":
                i = self.type_def(toks, i, low, until, line, text_between, types, out)
            elif section == "var":
                end = until(i)
                while low(end + 1) in PASCAL_CONVENTIONS:
                    end = until(end + 1)
                i = end + 1
            else:
                i += 1
        return out

    def kind_of(self, text, types):
        t = re.sub(r"\s+", " ", text.strip())
        if t.startswith("^"):
            return "ptr"
        base = t.split(".")[-1].lower()
        if base in types:
            return types[base]
        return PASCAL_KINDS.get(base, "?" + t)

    def params(self, toks, a, b, types):
        """Parameters between the tokens a and b (inside the parentheses)."""
        params, names_ = [], []
        text = self.code[toks[a][1]:toks[b][1]] if a < b else ""
        for group in split_top(text, ";"):
            d = re.match(r"(?is)\s*(?:(var|out|const|constref)\s+)?([\w\s,]+?)(?::\s*(.+?))?"
                         r"(?:=.*)?$", group)
            if not d:
                params.append("?" + group.strip())
                names_.append(group.strip())
                continue
            mode = (d.group(1) or "").lower()
            type_text = (d.group(3) or "").strip()
            if mode in ("var", "out", "constref") or not type_text:
                kind = "ptr"
            elif re.match(r"(?i)array\s+of\b", type_text):
                kind = "?open array " + type_text
            else:
                kind = self.kind_of(type_text, types)
                if mode == "const" and kind.startswith("struct "):
                    kind = "ptr"
            for name in d.group(2).split(","):
                params.append(kind)
                names_.append(("%s %s: %s" % (mode, name.strip(), type_text)).strip())
        return params, names_

    def signature(self, toks, i, low, until, types):
        """Reads `(params): Result` from token i; the signature and the
        token after it (before the ';')."""
        params, names_ = [], []
        if toks[i][0] == "(":
            close = i
            depth = 0
            while close < len(toks):
                if toks[close][0] == "(":
                    depth += 1
                elif toks[close][0] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                close += 1
            params, names_ = self.params(toks, i + 1, close, types)
            i = close + 1
        ret = "void"
        if i < len(toks) and toks[i][0] == ":":
            ret = self.kind_of(toks[i + 1][0], types)
            i += 2
        return Fn(ret, params), names_, i

    def header(self, toks, i, low, until, line, types, out):
        is_function = low(i) == "function"
        name_k = i + 1
        sig, names_, k = self.signature(toks, i + 2, low, until, types)
        if not is_function:
            sig.ret = "void"
        k = until(k)
        conv, external, entry = None, False, None
        while k + 1 < len(toks):
            w = low(k + 1)
            if w in PASCAL_CONVENTIONS:
                conv = "stdcall" if w == "winapi" else w
            elif w == "external":
                external = True
                # external 'lib' name 'entry': the entry point's own name.
                j = k + 2
                while j < len(toks) and toks[j][0] != ";":
                    if low(j) == "name" and j + 1 < len(toks) and toks[j + 1][0][:1] == "'":
                        entry = toks[j + 1][0].strip("'")
                    j += 1
            elif w not in ("overload", "inline", "varargs", "forward", "deprecated",
                           "platform", "delayed", "name", "index"):
                break
            k = until(k + 1)
        if external:
            out.append((line(name_k), "function", entry or toks[name_k][0],
                        {"sig": sig, "params": names_, "win32conv": conv or "register"}))
        return k + 1

    def type_def(self, toks, i, low, until, line, text_between, types, out):
        name, k = toks[i][0], i + 2
        packed = low(k) == "packed"
        if packed:
            k += 1
        if low(k) == "record":
            fields, k = [], k + 1
            while k < len(toks) and low(k) != "end":
                end = until(k)
                colon = k
                while colon < end and toks[colon][0] != ":":
                    colon += 1
                kind = self.kind_of(text_between(colon + 1, end), types)
                for j in range(k, colon):
                    if toks[j][0] != ",":
                        fields.append((toks[j][0], kind, line(j), None))
                k = end + 1
            types[name.lower()] = "struct " + name
            out.append((line(i), "struct", name, {"fields": fields, "pack": 1 if packed else None}))
            return until(k) + 1
        if low(k) in ("procedure", "function"):
            is_function = low(k) == "function"
            sig, names_, k = self.signature(toks, k + 1, low, until, types)
            if not is_function:
                sig.ret = "void"
            of_object = low(k) == "of"
            k = until(k)
            conv = None
            while low(k + 1) in PASCAL_CONVENTIONS:
                conv = "stdcall" if low(k + 1) == "winapi" else low(k + 1)
                k = until(k + 1)
            sig.conv = conv or "register"
            types[name.lower()] = sig
            if not of_object:
                out.append((line(i), "callback", name,
                            {"sig": sig, "params": names_, "win32conv": sig.conv}))
            return k + 1
        end = until(k)
        kind = self.kind_of(text_between(k, end), types)
        types[name.lower()] = kind
        if not kind.startswith("?"):
            out.append((line(i), "type", name, {"kind": kind}))
        return end + 1


# ---------------------------------------------------------------------------
# Python ctypes.

CTYPES_KINDS = {"c_int8": "i8", "c_uint8": "u8", "c_int16": "i16", "c_uint16": "u16",
                "c_int32": "i32", "c_uint32": "u32", "c_int64": "i64", "c_uint64": "u64",
                "c_byte": "i8", "c_ubyte": "u8", "c_short": "i16", "c_ushort": "u16",
                "c_int": "i32", "c_uint": "u32", "c_longlong": "i64", "c_ulonglong": "u64",
                "c_float": "f32", "c_double": "f64", "c_bool": "u8", "c_char": "i8",
                "c_void_p": "ptr", "c_char_p": "ptr", "c_wchar_p": "ptr", "c_size_t": "PTRU",
                "c_ssize_t": "PTRI", "c_long": "LONGI", "c_ulong": "LONGU", "py_object": "ptr"}
WINTYPES_KINDS = {"DWORD": "LONGU", "BOOL": "LONGI", "UINT": "u32", "INT": "i32",
                  "HANDLE": "ptr", "LPVOID": "ptr", "LPCVOID": "ptr", "BYTE": "u8",
                  "WORD": "u16", "ULONG": "LONGU", "LONG": "LONGI", "HWND": "ptr"}


def kind_word(value):
    """Whether a value met in Python code is a kind (c_uint32 and so on)."""
    return isinstance(value, str) and (is_int(value) or value in (
        "f32", "f64", "ptr", "void", "LONGI", "LONGU", "PTRI", "PTRU"))


class Loader:
    def __init__(self, conv):
        self.conv = conv


class Loaders(Loader):
    """ctypes.cdll and ctypes.windll, whose attributes are libraries."""


class FnFactory:
    def __init__(self, conv):
        self.conv = conv


class FuncRef:
    def __init__(self, loader, name):
        self.loader, self.name = loader, name


class Opaque:
    pass


class PythonReader(Reader):
    """Reads a module by walking its syntax tree twice, as it would run on
    Linux (types, values) and on Windows (which loader and which function
    type factory), taking only the branch of a platform test each would."""

    def read(self, text, first_line=1):
        try:
            tree = ast.parse(textwrap.dedent(text))
        except SyntaxError as e:
            self.notes.append("%s:%d: a Python block that does not parse (%s) was not read"
                              % (self.path, first_line, e.msg))
            return
        self.first = first_line
        runs = {}
        for platform in ("linux", "win32"):
            self.platform, self.env, self.found, self.functions = platform, {}, [], {}
            self.block(tree.body)
            runs[platform] = self.found
        win32 = {}
        for d in runs["win32"]:
            win32.setdefault((d[1], d[2]), []).append(d)
        for line, cat, name, data in runs["linux"]:
            if cat == "function":
                data = {k: data[k] for k in ("argtypes", "restype", "conv")}
            if cat in ("function", "callback"):
                same = win32.get((cat, name), [])
                conv = same.pop(0)[3].get("conv") if same else None
                data["conv"] = conv if self.options.get("win32", True) else None
                if cat == "callback":
                    data["sig"] = Fn(data["sig"].ret, data["sig"].params, data["conv"])
            self.add(line, cat, self.alias(name) if cat == "callback" else name, **data)
        modules = self.context.setdefault("python_modules", {})
        if self.options.get("module"):
            modules[self.options["module"]] = {
                d.name: d for d in self.decls if d.cat in ("callback", "struct")}

    def line(self, node):
        return node.lineno + self.first - 1

    def platform_test(self, node):
        """True, False or None (not a platform test) for this platform."""
        src = ast.unparse(node).replace("'", '"')
        windows = self.platform == "win32"
        for pattern, means in [(r'sys\.platform == "win32"', True),
                               (r'sys\.platform != "win32"', False),
                               (r'os\.name == "nt"', True), (r'os\.name != "nt"', False),
                               (r'sys\.platform\.startswith\("win"\)', True),
                               (r'platform\.system\(\) == "Windows"', True)]:
            if re.fullmatch(pattern, src):
                return windows == means
            if re.fullmatch(r"not " + pattern, src):
                return windows != means
        return None

    def block(self, body):
        for node in body:
            self.stmt(node)

    def stmt(self, node):
        if isinstance(node, ast.If):
            taken = self.platform_test(node.test)
            if taken is None:
                self.block(node.body)
                self.block(node.orelse)
            else:
                self.block(node.body if taken else node.orelse)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            # Names bound inside a function are its own, not the module's
            # constants or types; they still name types for its argtypes.
            self.depth += 1
            self.block(node.body)
            self.depth -= 1
        elif isinstance(node, (ast.With, ast.While)):
            self.block(node.body)
        elif isinstance(node, ast.Try):
            for part in [node.body] + [h.body for h in node.handlers] + [node.orelse,
                                                                         node.finalbody]:
                self.block(part)
        elif isinstance(node, ast.ClassDef):
            self.classdef(node)
        elif isinstance(node, ast.For):
            self.loop(node)
        elif isinstance(node, ast.Assign):
            value = self.value(node.value)
            for target in node.targets:
                self.assign(target, value, node)

    def assign(self, target, value, node, line=None):
        line = line or self.line(node)
        if isinstance(target, ast.Name):
            self.env[target.id] = value
            self.declare(line, target.id, value)
        elif isinstance(target, ast.Tuple) and isinstance(value, (list, tuple)):
            for t, v in zip(target.elts, value):
                self.assign(t, v, node, line)
        elif isinstance(target, ast.Attribute) and target.attr in ("argtypes", "restype"):
            ref = self.value(target.value)
            if isinstance(ref, FuncRef):
                if self.in_loop:
                    line = self.loop_line
                key = (id(ref.loader), ref.name, line if self.in_loop else None)
                entry = self.functions.get(key)
                if entry is None:
                    entry = {"conv": ref.loader.conv, "argtypes": None, "restype": "default"}
                    self.functions[key] = entry
                    self.found.append((line, "function", ref.name, entry))
                entry[target.attr] = value

    in_loop = False
    depth = 0

    def loop(self, node):
        items = self.value(node.iter)
        if isinstance(items, list) and items and all(
                isinstance(x, tuple) and len(x) == 2 and isinstance(x[1], int) for x in items):
            saved = self.in_loop
            self.in_loop = True
            for element, line in items:
                self.assign_loop(node.target, element, line)
                self.block(node.body)
            self.in_loop = saved
        else:
            self.block(node.body)

    def assign_loop(self, target, element, line):
        if isinstance(target, ast.Name):
            self.env[target.id] = element
        elif isinstance(target, ast.Tuple) and isinstance(element, (list, tuple)):
            for t, v in zip(target.elts, element):
                self.assign_loop(t, v, line)
        self.loop_line = line

    def declare(self, line, name, value):
        if self.depth:
            return
        if isinstance(value, (int, Value)) and not isinstance(value, bool):
            number = value if isinstance(value, int) else value.number
            self.found.append((line, "const", name,
                               {"value": Value(number, isinstance(value, Value) and value.pointer)}))
        elif kind_word(value):
            self.found.append((line, "type", name, {"kind": self.native(value)}))
        elif isinstance(value, Fn):
            self.found.append((line, "callback", name,
                               {"sig": Fn(self.native(value.ret),
                                          [self.native(p) for p in value.params]),
                                "params": [], "conv": value.conv}))

    def native(self, kind):
        """c_long and c_size_t as this machine has them."""
        sizes = self.context["sizes"]
        if kind in ("LONGI", "LONGU"):
            return ("i" if kind == "LONGI" else "u") + str(sizes["long"] * 8)
        if kind in ("PTRI", "PTRU"):
            return ("i" if kind == "PTRI" else "u") + str(sizes["pointer"] * 8)
        if isinstance(kind, Fn):
            return Fn(self.native(kind.ret), [self.native(p) for p in kind.params], kind.conv)
        return kind

    def classdef(self, node):
        bases = [ast.unparse(b) for b in node.bases]
        if not any(b.split(".")[-1] in ("Structure", "BigEndianStructure",
                                          "LittleEndianStructure") for b in bases):
            self.depth += 1
            self.block(node.body)
            self.depth -= 1
            return
        fields, pack = [], None
        for stmt in node.body:
            if isinstance(stmt, ast.Assign) and isinstance(stmt.targets[0], ast.Name):
                if stmt.targets[0].id == "_pack_":
                    pack = self.value(stmt.value)
                elif stmt.targets[0].id == "_fields_" and isinstance(stmt.value, (ast.List,
                                                                                  ast.Tuple)):
                    for element in stmt.value.elts:
                        if isinstance(element, ast.Tuple) and len(element.elts) >= 2:
                            kind = self.value(element.elts[1])
                            kind = self.native(kind) if isinstance(kind, (str, Fn)) else "?" + \
                                ast.unparse(element.elts[1])
                            fields.append((self.value(element.elts[0]), kind,
                                           self.line(element), None))
        self.env[node.name] = "struct " + node.name
        self.found.append((self.line(node), "struct", node.name,
                           {"fields": fields, "pack": pack if isinstance(pack, int) else None}))

    def value(self, node):
        """What an expression means to the declarations: a kind, an Fn, a
        number, a loader, a list, or Opaque."""
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, ast.Name):
            return self.env.get(node.id, CTYPES_KINDS.get(node.id, {
                "CDLL": Loader("cdecl"), "WinDLL": Loader("stdcall"), "OleDLL": Loader("stdcall"),
                "CFUNCTYPE": FnFactory("cdecl"), "WINFUNCTYPE": FnFactory("stdcall"),
                "POINTER": "POINTER"}.get(node.id, Opaque())))
        if isinstance(node, ast.Attribute):
            dotted = ast.unparse(node)
            base = self.value(node.value)
            if isinstance(base, Loaders):  # ctypes.windll.bass
                return base if node.attr == "LoadLibrary" else Loader(base.conv)
            if isinstance(base, Loader):
                return FuncRef(base, node.attr)
            if dotted.startswith(("ctypes.", "wintypes.")) or dotted.split(".")[0] == "ctypes":
                last = node.attr
                if "wintypes" in dotted and last in WINTYPES_KINDS:
                    return WINTYPES_KINDS[last]
                if last in CTYPES_KINDS:
                    return CTYPES_KINDS[last]
                return {"CDLL": Loader("cdecl"), "WinDLL": Loader("stdcall"),
                        "OleDLL": Loader("stdcall"), "CFUNCTYPE": FnFactory("cdecl"),
                        "WINFUNCTYPE": FnFactory("stdcall"), "POINTER": "POINTER",
                        "cdll": Loaders("cdecl"), "windll": Loaders("stdcall"),
                        "oledll": Loaders("stdcall")}.get(last, Opaque())
            module = self.context.get("python_modules", {}).get(ast.unparse(node.value))
            if module and node.attr in module:
                d = module[node.attr]
                return Fn(d.sig.ret, d.sig.params, d.conv) if d.cat == "callback" else \
                    "struct " + d.name
            return Opaque()
        if isinstance(node, ast.Call):
            func = self.value(node.func)
            args = [self.value(a) for a in node.args]
            if isinstance(func, FnFactory) and args:
                ret = "void" if args[0] is None else args[0]
                return Fn(ret, args[1:], func.conv)
            if isinstance(func, Loaders):  # ctypes.cdll.LoadLibrary(...)
                return Loader(func.conv)
            if isinstance(func, Loader):
                return func
            if isinstance(func, str) and func == "POINTER":
                return "ptr"
            if ast.unparse(node.func) in ("getattr",) and len(args) == 2 and isinstance(
                    args[0], Loader) and isinstance(args[1], str):
                return FuncRef(args[0], args[1])
            if isinstance(func, str) and func == "ptr" and args and isinstance(args[0], int):
                return Value(args[0], True)
            if isinstance(node.func, ast.Attribute) and node.func.attr == "items":
                base = self.value(node.func.value)
                if isinstance(base, dict):
                    return [((k, v), line) for k, (v, line) in base.items()]
            return Opaque()
        if isinstance(node, (ast.List, ast.Tuple)):
            values = [self.value(e) for e in node.elts]
            if all(isinstance(e, ast.Tuple) for e in node.elts) and node.elts:
                return [(tuple(v), self.line(e)) for v, e in zip(values, node.elts)]
            return values if isinstance(node, ast.List) else tuple(values)
        if isinstance(node, ast.Dict):
            return {self.value(k): (self.value(v), self.line(v)) for k, v in
                    zip(node.keys, node.values)}
        if isinstance(node, ast.BinOp):
            a, b = self.value(node.left), self.value(node.right)
            if isinstance(a, list) and isinstance(b, int) and isinstance(node.op, ast.Mult):
                return a * b
            if isinstance(a, list) and isinstance(b, list) and isinstance(node.op, ast.Add):
                return a + b
            if isinstance(a, int) and isinstance(b, int) and not isinstance(a, bool):
                ops = {ast.BitOr: lambda x, y: x | y, ast.BitAnd: lambda x, y: x & y,
                       ast.BitXor: lambda x, y: x ^ y, ast.LShift: lambda x, y: x << y,
                       ast.RShift: lambda x, y: x >> y, ast.Add: lambda x, y: x + y,
                       ast.Sub: lambda x, y: x - y, ast.Mult: lambda x, y: x * y}
                if type(node.op) in ops:
                    return ops[type(node.op)](a, b)
            return Opaque()
        if isinstance(node, ast.UnaryOp):
            a = self.value(node.operand)
            if isinstance(a, int) and not isinstance(a, bool):
                if isinstance(node.op, ast.USub):
                    return -a
                if isinstance(node.op, ast.Invert):
                    return ~a
            return Opaque()
        return Opaque()


def python_function_data(entry, context):
    """The signature of a function declared through restype and argtypes."""
    sizes = context["sizes"]

    def native(kind):
        if kind in ("LONGI", "LONGU"):
            return ("i" if kind == "LONGI" else "u") + str(sizes["long"] * 8)
        if kind in ("PTRI", "PTRU"):
            return ("i" if kind == "PTRI" else "u") + str(sizes["pointer"] * 8)
        if isinstance(kind, Fn):
            return Fn(native(kind.ret), [native(p) for p in kind.params], kind.conv)
        if isinstance(kind, str):
            return kind
        return "?" + type(kind).__name__

    ret = entry["restype"]
    ret = "i32" if ret == "default" else "void" if ret is None else native(ret)
    args = entry["argtypes"]
    params = None if not isinstance(args, list) else [native(a) for a in args]
    return ret, params


# ---------------------------------------------------------------------------
# The C code of the docs (excerpts, not compilable alone).

C_KINDS = {"DWORD": "u32", "QWORD": "u64", "BOOL": "i32", "int": "i32", "HSTREAM": "u32",
           "HSYNC": "u32", "HDSP": "u32", "HSAMPLE": "u32", "HPLUGIN": "u32", "HMUSIC": "u32",
           "HCHANNEL": "u32", "HRECORD": "u32", "HFX": "u32", "float": "f32", "double": "f64",
           "void": "void", "WORD": "u16", "BYTE": "u8", "char": "i8", "short": "i16",
           "unsigned": "u32", "long": "LONGI"}
C_KINDS.update({k: v for k, v in INT_KINDS.items() if k.endswith("_t")})


class CDocReader(Reader):
    def read(self, text, first_line=1):
        code = strip_comments(text, "//", [("/*", "*/")], ('"',))
        names = {}
        for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(.+)$", code, re.M):
            line = line_of(code, m.start()) + first_line - 1
            self.const(line, m.group(1), m.group(2), tokens_c, names)
        for m in re.finditer(r"^[ \t]*(?:BASS_API[ \t]+)?([\w \t*]+?)[ \t*]+(?:(WINAPI|CALLBACK|"
                             r"__stdcall|BASS_CALL)[ \t]+)?\*?(BASS_\w+)[ \t]*\(([^;{}()]*)\)[ \t]*;",
                             code, re.M):
            words = m.group(1).split()
            if any(w in ("return", "if", "else", "while", "case", "=") for w in words):
                continue
            params, ok = [], True
            for part in split_top(m.group(4)):
                p = re.match(r"\s*(?:const\s+)?(\w+)\s*(\*?)", part)
                if not p or (p.group(1) not in C_KINDS and not p.group(2)):
                    ok = False
                    break
                params.append("ptr" if p.group(2) else C_KINDS[p.group(1)])
            if params == ["void"]:
                params = []
            if not ok or words[-1] not in C_KINDS and "*" not in m.group(0)[:m.start(3) - m.start()]:
                continue
            ret = "ptr" if "*" in m.group(1) else C_KINDS.get(words[-1], "?" + words[-1])
            self.add(line_of(code, m.start(3)) + first_line - 1, "function", m.group(3),
                     sig=Fn(ret, params), conv="stdcall" if m.group(2) else "cdecl", params=[])


# ---------------------------------------------------------------------------
# Markdown and plain text: their code blocks, each read in its language.

BLOCK_LANGUAGES = {"c": "c-doc", "cpp": "c-doc", "c++": "c-doc", "csharp": "csharp",
                   "cs": "csharp", "c#": "csharp", "pascal": "pascal", "delphi": "pascal",
                   "python": "python", "py": "python", "vb": "vb", "vbnet": "vb",
                   "vb.net": "vb"}
READERS = {"csharp": CSharpReader, "vb": VBReader, "pascal": PascalReader,
           "python": PythonReader, "c-doc": CDocReader}


PROSE_VALUE = re.compile(r"`?\b((?:BASS_|STREAMPROC_)[A-Z0-9_]+)`?\s+(?:\(|is\s+)(0x[0-9A-Fa-f]+|\d+)\b")


def read_blocks(path, text, options, context):
    """The declarations of a Markdown or text file's fenced code blocks, and
    the values its prose gives BASS's constants: `NAME` (VALUE), `NAME` is
    VALUE."""
    decls, notes = [], []
    prose = text
    for m in re.finditer(r"^([ \t]*)```([\w#+.-]*)[ \t]*\n(.*?)^[ \t]*```", text, re.M | re.S):
        prose = blank(prose, m.start(), m.end())
    for m in PROSE_VALUE.finditer(prose):
        decls.append(Decl(path, line_of(prose, m.start(1)), "const", m.group(1),
                          value=Value(int(m.group(2), 0))))
    for m in re.finditer(r"^([ \t]*)```([\w#+.-]*)[ \t]*\n(.*?)^[ \t]*```", text, re.M | re.S):
        language = BLOCK_LANGUAGES.get(m.group(2).lower())
        if not language:
            continue
        reader = READERS[language](path, options, context)
        reader.read(m.group(3), line_of(text, m.start(3)))
        decls += reader.decls
        notes += reader.notes
    return decls, notes


# ---------------------------------------------------------------------------
# The compiler's side: probe programs, each item of which is marked with its
# own #line file name, so that an item the header cannot compile (a name it
# lacks) is left out and reported instead of failing the whole probe.

C_PRELUDE = r"""
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include HEADER
#define CODE(x) _Generic((x), _Bool: 'u', char: 'i', signed char: 'i', unsigned char: 'u', \
    short: 'i', unsigned short: 'u', int: 'i', unsigned int: 'u', long: 'i', unsigned long: 'u', \
    long long: 'i', unsigned long long: 'u', float: 'f', double: 'f', char *: 's', \
    const char *: 's', default: 'p')
#define STR(x) _Generic((x), char *: (x), const char *: (x), default: "")
static void put_const(int item, char code, unsigned size, long long s, unsigned long long u,
                      const char *str) {
    printf("const\t%d\t%c%u\t%lld\t%llu\t%s\n", item, code, 8 * size, s, u, str);
}
int main(void) {
    printf("sizes\t%u\t%u\n", (unsigned)sizeof(void *), (unsigned)sizeof(long));
"""
CXX_PRELUDE = r"""
#include <stdio.h>
#include HEADER
template <class T> struct Kind {
    static void put() { printf("%c%u", (T)-1 < (T)0 ? 'i' : 'u', unsigned(8 * sizeof(T))); }
};
template <> struct Kind<void> { static void put() { printf("void"); } };
template <> struct Kind<float> { static void put() { printf("f32"); } };
template <> struct Kind<double> { static void put() { printf("f64"); } };
template <class F> struct Sig;
template <class T> struct Kind<T *> { static void put() { printf("ptr"); } };
template <class R, class... A> struct Kind<R (*)(A...)> {
    static void put() { printf("fn("); Sig<R(A...)>::put(); printf(")"); }
};
template <class R, class... A> struct Sig<R(A...)> {
    static void put() {
        Kind<R>::put();
        printf(":");
        const char *sep = "";
        int unused[] = {0, (printf("%s", sep), sep = ",", Kind<A>::put(), 0)...};
        (void)unused;
    }
};
template <class T> struct Fn { typedef T type; static const char *form() { return "type"; } };
template <class T> struct Fn<T *> { typedef T type; static const char *form() { return "pointer"; } };
int main() {
"""


def run(command, what, **kw):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=120, **kw)
    except FileNotFoundError:
        raise Failure("cannot run %s (%s): not found" % (command[0], what)) from None
    except subprocess.TimeoutExpired:
        raise Failure("%s took longer than 120 s: %s" % (what, " ".join(command))) from None


def item_errors(stderr):
    """Each item that an error of the compiler points at, with its message."""
    lines = stderr.splitlines()
    errors = [i for i, l in enumerate(lines) if re.search(r"\b(fatal )?error\b:", l)]
    found, unplaced = {}, None
    for n, i in enumerate(errors):
        item = re.match(r"@item-(\d+):", lines[i])
        if not item:
            # A template's line: the item is in the instantiation notes,
            # before the error (gcc) or after it (clang).
            before = range(i - 1, errors[n - 1] if n else -1, -1)
            after = range(i + 1, errors[n + 1] if n + 1 < len(errors) else len(lines))
            for j in list(before) + list(after):
                item = re.match(r"@item-(\d+):", lines[j])
                if item:
                    break
        if not item:
            # "too many errors" (clang stops at 20): the rest come next round.
            unplaced = unplaced or lines[i]
            continue
        message = re.sub(r"^.*?error:\s*", "", lines[i])
        found.setdefault(int(item.group(1)), message)
    return found, unplaced


def probe(cc, flags, prelude, items, header, tmp, stem, execute=True, closing="return 0;\n}\n"):
    """Compiles (and runs) prelude + items; returns the output and the items
    left out, {index: compiler's message}."""
    left_out = {}
    active = list(range(len(items)))
    source = os.path.join(tmp, stem)
    output = os.path.join(tmp, stem + ".out")
    while True:
        text = prelude.replace("HEADER", '"%s"' % header)
        for i in active:
            text += '#line 1 "@item-%d"\n%s\n' % (i, items[i])
        text += '#line 1 "@end"\n' + closing
        with open(source, "w") as f:
            f.write(text)
        result = run(cc + flags + [source, "-o", output], "the compiler")
        if result.returncode == 0:
            break
        errors, unplaced = item_errors(result.stderr)
        if not errors:
            first = unplaced or (result.stderr.strip().splitlines() or ["no message"])[0]
            raise Failure("%s cannot compile a program including %s: %s"
                          % (" ".join(cc), header, first))
        for i, message in errors.items():
            left_out[i] = message
        active = [i for i in active if i not in errors]
    if not execute:
        with open(output) as f:
            return f.read(), left_out
    result = run([output], "the probe program")
    if result.returncode != 0:
        raise Failure("the probe program built from %s failed (status %d): %s"
                      % (header, result.returncode, result.stderr.strip()[:200]))
    return result.stdout, left_out


class Compiled:
    """What the compiler says a header declares, for a set of wanted names."""

    def __init__(self):
        self.consts, self.structs, self.fields, self.types = {}, {}, {}, {}
        self.sigs, self.convs, self.absent, self.forms = {}, {}, {}, {}
        self.sizes = {}


def compile_header(header, wanted, cc, cxx, win32_cc, tmp, stem):
    """wanted: {cat: [names]}; fields as "STRUCT.field"."""
    out = Compiled()
    c_items, c_keys = [], []
    for i, name in enumerate(wanted.get("const", [])):
        c_items.append("#ifdef %s\n put_const(%d, CODE(%s), sizeof(%s), (long long)(%s), "
                       "(unsigned long long)(%s), STR(%s));\n#else\n printf(\"absent\\t%d\\n\");"
                       "\n#endif" % ((name, len(c_items)) + (name,) * 5 + (len(c_items),)))
        c_keys.append(("const", name))
    for name in wanted.get("struct", []):
        c_items.append(' printf("struct\\t%d\\t%%u\\t%%u\\n", (unsigned)sizeof(%s), '
                       '(unsigned)_Alignof(%s));' % (len(c_items), name, name))
        c_keys.append(("struct", name))
    for full in wanted.get("field", []):
        struct, field = full.split(".", 1)
        c_items.append(' printf("field\\t%d\\t%%u\\t%%u\\t%%c%%u\\n", (unsigned)offsetof(%s, %s), '
                       '(unsigned)sizeof(((%s *)0)->%s), CODE(((%s *)0)->%s), '
                       '8 * (unsigned)sizeof(((%s *)0)->%s));'
                       % ((len(c_items),) + (struct, field) * 4))
        c_keys.append(("field", full))
    text, left = probe(cc, ["-std=c11", "-w"], C_PRELUDE, c_items, header, tmp, stem + ".c")
    for i, message in left.items():
        out.absent[c_keys[i]] = message
    for line in text.splitlines():
        parts = line.split("\t")
        if parts[0] == "sizes":
            out.sizes = {"pointer": int(parts[1]), "long": int(parts[2])}
            continue
        cat, name = c_keys[int(parts[1])]
        if parts[0] == "absent":
            out.absent[(cat, name)] = "not defined"
        elif parts[0] == "const":
            code = parts[2]
            number = int(parts[3]) if code[0] in "ip" else int(parts[4])
            out.consts[name] = (code if code[0] in "iu" else "ptr" if code[0] == "p" else code,
                                Value(number, code[0] == "p"), parts[5] if len(parts) > 5 else "")
        elif parts[0] == "struct":
            out.structs[name] = (int(parts[2]), int(parts[3]))
        elif parts[0] == "field":
            code = parts[4]
            out.fields[name] = (int(parts[2]), int(parts[3]),
                                code if code[0] in "iuf" else "ptr")
    x_items, x_keys = [], []
    for name in wanted.get("type", []):
        x_items.append(' printf("kind\\t%d\\t"); Kind<%s>::put(); printf("\\n");'
                       % (len(x_items), name))
        x_keys.append(("type", name))
    for cat in ("callback", "function"):
        for name in wanted.get(cat, []):
            target = "Fn<%s>::type" % name if cat == "callback" else "decltype(%s)" % name
            form = "Fn<%s>::form()" % name if cat == "callback" else '"function"'
            x_items.append(' printf("sig\\t%d\\t%%s\\t", %s); Sig<%s>::put(); printf("\\n");'
                           % (len(x_items), form, target))
            x_keys.append((cat, name))
    if x_items:
        text, left = probe(cxx, ["-x", "c++", "-std=c++11", "-w", "-fno-exceptions", "-fno-rtti"],
                           CXX_PRELUDE, x_items, header, tmp, stem + ".cc")
        for i, message in left.items():
            out.absent[x_keys[i]] = message
        for line in text.splitlines():
            parts = line.split("\t")
            cat, name = x_keys[int(parts[1])]
            if parts[0] == "kind":
                out.types[name] = parse_kind(parts[2])[0]
            else:
                out.sigs[(cat, name)] = parse_sig(parts[3])
                out.forms[(cat, name)] = parts[2]
    w_items, w_keys = [], []
    for cat in ("callback", "function"):
        for name in wanted.get(cat, []):
            if (cat, name) in out.absent:
                continue
            i = len(w_items)
            if cat == "function":
                w_items.append("void *const tovrin_probe_%d = (void *)&%s;" % (i, name))
            else:
                # A function of the callback type, whose name the compiler
                # decorates as it would the callback's.
                pointer = out.forms.get((cat, name)) == "pointer"
                w_items.append("__typeof__(*(%s%s)0) tovrin_probe_fn_%d;\n"
                               "void *const tovrin_probe_%d = (void *)&tovrin_probe_fn_%d;"
                               % (name, "" if pointer else " *", i, i, i))
            w_keys.append((cat, name))
    if win32_cc and w_items:
        asm, left = probe([win32_cc], ["-S", "-w", "-O0"], "#include HEADER\n", w_items, header,
                          tmp, stem + ".w32.c", execute=False, closing="")
        for m in re.finditer(r"^_tovrin_probe_(\d+):\s*\n\s*\.long\s+(\S+)", asm, re.M):
            symbol = m.group(2)
            key = w_keys[int(m.group(1))]
            d = re.fullmatch(r"_(\w+?)@(\d+)", symbol)
            if d:
                out.convs[key] = ("stdcall", int(d.group(2)))
            elif symbol.startswith("@"):
                out.convs[key] = ("fastcall", None)
            else:
                out.convs[key] = ("cdecl", None)
    return out


def c_header_names(text):
    """The names a C header of ours declares, by category, with lines; read
    from the text, while their values come from compiling it."""
    code = strip_comments(text, "//", [("/*", "*/")], ('"',))
    found = []

    def add(pos, cat, name):
        if name not in STAND_IN_OWN and name.split(".")[0] not in STAND_IN_OWN:
            found.append((line_of(code, pos), cat, name))

    for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(?![\w(])[ \t]+\S", code, re.M):
        add(m.start(1), "const", m.group(1))
    for m in re.finditer(r"\btypedef\s+struct\s*\w*\s*\{(.*?)\}\s*(\w+)\s*;", code, re.S):
        add(m.start(2), "struct", m.group(2))
        for f in re.finditer(r"([\w \t*]+?)\b(\w+)\s*(?:\[[^\]]*\])?\s*;", m.group(1)):
            add(m.start(1) + f.start(2), "field", m.group(2) + "." + f.group(2))
    for m in re.finditer(r"\btypedef\s+[\w\s*]+?\(\s*(?:\w+\s+)*\*?\s*(\w+)\s*\)\s*\(", code):
        add(m.start(1), "callback", m.group(1))
    for m in re.finditer(r"\btypedef\s+(?!struct\b)[\w\s*]+?\b(\w+)\s*;", code):
        add(m.start(1), "type", m.group(1))
    for m in re.finditer(r"\b(BASS_\w+)\s*\(", code):
        before = code[code.rfind("\n", 0, m.start()) + 1:m.start()]
        if "#" not in before and "typedef" not in before:
            add(m.start(1), "function", m.group(1))
    seen, unique = set(), []
    for line, cat, name in found:
        if (cat, name) not in seen:
            seen.add((cat, name))
            unique.append((line, cat, name))
    return unique


def read_c_header(path, full, options, context):
    """A C header of ours, compiled: its declarations as the compiler sees
    them."""
    with open(full, encoding="utf-8") as f:
        names = c_header_names(f.read())
    aliases = options.get("aliases", {})
    if options.get("callbacks_only"):
        # A header of tovrin's: only its callback types with BASS's shapes.
        names = [n for n in names if n[1] == "callback" and n[2] in aliases]
    wanted = {}
    for _, cat, name in names:
        wanted.setdefault(cat, []).append(name)
    compiled = compile_header(full, wanted, context["cc"], context["cxx"], context["win32_cc"],
                              context["tmp"], "ours%d" % len(context.setdefault("ours", [])))
    context["ours"].append(path)
    decls, notes = [], []
    structs = {}
    for line, cat, name in names:
        key = (cat, name)
        if key in compiled.absent:
            notes.append("%s:%d: %s %s does not compile: %s"
                         % (path, line, CATEGORY_WORDS[cat], name, compiled.absent[key]))
            continue
        if cat == "const":
            kind, value, _ = compiled.consts[name]
            if kind.startswith("s") or kind.startswith("f"):
                continue
            decls.append(Decl(path, line, "const", name, value=value))
        elif cat == "type":
            decls.append(Decl(path, line, "type", name, kind=compiled.types[name]))
        elif cat == "struct":
            structs[name] = Decl(path, line, "struct", name, fields=[],
                                 size=compiled.structs[name][0])
            decls.append(structs[name])
        elif cat == "field":
            struct, field = name.split(".", 1)
            offset, size, kind = compiled.fields[name]
            structs[struct].fields.append((field, kind, line, offset, size))
        else:
            sig = compiled.sigs[key]
            conv = compiled.convs.get(key)
            decls.append(Decl(path, line, cat, aliases.get(name, name), sig=sig,
                              conv=conv[0] if conv else None,
                              win32_bytes=conv[1] if conv else None, params=[]))
    return decls, notes


def read_file(path, language, options, context):
    full = os.path.join(context["root"], path)
    if language == "c-header":
        return read_c_header(path, full, options, context)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    if language in ("markdown", "text"):
        return read_blocks(path, text, options, context)
    reader = READERS[language](path, options, context)
    reader.read(text)
    return reader.decls, reader.notes


def finish_python(decls, context):
    """Python functions: their signature once every argtypes is known."""
    out = []
    for d in decls:
        if d.cat == "function" and "argtypes" in d.data:
            ret, params = python_function_data(d.data, context)
            out.append(Decl(d.path, d.line, "function", d.name, sig=Fn(ret, params or []),
                            conv=d.data.get("conv"), params=[], params_known=params is not None,
                            default_result=d.data["restype"] == "default"))
        else:
            out.append(d)
    return out


# ---------------------------------------------------------------------------
# The comparison.

class Row:
    def __init__(self, cat, name):
        self.cat, self.name = cat, name
        self.real = "-"
        self.cells = {}  # path -> list of (verdict, shown)


def compare(decls, real, sizes):
    """Rows of the table, the disagreements and the notes."""
    pointer = sizes["pointer"]
    rows, problems, notes = {}, [], []

    def row(cat, name):
        if (cat, name) not in rows:
            rows[(cat, name)] = Row(cat, name)
        return rows[(cat, name)]

    def verdict(r, d, ok, shown, why=None, note=None):
        r.cells.setdefault(d.path, []).append(("ok*" if ok and note else "ok" if ok else
                                               "DIFFERS", shown))
        if not ok:
            problems.append((d.path, d.line, "%s:%d: %s: %s" % (d.path, d.line, r.name, why)))
        elif note:
            notes.append("%s:%d: %s: %s" % (d.path, d.line, r.name, note))

    for d in decls:
        # Which of the names our declaration may mean the real header has.
        name = next((c for c in d.candidates if (d.cat, c) not in real.absent), None)
        if name is None:
            name = d.candidates[-1]
            if not bassish(name) and not any(bassish(c) for c in d.candidates):
                continue
            r = row(d.cat, name)
            also = "" if name == d.name else " (declared as %s)" % d.name
            verdict(r, d, False, "?", "ours declares a %s%s that the real bass.h lacks (%s)"
                    % (CATEGORY_WORDS[d.cat], also, real.absent[(d.cat, name)]))
            continue
        r = row(d.cat, name)
        if d.cat == "const":
            kind, value, text = real.consts[name]
            r.real = show_value(value)
            ours = d.value
            if ours.number is None:
                verdict(r, d, False, "?", ours.problem)
                continue
            width = pointer * 8 if value.pointer else bits(kind) if is_int(kind) else 64
            ok = (ours.number - value.number) % (1 << width) == 0 and \
                -(1 << (width - 1)) <= ours.number < (1 << width) and ours.pointer == value.pointer
            verdict(r, d, ok, show_value(ours), "ours %s, real %s" % (show_value(ours),
                                                                      show_value(value)))
        elif d.cat == "type":
            real_kind = real.types[name]
            r.real = show(real_kind)
            verdict(r, d, same_abi(d.kind, real_kind), show(d.kind),
                    "ours %s, real %s" % (show(d.kind), show(real_kind)),
                    "; ".join(sign_notes(d.kind, real_kind, "")))
        elif d.cat == "struct":
            size, _ = real.structs[name]
            r.real = "%d bytes" % size
            if "size" in d.data:
                fields, total = [(f, k, line, off, sz) for f, k, line, off, sz in d.fields], d.size
            else:
                laid = layout(d.fields, pointer, d.pack)
                if laid is None:
                    verdict(r, d, False, "?", "a field's size is not known: %s" % ", ".join(
                        "%s %s" % (f, show(k)) for f, k, _, _ in d.fields
                        if size_align(k, pointer)[0] is None))
                    continue
                fields, total = laid
            verdict(r, d, total == size, "%d bytes" % total,
                    "ours %d bytes, real %d bytes" % (total, size))
            for field, kind, line, offset, fsize in fields:
                full = "%s.%s" % (name, field)
                fr = row("field", full)
                fd = Decl(d.path, line, "field", full)
                if full not in real.fields:
                    real.absent.setdefault(("field", full), "no such field")
                    verdict(fr, fd, False, "?", "the real %s has no field %s (%s)"
                            % (name, field, real.absent[("field", full)]))
                    continue
                r_off, r_size, r_kind = real.fields[full]
                fr.real, fr.offset = "@%d %s" % (r_off, r_kind), r_off
                ok = (offset, fsize) == (r_off, r_size) and same_abi(kind, r_kind)
                verdict(fr, fd, ok, "@%d" % offset,
                        "ours at offset %d, %d bytes, %s; real at %d, %d bytes, %s"
                        % (offset, fsize, show(kind), r_off, r_size, r_kind),
                        "; ".join(sign_notes(kind, r_kind, "")))
        else:
            real_sig = real.sigs[(d.cat, name)]
            conv = real.convs.get((d.cat, name))
            r.real = show_sig(real_sig) + (" %s%s" % (
                conv[0], "@%d" % conv[1] if conv[1] is not None else "") if conv else "")
            ours = d.sig
            why = []
            if d.data.get("params_known", True):
                mismatch = same_sig(ours, real_sig, d.data.get("params") or ())
            else:
                mismatch = None if same_abi(ours.ret, real_sig.ret) else \
                    "result: ours %s, real %s" % (show(ours.ret), show(real_sig.ret))
            if mismatch:
                why.append(mismatch)
            if conv and d.conv and d.conv != conv[0]:
                why.append("on 32-bit Windows ours is %s, real %s" % (d.conv, conv[0]))
            elif conv and d.conv == "stdcall" and conv[1] is not None and \
                    d.data.get("params_known", True) and not mismatch:
                ours_bytes = d.data.get("win32_bytes") or win32_bytes(ours.params)
                if ours_bytes != conv[1]:
                    why.append("on 32-bit Windows ours takes %d bytes of arguments, real %d"
                               % (ours_bytes, conv[1]))
            note = sign_notes(ours, real_sig, "")
            if d.data.get("default_result"):
                note.append("result not declared: ctypes takes it as a C int")
            if not d.data.get("params_known", True):
                note.append("argtypes not declared")
            verdict(r, d, not why, "", "; ".join(why), "; ".join(note))
    return rows, problems, notes


def table(rows, paths, real_header, sizes, cc, win32_cc):
    order = {cat: i for i, cat in enumerate(CATEGORIES)}
    # Each structure's fields below it, in the real structure's order.
    ordered = sorted(rows.values(), key=lambda r: (
        order["struct"] if r.cat == "field" else order[r.cat], r.name.split(".")[0],
        -1 if r.cat != "field" else getattr(r, "offset", 1 << 30), r.name))
    used = [p for p in paths if any(p in r.cells for r in ordered)]
    lines = ["BASS declarations of ours against %s, as %s compiles it for this machine "
             "(pointers %d bytes, long %d bytes)%s." % (
                 real_header, " ".join(cc), sizes["pointer"], sizes["long"],
                 "; calling conventions on 32-bit Windows as %s compiles it" % win32_cc
                 if win32_cc else "; no 32-bit Windows compiler (%s): calling conventions not "
                 "checked" % WIN32_CC), ""]
    for i, p in enumerate(used):
        lines.append("  [%d] %s" % (i + 1, p))
    lines.append("")
    header = ["name", "real"] + ["[%d]" % (i + 1) for i in range(len(used))]
    body = []
    for r in ordered:
        cells = []
        for p in used:
            entries = r.cells.get(p)
            if not entries:
                cells.append("-")
                continue
            worst = "DIFFERS" if any(v == "DIFFERS" for v, _ in entries) else \
                "ok*" if any(v == "ok*" for v, _ in entries) else "ok"
            shown = entries[0][1] if r.cat == "const" else ""
            cells.append(("%s %s" % (shown, worst)).strip())
        body.append([("  " if r.cat == "field" else "") + r.name, r.real] + cells)
    widths = [max(len(row[i]) for row in [header] + body) for i in range(len(header))]
    for row in [header] + body:
        lines.append("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    return lines, used


def unread_bindings(files, root):
    """The files of bindings/ that are neither read nor known to declare
    nothing."""
    listed = {path for path, _, _ in files} | set(BINDINGS_UNREAD)
    found = []
    for folder, dirs, names in os.walk(os.path.join(root, BINDINGS)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if path not in listed:
                found.append(path)
    return found


def check(files, root, header, cc, cxx, win32_cc, out=sys.stdout):
    """Runs the whole check; returns (problems, notes, table size)."""
    with tempfile.TemporaryDirectory(prefix="tovrin-declarations-") as tmp:
        sizes_probe = compile_header(header, {}, cc, cxx, None, tmp, "sizes")
        context = {"root": root, "cc": cc, "cxx": cxx, "win32_cc": win32_cc, "tmp": tmp,
                   "sizes": sizes_probe.sizes}
        decls, notes, paths, empty = [], [], [], []
        # Python modules first, so that tovrin.DSPPROC elsewhere finds them.
        ordered = sorted(files, key=lambda f: 0 if f[2].get("module") else 1)
        for path, language, options in ordered:
            if not os.path.isfile(os.path.join(root, path)):
                raise Failure("%s is in the list of declaring files but does not exist" % path)
            try:
                found, found_notes = read_file(path, language, options, context)
            except (Failure, OSError):
                raise
            except Exception as e:  # a construct the reader does not know
                raise Failure("cannot read %s: %s: %s" % (path, type(e).__name__, e)) from None
            found = [d for d in finish_python(found, context) if d.name not in STAND_IN_OWN]
            decls += found
            notes += found_notes
        for path, _, _ in files:
            paths.append(path)
        wanted = {}
        for d in decls:
            for c in d.candidates:
                if c not in wanted.setdefault(d.cat, []):
                    wanted[d.cat].append(c)
            if d.cat == "struct":
                for field in d.fields:
                    full = "%s.%s" % (d.candidates[0], field[0])
                    if full not in wanted.setdefault("field", []):
                        wanted["field"].append(full)
        real = compile_header(header, wanted, cc, cxx, win32_cc, tmp, "real")
        rows, problems, compare_notes = compare(decls, real, context["sizes"])
        lines, used = table(rows, paths, header, context["sizes"], cc, win32_cc)
        for line in lines:
            print(line, file=out)
        empty = [p for p in paths if p not in used]
        cells = len(rows) * len(used)
        compared = sum(len(v) for r in rows.values() for v in r.cells.values())
        print("", file=out)
        print("Table: %d names x %d files = %d cells; %d declarations compared, %d disagree."
              % (len(rows), len(used), cells, compared, len(problems)), file=out)
        if empty:
            print("Files with no BASS declaration: %s" % ", ".join(empty), file=out)
        if problems:
            print("", file=out)
            print("Disagreements:", file=out)
            for _, _, line in sorted(problems):
                print("DIFFERS " + line, file=out)
        all_notes = compare_notes + notes
        if all_notes:
            print("", file=out)
            print("Notes (ok*: same size, another sign; nothing here fails the check):", file=out)
            for line in all_notes:
                print("  " + line, file=out)
        return problems, all_notes, cells


def fixture_files():
    """The fixtures, by extension: each holds declarations right and wrong,
    and marks with DIFFERS each line the check must report."""
    languages = {".cs": "csharp", ".vb": "vb", ".dpr": "pascal", ".pas": "pascal",
                 ".py": "python", ".md": "markdown", ".h": "c-header"}
    out = []
    for name in sorted(os.listdir(FIXTURES)):
        language = languages.get(os.path.splitext(name)[1])
        if language:
            out.append((os.path.join("tests", "declarations", "fixtures", name), language,
                        {"aliases": CALLBACK_ALIASES}))
    return out


def self_test(root, header, cc, cxx, win32_cc):
    files = fixture_files()
    expected = set()
    for path, _, _ in files:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if re.search(r"\bDIFFERS-WIN32\b", line):
                    if win32_cc:
                        expected.add((path, number))
                elif re.search(r"\bDIFFERS\b", line):
                    expected.add((path, number))
    sink = open(os.devnull, "w")
    problems, _, _ = check(files, root, header, cc, cxx, win32_cc, out=sink)
    reported = {(p, line) for p, line, _ in problems}
    failed = False
    for path, number in sorted(expected - reported):
        print("MISSED %s:%d: marked DIFFERS, not reported" % (path, number))
        failed = True
    for path, number, text in sorted(problems):
        if (path, number) not in expected:
            print("WRONG  %s (the line is not marked DIFFERS)" % text)
            failed = True
    for path, number, text in sorted(problems):
        if (path, number) in expected:
            print("caught " + text)
    kinds = len({p for p, _ in expected})
    print("self-test: %d marked lines in %d fixtures, %d reported: %s"
          % (len(expected), kinds, len(reported), "FAILED" if failed else "ok"))
    if not win32_cc:
        print("self-test: no %s, so the convention faults were not expected" % WIN32_CC)
    return 1 if failed else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--header", required=True, help="the vendor's bass.h")
    parser.add_argument("--cc", required=True, help="the C compiler (it builds the C++ probe too, "
                        "with -x c++, unless --cxx is given)")
    parser.add_argument("--cxx", help="a C++ compiler for the signature probe")
    parser.add_argument("--win32-cc", default=None,
                        help="a C compiler for 32-bit Windows, for the calling conventions "
                        "(default: %s from PATH; 'none' to skip them)" % WIN32_CC)
    parser.add_argument("--root", default=ROOT, help="the project's folder")
    parser.add_argument("--self-test", action="store_true",
                        help="check the fixtures instead, which must be reported line by line")
    args = parser.parse_args(argv)
    if not os.path.isfile(args.header):
        print("check_declarations: no header at %s" % args.header, file=sys.stderr)
        return 2
    header = os.path.abspath(args.header)
    cc = [args.cc]
    cxx = [args.cxx] if args.cxx else cc
    if args.win32_cc == "none":
        win32_cc = None
    else:
        win32_cc = args.win32_cc or shutil.which(WIN32_CC)
    try:
        if args.self_test:
            return self_test(os.path.abspath(args.root), header, cc, cxx, win32_cc)
        root = os.path.abspath(args.root)
        unread = unread_bindings(FILES, root)
        if unread:
            raise Failure("not in the list of declaring files: %s" % ", ".join(unread))
        problems, _, _ = check(FILES, root, header, cc, cxx, win32_cc)
    except Failure as e:
        print("check_declarations: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("check_declarations: %s" % e, file=sys.stderr)
        return 2
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
