#!/usr/bin/env python3
"""Turns the gain benchmark's JSON output into Markdown tables of medians.

Usage: ratio_table.py RESULTS.json

The JSON must come from one run with --benchmark_repetitions=N (N >= 3), so
that every figure is the median of N runs measured side by side. Prints the
throughput in billions of samples per second, each callback's ratio to the
per-sample loop and its fraction of the memory limit (the fastest of the
load/store passes of every vector width), each mono row's
ratio to FFmpeg's volume filter, below 17 samples each callback's ratio to the
saturating loop, and the targets: at the engine's typical buffer sizes (4096
to 176400 bytes) against the loop, from 4096 bytes up against the load/store
limit (the AVX-512 kernels), from 17 samples on never slower than the loop, and
at every size ahead of the volume filter. Below 17 samples there is no target.
"""
import json
import sys

# The least ratio to the per-sample loop at the engine's typical sizes, by kernel.
TARGETS = {"dispatched": 6.0, "avx2": 6.0, "sse2": 3.2, "portable": 1.0}
TYPICAL = (4096, 17640, 176400)
# The least fraction of the memory limit (the fastest load/store pass) from
# PASS_FROM bytes up, by kernel; for the rows that scale (the unity rows write
# nothing).
PASS_TARGETS = {"avx512": 0.4, "avx512vbmi2": 0.4}
PASS_FROM = 4096
# Below this many bytes (17 samples) the callbacks have no target: there they
# are shown against the plain loop and the saturating loop, for SHORT_REASON.
SHORT_BELOW = 34
SHORT_REASON = (
    "Each call of a timed run reads the samples the previous call stored, so "
    "below 17 samples a call costs about one chain from load to store. The "
    "callbacks saturate, as the exact result of a boost needs, and the "
    "saturation lies in that chain; the plain loop saturates nothing (its "
    "results are wrong for boosts), so it has less to do there. The saturating "
    "loop is the plain loop with the clamp to [-32768, 32767], the library's "
    "arithmetic: against it the callbacks compare like with like.")
PEER = "ffmpeg_volume/mono"
LAYOUTS = ("mono", "stereo", "mono_huge_gain")


def order(registered):
    """Rows by kernel, in the order gain_bench registers them (dispatched, then
    the kernel table from best to worst), then by callback. `registered` maps
    each row to its benchmark family's index, which random interleaving of the
    repetitions leaves alone."""
    first = {}
    for name, index in registered.items():
        kernel = name.partition("/")[0]
        first[kernel] = min(first.get(kernel, index), index)

    def key(name):
        kernel, _, layout = name.partition("/")
        return (first[kernel], LAYOUTS.index(layout) if layout in LAYOUTS else len(LAYOUTS),
                name)
    return key


