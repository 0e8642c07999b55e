#!/usr/bin/env python3
"""Times morvex binaries against each other, one run of each in turn.

    compare.py OUT PREPARE WORK LEN ITERATIONS LABEL=BINARY[%WHAT]...

A target "sh:COMMAND" instead of a binary runs COMMAND with sh in WORK, timed
the same way (the inn workload's cat + sync + rm of the same bags).

Each iteration runs every binary once, in an order shuffled per iteration
(seeded), each run after PREPARE (a shell command, not timed). A run is timed
from its start to its end (wall clock) with its user and system time from
wait4. Other work on a shared disk comes and goes in bursts, so the binaries
are compared run by run: the median over the iterations of each binary's
time over the first binary's, with a bootstrap 95% interval of that median.
Writes OUT/times.json and prints a table.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import time

out, prepare, work, length, iterations = sys.argv[1:6]
iterations = int(iterations)
pairs = [a.split("=", 1) for a in sys.argv[6:]]
labels = [p[0] for p in pairs]
# BINARY%WHAT: run with bench/ablate.c leaving WHAT out (empty: nothing).
binaries = {label: target.rsplit("%", 1)[0] if target.startswith("sh:") else target.split("%", 1)[0]
            for label, target in pairs}
ablated = {label: target.split("%", 1)[1] if "%" in target and not target.startswith("sh:") else ""
           for label, target in pairs}


def io_pressure():
    """Total microseconds in which some task waited for I/O."""
    try:
        with open("/proc/pressure/io") as f:
            for line in f:
                if line.startswith("some"):
                    return int(line.split("total=")[1])
    except OSError:
        return None
    return None


def run_once(label):
    binary = binaries[label]
    env = dict(os.environ)
    if ablated[label]:
        env["LD_PRELOAD"] = os.environ["ABLATE_SO"]
        env["MORVEX_ABLATE"] = ablated[label]
    subprocess.run(["bash", "-c", prepare], check=True)
    p0 = io_pressure()
    start = time.perf_counter()
    with open(os.devnull, "wb") as null, open(os.devnull, "rb") as nothing:
        argv = ["sh", "-c", binary[3:]] if binary.startswith("sh:") else [binary, "in/*.bag", length]
        proc = subprocess.Popen(["setsid"] + argv, cwd=work,
                                stdin=nothing, stdout=null, stderr=null, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    p1 = io_pressure()
    if status != 0:
        sys.exit(f"{binary} exited with status {status}")
    share = None if p0 is None else (p1 - p0) / 1e6 / wall
    return {"wall": wall, "user": usage.ru_utime, "system": usage.ru_stime, "io_wait_share": share}


rng = random.Random(1995)
times = {label: [] for label in labels}
for i in range(iterations):
    order = labels[:]
    rng.shuffle(order)
    for label in order:
        times[label].append(run_once(label))
with open(os.path.join(out, "times.json"), "w") as f:
    json.dump(times, f)


def median_ci(values):
    boot = sorted(statistics.median(rng.choices(values, k=len(values))) for _ in range(2000))
    return statistics.median(values), boot[50], boot[1949]


base = [r["wall"] for r in times[labels[0]]]
print(f"| binary | runs | median s | q1-q3 s | min s | user s | system s | "
      f"run by run vs {labels[0]} (95% interval) |")
print("|---|---:|---:|---|---:|---:|---:|---|")
for label in labels:
    wall = [r["wall"] for r in times[label]]
    q = statistics.quantiles(wall, n=4)
    ratio = [w / b for w, b in zip(wall, base)]
    m, lo, hi = median_ci(ratio)
    print(f"| {label} | {len(wall)} | {statistics.median(wall):.3f} | {q[0]:.3f}-{q[2]:.3f} | "
          f"{min(wall):.3f} | {statistics.median(r['user'] for r in times[label]):.3f} | "
          f"{statistics.median(r['system'] for r in times[label]):.3f} | "
          f"{m - 1:+.1%} ({lo - 1:+.1%} to {hi - 1:+.1%}) |")
shares = [r["io_wait_share"] for rs in times.values() for r in rs if r["io_wait_share"] is not None]
if shares:
    print()
    print(f"Some task on the machine waited for I/O during a median "
          f"{statistics.median(shares):.0%} of a run (quartiles "
          f"{statistics.quantiles(shares, n=4)[0]:.0%}-{statistics.quantiles(shares, n=4)[2]:.0%}; "
          f"/proc/pressure/io).")

# PAIRS="BEFORE:AFTER ...": the same run-by-run ratio for each pair.
pairs_asked = [p.split(":") for p in os.environ.get("PAIRS", "").split()]
if pairs_asked:
    print()
    print("| before | after | median s before, after | after / before, run by run (95% interval) | "
          "user+system s before, after |")
    print("|---|---|---|---|---|")
for before, after in pairs_asked:
    a = [r["wall"] for r in times[before]]
    b = [r["wall"] for r in times[after]]
    m, lo, hi = median_ci([y / x for x, y in zip(a, b)])
    cpu = [statistics.median(r["user"] + r["system"] for r in times[k]) for k in (before, after)]
    print(f"| {before} | {after} | {statistics.median(a):.3f}, {statistics.median(b):.3f} | "
          f"{m - 1:+.1%} ({lo - 1:+.1%} to {hi - 1:+.1%}) | {cpu[0]:.3f}, {cpu[1]:.3f} |")
