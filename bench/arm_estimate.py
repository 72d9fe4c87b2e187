#!/usr/bin/env python3
"""Estimates the ARM figures that no ARM processor here can measure.

Usage: arm_estimate.py OUT_DIR

Compiles the NEON kernel, the portable kernel and the per-sample loop of
baselines.h with Debian's cross compilers for arm64 and armhf, with the
library's release flags; takes from each object, with objdump, the loop that
runs while the gain is steady at 1.5 (for the NEON kernel the form without a
fraction and with a positive gain); and gives each loop to llvm-mca for
Cortex-A72 (Raspberry Pi 4) and Cortex-A76 (Raspberry Pi 5). Prints each
llvm-mca command and two figures per loop: the cycles per iteration that
llvm-mca simulates over 1000 iterations (dependencies through registers
included), and its block reciprocal throughput (the bound from the
execution ports alone). Each kernel's ratio to the loop is taken the way
that favours the loop: the loop's lower figure over the kernel's higher one.
Where this llvm-mca has no scheduling model for a CPU on a target, it says
so. These are estimates of the core alone (no cache misses, no call
overhead), not measurements.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FLAGS = ["-O3", "-Wno-psabi", "-DNDEBUG", "-std=c++17", "-fno-exceptions", "-fno-rtti",
         "-I" + os.path.join(ROOT, "include"), "-I" + os.path.join(ROOT, "src")]
TARGETS = {
    # name: (compiler, objdump, llvm-mca triple, flags of the NEON file)
    "arm64": ("aarch64-linux-gnu-g++", "aarch64-linux-gnu-objdump", "aarch64-linux-gnu", []),
    "armhf": ("arm-linux-gnueabihf-g++", "arm-linux-gnueabihf-objdump",
              "armv7a-linux-gnueabihf", ["-mfpu=neon"]),
}
CPUS = ("cortex-a72", "cortex-a76")
# name: (source, function, samples per iteration, instructions the loop must
# hold, by target, and must not hold)
LOOPS = {
    "per-sample loop": ("bench/timing_harness.cpp", "perSampleLoop", 1,
                        {"arm64": (["fmul"], []), "armhf": (["vmul.f64"], [])}),
    "portable": ("src/kernel_portable.cpp", "scalePortable", 16,
                 {"arm64": (["fmul"], []), "armhf": (["vmul.f64"], [])}),
    "neon": ("src/kernel_neon.cpp", "scaleWholeSteps", 16,
             {"arm64": (["umull", "cmlt"], ["usra"]),
              "armhf": (["vmull.u16", "vshr.s16"], ["vsra.u32"])}),
}
BRANCH = re.compile(r"^(b|b\.\w+|b\w\w|cbz|cbnz|tbz|tbnz)(\.[nw])?$")


def functions(dump):
    """Instructions by function: [(address, mnemonic, operands)]."""
    result, current = {}, None
    for line in dump.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if head:
            current = result.setdefault(head.group(1), [])
            continue
        body = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if body and current is not None:
            operands = re.sub(r"\s*(//|@|;).*$", "", body.group(3)).strip()
            current.append((int(body.group(1), 16), body.group(2), operands))
    return result


def steady_loop(code, must, must_not):
    """The smallest loop (a backward branch and its target) holding `must`."""
    best = None
    for i, (address, mnemonic, operands) in enumerate(code):
        if not BRANCH.match(mnemonic):
            continue
        target = re.match(r"^(?:.*,\s*)?([0-9a-f]+)(?:\s*<.*>)?$", operands)
        if not target or int(target.group(1), 16) > address:
            continue
        start = int(target.group(1), 16)
        body = [c for c in code[:i + 1] if c[0] >= start]
        names = [c[1] for c in body]
        if any(re.match(r"^blx?(\.w)?$", n) for n in names):  # a call
            continue
        if all(any(n.startswith(m) for n in names) for m in must) and \
                not any(n.startswith(m) for n in names for m in must_not):
            if best is None or len(body) < len(best):
                best = body
    return best


def as_assembly(body):
    """The loop as assembly llvm-mca reads: every branch to one label."""
    lines = ["top:"]
    for _, mnemonic, operands in body:
        if BRANCH.match(mnemonic):
            operands = re.sub(r"[0-9a-f]+(\s*<.*>)?$", "top", operands)
        lines.append(f"\t{mnemonic}\t{operands}")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    figures = {}
    for target, (compiler, objdump, triple, neon_flags) in TARGETS.items():
        for name, (source, function, samples, needs) in LOOPS.items():
            obj = os.path.join(out, f"{target}-{os.path.basename(source)}.o")
            extra = neon_flags if name == "neon" else []
            subprocess.run([compiler, *FLAGS, *extra, "-c", os.path.join(ROOT, source), "-o", obj],
                           check=True)
            dump = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", obj], check=True,
                                  capture_output=True, text=True).stdout
            must, must_not = needs[target]
            loops = [steady_loop(code, must, must_not)
                     for fn, code in functions(dump).items() if function in fn]
            loops = [l for l in loops if l]
            if not loops:
                sys.exit(f"arm_estimate: no steady loop of {function} in {obj}")
            body = min(loops, key=len)
            path = os.path.join(out, f"{target}-{name.replace(' ', '-')}.s")
            with open(path, "w", encoding="utf-8") as f:
                f.write(as_assembly(body))
            for cpu in CPUS:
                command = ["llvm-mca", f"-mtriple={triple}", f"-mcpu={cpu}", "-iterations=1000",
                           path]
                run = subprocess.run(command, capture_output=True, text=True)
                if run.returncode != 0:
                    print(f"$ {' '.join(command)}\n  no estimate: {run.stderr.strip()}")
                    continue
                throughput = float(re.search(r"Block RThroughput:\s+([0-9.]+)",
                                             run.stdout).group(1))
                cycles = float(re.search(r"Total Cycles:\s+([0-9]+)", run.stdout).group(1)) / 1000
                print(f"$ {' '.join(command)}\n  {len(body)} instructions, {samples} samples; "
                      f"{cycles:.2f} cycles per iteration simulated, block reciprocal throughput "
                      f"{throughput:.2f}")
                figures[(target, cpu, name)] = (min(cycles, throughput) / samples,
                                                max(cycles, throughput) / samples)
    print("\n| target, CPU | per-sample loop, cycles/sample | portable | neon | "
          "portable x loop | neon x loop |\n|---|---:|---:|---:|---:|---:|")
    for target in TARGETS:
        for cpu in CPUS:
            if not all((target, cpu, n) in figures for n in LOOPS):
                print(f"| {target}, {cpu} | no model | | | | |")
                continue
            loop, portable, neon = (figures[(target, cpu, n)] for n in LOOPS)
            cells = [f"{low:.2f}-{high:.2f}" for low, high in (loop, portable, neon)]
            print(f"| {target}, {cpu} | " + " | ".join(cells) +
                  f" | {loop[0] / portable[1]:.1f}x | {loop[0] / neon[1]:.1f}x |")


if __name__ == "__main__":
    main()
