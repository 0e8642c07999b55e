#!/usr/bin/env python3
"""Turns the results of bench/run into a table."""
import json
import os
import re
import sys

results, sizes = sys.argv[1], sys.argv[2].split()


def read(name, default=None):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return default
    with open(path) as f:
        return f.read().strip()


def timing(label, cmd):
    data = read(f"{label}.{cmd}.json")
    if data is None:
        return None
    r = json.loads(data)["results"][0]
    return r["median"], r["stddev"] or 0.0, r["min"], r["max"]


COMMANDS = ["morvex", "morvex-pty", "awk", "python", "floor", "floor+platform", "floor-noflush",
            "cat", "cp+sync"]

print("| articles | command | median s | spread s | articles/s | MB/s | peak RSS KiB | bags |")
print("|---:|---|---:|---:|---:|---:|---:|---:|")
summary = []
for label in sizes:
    articles = int(read(f"{label}.articles", "0"))
    size = int(read(f"{label}.bytes", "0"))
    t = {}
    for cmd in COMMANDS:
        m = timing(label, cmd)
        if m is None:
            continue
        t[cmd] = m[0]
        rss_lines = (read(f"{label}.{cmd}.rss", "") or "").split()
        rss = max((int(x) for x in rss_lines if x.isdigit()), default="?")
        bags = read(f"{label}.{cmd}.bags", "")
        rate = f"{articles / m[0]:,.0f}" if cmd not in ("cat", "cp+sync") else ""
        print(f"| {articles:,} | {cmd} | {m[0]:.3f} | {m[3] - m[2]:.3f} | {rate} | "
              f"{size / m[0] / 1e6:,.0f} | {rss} | {bags if cmd not in ('cat', 'cp+sync') else ''} |")
    if "morvex" in t:
        peers = [t[c] for c in ("awk", "python") if c in t]
        row = {"articles": articles, "us_per_article": t["morvex"] / articles * 1e6}
        if "awk" in t:
            row["morvex/awk"] = t["morvex"] / t["awk"]
        if "python" in t:
            row["morvex/python"] = t["morvex"] / t["python"]
        if peers:
            row["morvex/fastest peer"] = t["morvex"] / min(peers)
        for f in ("floor", "floor+platform"):
            if f in t:
                row[f"morvex/{f}"] = t["morvex"] / t[f]
        if "morvex-pty" in t:
            row["pty/headless"] = t["morvex-pty"] / t["morvex"]
        # The flush before the erase: morvex against the floor that does all
        # else that morvex does but flush.
        if "floor-noflush" in t:
            row["flush s"] = t["morvex"] - t["floor-noflush"]
        if "cp+sync" in t:
            row["cp+sync s"] = t["cp+sync"]
        summary.append(row)

print()
keys = ["articles", "us_per_article", "morvex/floor", "morvex/floor+platform", "morvex/awk",
        "morvex/python", "morvex/fastest peer", "pty/headless", "flush s", "cp+sync s"]
print("| " + " | ".join(keys) + " |")
print("|" + "---:|" * len(keys))
for row in summary:
    cells = []
    for k in keys:
        v = row.get(k)
        cells.append("" if v is None else (f"{v:,}" if k == "articles" else f"{v:.3f}"))
    print("| " + " | ".join(cells) + " |")

print()
for groups in ("10", "1000"):
    m = timing(f"groups{groups}", "morvex")
    if m is None:
        continue
    n = int(read(f"groups{groups}.articles", "1"))
    bags = read(f"groups{groups}.morvex.bags", "?")
    print(f"- {groups} newsgroups ({bags} output bags, names of 8): {m[0] / n * 1e6:.2f} us per article")


def syscalls(what):
    text = read(f"strace.{what}")
    if text is None:
        return None
    m = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)", text, re.M)
    return int(m.group(1)) if m else None


n = int(read("strace.articles", "1"))
for what in ("morvex", "floor"):
    calls = syscalls(what)
    if calls:
        print(f"- system calls per article, {what}: {calls / n:.2f} (strace -c -f, {n:,} articles)")
