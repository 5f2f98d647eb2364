#!/usr/bin/env python3
"""Prints the table of bench/run: medians, ratios and peak memory."""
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


def peak_kib(name):
    with open(os.path.join(results, name + ".time")) as f:
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))


def largest_file(path):
    return max((os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs),
               default=0)


print("| corpus | zuvex | floor | rg | grep | zuvex/floor | zuvex/rg "
      "| peak memory | largest file | catalogue |")
print("|---|---|---|---|---|---|---|---|---|---|")
for name in ["site", "dense", "big", "adversarial", "adversarial2x"]:
    m = medians(name)
    out = os.path.getsize(os.path.join(results, name + ".out"))
    print(f"| {name} | {m['zuvex'] * 1e3:.0f} ms | {m['floor'] * 1e3:.0f} ms "
          f"| {m['rg'] * 1e3:.0f} ms | {m['grep'] * 1e3:.0f} ms "
          f"| {m['zuvex'] / m['floor']:.2f} | {m['zuvex'] / m['rg']:.2f} "
          f"| {size(peak_kib(name) * 1024)} | {size(largest_file(os.path.join(corpus, name)))} "
          f"| {size(out)} |")
linear = medians("linear")
print(f"\nadversarial, twice the size: {linear['adversarial2x'] / linear['adversarial']:.2f} x the time"
      " (timed back to back)")