def medians(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    result = {}
    registered = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median" or "items_per_second" not in b:
            continue
        name, size = b["run_name"].rsplit("/", 1)
        result.setdefault(name, {})[int(size)] = b["items_per_second"] / 1e9
        registered[name] = b.get("family_index", 0)
    return report["context"], result, registered


def table(title, rows, sizes, cell):
    print(f"\n**{title}**\n")
    print("| | " + " | ".join(f"{s} B ({s // 2})" for s in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for name, values in rows.items():
        cells = [cell(name, s, values[s]) if s in values else "" for s in sizes]
        print(f"| {name} | " + " | ".join(cells) + " |")


def main():
    context, rows, registered = medians(sys.argv[1])
    loop = rows.pop("per_sample_loop")
    sse2_pass = rows.pop("load_store")
    # The memory limit: at each size the fastest of the load/store passes of
    # every vector width (limit_128, limit_256, limit_512) that ran.
    passes = {name: rows.pop(name) for name in sorted(rows) if name.startswith("limit_")}
    memory = {s: max([sse2_pass[s]] + [p[s] for p in passes.values() if s in p])
              for s in sse2_pass}
    saturating = rows.pop("saturating_loop", {})
    rows = {name: rows[name] for name in sorted(rows, key=order(registered))}
    sizes = sorted(loop)
    references = {"per-sample loop": loop}
    if saturating:
        references["saturating loop"] = saturating
    references["SSE2 load/store pass"] = sse2_pass
    references.update(passes)
    references["memory limit"] = memory
    print(f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"{context.get('date')}; medians of the repetitions")
    table("Throughput, billions of samples per second", {**references, **rows}, sizes,
          lambda _n, _s, v: f"{v:.2f}")
    table("Ratio to the per-sample loop", rows, sizes,
          lambda _n, s, v: f"{v / loop[s]:.2f}x")
    # The rows that scale at the short sizes (the unity rows write nothing).
    short = [s for s in sizes if s < SHORT_BELOW]
    scaling = {name: values for name, values in rows.items()
               if not name.endswith("_unity") and any(s in values for s in short)}
    if saturating and short:
        table("Ratio to the saturating loop, below 17 samples (no target)",
              {"per-sample loop": loop, **scaling}, short,
              lambda _n, s, v: f"{v / saturating[s]:.2f}x")
        print(f"\n{SHORT_REASON}")
    table("Fraction of the memory limit (the fastest load/store pass)", rows, sizes,
          lambda _n, s, v: f"{100 * v / memory[s]:.0f}%")
    peer = rows.get(PEER, {})
    mono = {name: values for name, values in rows.items() if name.endswith("/mono")}
    if peer:
        table("Ratio to FFmpeg's volume filter (mono)", mono, sizes,
              lambda _n, s, v: f"{v / peer[s]:.2f}x" if s in peer else "")
    print("\n**Targets at 4096-176400 bytes** (the lowest ratio over those sizes):\n")
    for name, values in rows.items():
        kernel = name.split("/")[0]
        if kernel not in TARGETS:
            continue
        lowest = min(values[s] / loop[s] for s in TYPICAL if s in values)
        verdict = "met" if lowest >= TARGETS[kernel] else "NOT met"
        print(f"- {name}: {lowest:.2f}x, target {TARGETS[kernel]:.1f}x: {verdict}")
    print(f"\n**Targets from {PASS_FROM} bytes up** (the lowest fraction of the memory "
          "limit over those sizes, and where):\n")
    for name, values in rows.items():
        kernel = name.split("/")[0]
        if kernel not in PASS_TARGETS or name.endswith("_unity"):
            continue
        size = min((s for s in values if s >= PASS_FROM), key=lambda s: values[s] / memory[s])
        lowest = values[size] / memory[size]
        target = PASS_TARGETS[kernel]
        print(f"- {name}: {100 * lowest:.0f}% at {size} B, target {100 * target:.0f}%: "
              f"{'met' if lowest >= target else 'NOT met'}")
    print(f"\n**From 17 samples on** (the lowest ratio to the loop from {SHORT_BELOW} B up, "
          "and to the volume filter at every size, and where):\n")
    for name, values in rows.items():
        if name == PEER:
            continue
        size = min((s for s in values if s >= SHORT_BELOW), key=lambda s: values[s] / loop[s])
        lowest = values[size] / loop[size]
        line = (f"- {name}: {lowest:.2f}x the loop at {size} B, target 1.0x: "
                f"{'met' if lowest >= 1.0 else 'NOT met'}")
        if name in mono and peer:
            near = min((s for s in values if s in peer), key=lambda s: values[s] / peer[s])
            ahead = values[near] / peer[near]
            line += (f"; {ahead:.2f}x the volume filter at {near} B: "
                     f"{'ahead' if ahead > 1.0 else 'NOT ahead'}")
        print(line)
    if saturating and short:
        print("\n**Below 17 samples** (no target; the lowest ratio to each loop, and where):\n")
        for name, values in scaling.items():
            if name == PEER:
                continue
            cells = []
            for label, reference in (("the loop", loop), ("the saturating loop", saturating)):
                size = min((s for s in short if s in values),
                           key=lambda s, r=reference: values[s] / r[s])
                cells.append(f"{values[size] / reference[size]:.2f}x {label} at {size} B")
            print(f"- {name}: " + ", ".join(cells))


if __name__ == "__main__":
    main()
