#!/usr/bin/env python3
"""Prints the tables of bench/run: medians, ratios, peak memory, faults and
system calls."""
import json
import os
import re
import sys

corpus, results = sys.argv[1], sys.argv[2]
MiB = 1 << 20


def size(n):
    return f"{n / MiB:.1f} MiB" if n >= MiB else f"{n / 1024:.0f} KiB"


def medians(name):
    with open(os.path.join(results, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def time_v(name, field):
    with open(os.path.join(results, name + ".time")) as f:
        return int(re.search(field + r": (\d+)", f.read()).group(1))


def peak(name):
    return size(time_v(name, r"Maximum resident set size \(kbytes\)") * 1024)


MINOR_FAULTS = r"Minor \(reclaiming a frame\) page faults"


def faults(name):
    return f"{time_v(name, MINOR_FAULTS):,}"


def largest_file(path):
    return max((os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs),
               default=0)


def ms(seconds):
    return f"{seconds * 1e3:.0f} ms"


CORPORA = ["project", "site", "small", "dense", "big", "adversarial", "adversarial2x"]


def tree(name):
    return os.path.join(corpus, "scale", "g0", "h0") if name == "small" else os.path.join(corpus, name)


print("| corpus | zuvex | floor | chunked floor | io_uring floor | sound floor | own-table floor "
      "| regular-open floor | rg | rg -j1 | grep | zuvex/best floor | zuvex/sound floor | zuvex/rg "
      "| cpu/wall | peak memory | minor faults | largest file | catalogue |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
class Timings:
    """One hyperfine call: medians by command, zuvex's cpu/wall, and the
    better of the two floors that a ratio is taken to, and the sound one."""

    def __init__(self, export):
        with open(os.path.join(results, export)) as f:
            runs = {r["command"]: r for r in json.load(f)["results"]}
        self.m = {k: r["median"] for k, r in runs.items()}
        z = runs["zuvex"]
        self.cpu = (z["user"] + z["system"]) / z["mean"]
        self.ratio = self.m["zuvex"] / min(self.m["chunked"], self.m.get("uring", self.m["chunked"]))
        self.uring, self.sound, self.own, self.regular = (
            ms(self.m[k]) if k in self.m else "refused" for k in ("uring", "sound", "own", "regular"))
        self.to_sound = f"{self.m['zuvex'] / self.m['sound']:.2f}" if "sound" in self.m else "-"


for name in CORPORA:
    t = Timings(name + ".json")
    m = t.m
    out = os.path.getsize(os.path.join(results, name + ".out"))
    print(f"| {name} | {ms(m['zuvex'])} | {ms(m['floor'])} | {ms(m['chunked'])} | {t.uring} "
          f"| {t.sound} | {t.own} | {t.regular} | {ms(m['rg'])} | {ms(m['rg-j1'])} | {ms(m['grep'])} "
          f"| {t.ratio:.2f} | {t.to_sound} | {m['zuvex'] / m['rg']:.2f} | {t.cpu:.2f} "
          f"| {peak(name)} | {faults(name)} "
          f"| {size(largest_file(tree(name)))} | {size(out)} |")


def strace_calls(path):
    """Calls in all, and futex calls, from strace -c."""
    total = futex = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] == "total":
                total = int(fields[3])
            elif fields and fields[-1] == "futex":
                futex = int(fields[3])
    return total, futex


print("\nSystem calls of one run (strace -f -c, which slows every call, so the "
      "threads meet more often than untraced):\n")
print("| corpus | templates | folders | zuvex per template | per folder | futex per template "
      "| chunked floor per template | io_uring floor per template | sound floor per template "
      "| own-table floor per template | regular-open floor per template |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for name in ["project", "site", "small", "dense"]:
    path = os.path.join(results, name + ".strace-zuvex")
    if not os.path.exists(path):
        continue
    with open(os.path.join(results, name + ".files")) as f:
        templates = int(f.read().split()[0])
    folders = sum(1 for _ in os.walk(tree(name)))
    total, futex = strace_calls(path)
    chunked, _ = strace_calls(os.path.join(results, name + ".strace-chunked"))
    uring, sound, own, regular = (
        f"{strace_calls(p)[0] / templates:.2f}" if os.path.exists(p) else "refused"
        for p in (os.path.join(results, name + ".strace-" + f)
                  for f in ("uring", "sound", "own", "regular")))
    print(f"| {name} | {templates:,} | {folders:,} | {total / templates:.2f} "
          f"| {total / folders:.1f} | {futex / templates:.3f} | {chunked / templates:.2f} "
          f"| {uring} | {sound} | {own} | {regular} |")
def extra_table(suffix, title, columns, row):
    """A table of the corpora timed again in another way, `suffix` naming
    their exports; `row` gives a corpus's cells from its Timings."""
    names = [n for n in CORPORA if os.path.exists(os.path.join(results, n + suffix))]
    if not names:
        return
    print(f"\n{title}:\n")
    print("| corpus | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for name in names:
        print(f"| {name} | " + " | ".join(row(Timings(name + suffix))) + " |")


def cold_row(t):
    best = min(v for k, v in t.m.items() if k not in ("zuvex", "rg"))
    return [ms(t.m["zuvex"]), ms(t.m["chunked"]), t.uring, t.regular, ms(t.m["rg"]),
            f"{t.m['zuvex'] / best:.2f}", f"{t.m['zuvex'] / t.m['rg']:.2f}", f"{t.cpu:.2f}"]


def two_row(t):
    return [ms(t.m["zuvex"]), ms(t.m["chunked"]), t.uring, t.sound, t.own, t.regular,
            f"{t.ratio:.2f}", t.to_sound, f"{t.cpu:.2f}"]


extra_table(".cold.json", "Started 3 s after the last run, as a user starts it (all processors)",
            ["zuvex", "chunked floor", "io_uring floor", "regular-open floor", "rg",
             "zuvex/best floor", "zuvex/rg", "cpu/wall"], cold_row)
extra_table(".two.json", "Confined to two processors (taskset, floors included)",
            ["zuvex", "chunked floor", "io_uring floor", "sound floor", "own-table floor",
             "regular-open floor", "zuvex/best floor", "zuvex/sound floor", "cpu/wall"], two_row)
wasm = [name for name in ["project", "site", "small"]
        if os.path.exists(os.path.join(results, name + ".wasm.json"))]
if wasm:
    print("\nWebAssembly through the npm runner (Node's start-up included), beside"
          " native, on all processors and on one; the plain Node peer on all:\n")
    print("| corpus | zuvex | wasm | wasm/zuvex | zuvex, one | wasm, one | wasm/zuvex, one "
          "| node alone | node peer |")
    print("|---|---|---|---|---|---|---|---|---|")
for name in wasm:
    m = medians(name + ".wasm")
    print(f"| {name} | {ms(m['zuvex'])} | {ms(m['wasm'])} | {m['wasm'] / m['zuvex']:.2f} "
          f"| {ms(m['zuvex-one'])} | {ms(m['wasm-one'])} | {m['wasm-one'] / m['zuvex-one']:.2f} "
          f"| {ms(m['node'])} | {ms(m['peer'])} |")
linear = medians("linear")
print(f"\nadversarial, twice the size: {linear['adversarial2x'] / linear['adversarial']:.2f} x the time"
      " (timed back to back)")
huge = medians("huge")
print(f"huge ({size(largest_file(os.path.join(corpus, 'huge')))} in one template): "
      f"{ms(huge['zuvex'])}, peak memory {peak('huge')}, minor faults {faults('huge')}")
scale = medians("scale")
counts = {"10k": 10_000, "100k": 100_000, "1M": 1_000_000}
if not os.path.isdir(os.path.join(corpus, "scale", "g9", "h9", "f99")):
    counts = {k: v // 1000 for k, v in counts.items()}  # the smoke corpus
per = {k: scale[k] / counts[k] * 1e6 for k in counts}
print("scale, time per file: " + ", ".join(f"{k} {per[k]:.1f} us" for k in counts)
      + f"; 1M / 10k = {per['1M'] / per['10k']:.2f}"
      + f"; peak memory at 1M {peak('scale')}, minor faults {faults('scale')}")
