"""The summary that ends scripts/bench: every ratio the benchmarks printed, over the passes.

bench_summary.py RUNS FOLDER: FOLDER holds each pass's output as <benchmark>.<pass> and the
load average before each pass, a line each, in "load".
"""
import re
import statistics
import sys
from pathlib import Path

runs, folder = int(sys.argv[1]), Path(sys.argv[2])
ansi = re.compile(r"\x1b\[[0-9;]*m")
ratios = {}  # (benchmark, ratio) -> values, in the order first seen
for output in sorted(folder.glob("*_bench.*"), key=lambda p: (p.stem, int(p.suffix[1:]))):
    listing = False
    for line in ansi.sub("", output.read_text(errors="replace")).splitlines():
        if line.startswith("ratio (subject time / baseline time)"):
            listing = True
        elif listing and line.strip():
            name, _, value = line.rstrip().rpartition(" ")
            try:
                number = float(value)
            except ValueError:
                listing = False
                continue
            ratios.setdefault((output.stem, name.strip()), []).append(number)
loads = [float(x) for x in (folder / "load").read_text().split()] if (folder / "load").exists() else []
print(f"== summary: {runs} passes of every benchmark"
      + (f", load average {min(loads):.2f} to {max(loads):.2f}" if loads else ""))
print(f"{'benchmark':<20} {'ratio (subject / baseline)':<92} {'lowest':>7} {'median':>7} {'highest':>7} passes")
for (bench, name), values in ratios.items():
    print(f"{bench:<20} {name:<92} {min(values):7.2f} {statistics.median(values):7.2f} "
          f"{max(values):7.2f} {len(values)}")
