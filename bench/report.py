#!/usr/bin/env python3
"""Turns the results of bench/run into a table."""
import json
import os
import re
import sys

from ring_fsyncs import ring_fsyncs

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
SYNC_CALLS = ["fdatasync", "fsync", "syncfs", "sync_file_range", "sync"]


def strace_table(name):
    """The rows of a strace -c summary: {syscall: (calls, errors)}."""
    text = read(name)
    if text is None:
        return None
    rows = {}
    for line in text.splitlines():
        f = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(f) in (5, 6) and f[3].isdigit() and f[-1] != "total":
            rows[f[-1]] = (int(f[3]), int(f[4]) if len(f) == 6 else 0)
    return rows


def strace_total(name):
    rows = strace_table(name)
    return sum(c for c, _ in rows.values()) if rows else None


def big_report():
    """The big bags: every command at each size, the ratios, system calls."""
    if not any(read(f"{label}.articles") for label in sizes):
        return
    print("## Big bags (10 000 articles each)")
    print()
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

    n = int(read("strace.articles", "1"))
    for what in ("morvex", "floor"):
        calls = strace_total(f"strace.{what}")
        if calls:
            print(f"- system calls per article, {what}: {calls / n:.2f} (strace -c -f, {n:,} articles)")
    print()


def flush_rounds(trace, sizes_text):
    """Rounds of flushing in a strace -ttt trace of sync calls and erasures: a
    round is a run of sync calls and the erasures that follow it. Gives per
    round the bags erased, their bytes and the seconds since the previous
    round's last erasure (or the first traced call): the work that waits for
    that flush, which a crash just before it makes a rerun repeat."""
    size_of = {}
    for line in (sizes_text or "").splitlines():
        name, _, size = line.rpartition(" ")
        size_of[name] = int(size)
    rounds = []
    last_erase = None  # the end of the previous round, first the program's start
    syncing = False
    for line in (trace or "").splitlines():
        m = re.match(r"(?:\d+\s+)?(\d+\.\d+)\s+(\w+)\((.*)", line)
        if not m or "resumed>" in line:
            continue
        when, call, args = float(m.group(1)), m.group(2), m.group(3)
        if last_erase is None:
            last_erase = when
        # A submission to the io_uring (each entry an fdatasync) counts as
        # that many sync calls.
        syncs = 1 if call in SYNC_CALLS else ring_fsyncs(line) if call == "io_uring_enter" else 0
        if syncs and not syncing:
            rounds.append({"bags": 0, "bytes": 0, "syncs": 0, "since": 0.0})
            syncing = True
        if syncs:
            rounds[-1]["syncs"] += syncs
        elif call in ("unlink", "unlinkat") and line.rstrip().endswith("= 0"):
            path = re.search(r'"([^"]*)"', args)
            if not rounds:
                rounds.append({"bags": 0, "bytes": 0, "syncs": 0, "since": 0.0})
            r = rounds[-1]
            if r["bags"] == 0:
                r["since"] = when - last_erase
            r["bags"] += 1
            # An erased bag is unlinked under its hidden name, ".NAME.morvex-...".
            name = os.path.basename(path.group(1)) if path else ""
            aside = re.match(r"\.(.+)\.morvex-", name)
            r["bytes"] += size_of.get(aside.group(1) if aside else name, 0)
            syncing = False
            last_erase = when
    return rounds


SMALL_COMMANDS = {
    "morvex": "morvex, the small bags",
    "morvex-nosync": "morvex, every sync call a no-op (eatmydata)",
    "morvex-one": "morvex, the same articles in one bag",
    "floor-noflush": "the floor: the required calls per article, no flush (+platform -noflush)",
    "cat+sync": "cat of the bags into one file, sync of it",
    "cat+sync+rm": "the same and rm of the bags",
    "cat": "cat of the bags into one file",
}


def small_report():
    """Many small bags: morvex against cat + sync and against one big bag."""
    articles = int(read("small.articles", "0") or 0)
    if not articles:
        return
    inbags = int(read("small.inbags", "0"))
    size = int(read("small.bytes", "0"))
    print(f"## Small bags ({articles:,} articles in {inbags} bags of about "
          f"{int(read('small.bagbytes', '0')) // 1000} KB, {size / 1e6:.1f} MB)")
    print()
    print(f"Binary: `{read('binary', '?')}`; file system: `{read('filesystem', '?')}`")
    print()
    print("| command | median s | spread s | articles/s | MB/s | peak RSS KiB | bags left | "
          "articles out | output bags |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    t = {}
    for cmd, what in SMALL_COMMANDS.items():
        m = timing("small", cmd)
        if m is None:
            continue
        t[cmd] = m[0]
        rss_lines = (read(f"small.{cmd}.rss", "") or "").split()
        rss = max((int(x) for x in rss_lines if x.isdigit()), default="")
        own = cmd.startswith("morvex")
        left = read(f"small.{cmd}.left", "?") if own else ""
        copied = read(f"small.{cmd}.copied", "?") if own else ""
        if own and copied != str(articles):
            copied += " (wrong)"
        bags = read(f"small.{cmd}.bags", "") if own else ""
        print(f"| {what} | {m[0]:.3f} | {m[3] - m[2]:.3f} | {articles / m[0]:,.0f} | "
              f"{size / m[0] / 1e6:,.0f} | {rss} | {left} | {copied} | {bags} |")
    print()
    pressure = (read("small.pressure", "") or "").split()
    if len(pressure) == 4:
        wall = float(pressure[2]) - float(pressure[0])
        stalled = (int(pressure[3]) - int(pressure[1])) / 1e6
        print(f"Before these runs some task on the machine waited for I/O {stalled / wall:.0%} "
              f"of {wall:.0f} s (/proc/pressure/io).")
        print()

    # System calls per article by kind.
    rows = strace_table("small.strace.morvex")
    if rows:
        total = sum(c for c, _ in rows.values())
        print("| system call (morvex, small bags) | calls | per article | errors |")
        print("|---|---:|---:|---:|")
        other = 0
        for call, (calls, errors) in sorted(rows.items(), key=lambda kv: -kv[1][0]):
            if calls * 100 < articles:
                other += calls
                continue
            print(f"| {call} | {calls:,} | {calls / articles:.2f} | {errors or ''} |")
        if other:
            print(f"| (others) | {other:,} | {other / articles:.2f} | |")
        print(f"| all | {total:,} | {total / articles:.2f} | |")
        print()

    # Sync calls per run. The flushes that go through an io_uring are not
    # system calls of their own: they are counted from the trace of the
    # ring's submissions (io_uring_enter), each an fdatasync.
    runs = [("morvex, small bags", "morvex"), ("morvex, one bag", "morvex-one"),
            ("cat + sync", "cat+sync")]
    print("| run (strace -f -c) | " + " | ".join(SYNC_CALLS) +
          " | fdatasync through io_uring | sync calls per input bag |")
    print("|---|" + "---:|" * (len(SYNC_CALLS) + 2))
    for what, name in runs:
        rows = strace_table(f"small.strace.{name}")
        if rows is None:
            continue
        counts = [rows.get(c, (0, 0))[0] for c in SYNC_CALLS]
        trace = read(f"small.trace.{name}")
        if trace is not None:
            ring = ring_fsyncs(trace)
        elif rows.get("io_uring_enter", (0, 0))[0] == 0:
            ring = 0
        else:
            ring = None  # submitted, but not traced: not known how many
        bags = 1 if name == "morvex-one" else inbags
        per_bag = "" if name == "cat+sync" or ring is None else f"{(sum(counts) + ring) / bags:.1f}"
        print(f"| {what} | " + " | ".join(str(c) for c in counts) +
              f" | {'?' if ring is None else ring} | {per_bag} |")
    print()

    if "morvex" in t and "cat+sync" in t:
        print(f"- morvex / (cat + sync): {t['morvex'] / t['cat+sync']:.2f} (cat + sync "
              "erases nothing and syncs one file)")
    if "morvex" in t and "cat+sync+rm" in t:
        print(f"- morvex / (cat + sync + rm): {t['morvex'] / t['cat+sync+rm']:.2f}; the rm of "
              f"the bags alone: {t['cat+sync+rm'] - t['cat+sync']:.3f} s")
    if "morvex" in t and "morvex-one" in t:
        print(f"- morvex, small bags / one bag: {t['morvex'] / t['morvex-one']:.2f}")
    if "morvex-nosync" in t and "cat" in t:
        print(f"- morvex without syncs / cat: {t['morvex-nosync'] / t['cat']:.2f}; "
              f"the syncs cost {t['morvex'] - t['morvex-nosync']:.3f} s of morvex's "
              f"{t['morvex']:.3f} s")
    if "floor-noflush" in t and "cat+sync" in t:
        print(f"- floor-noflush / (cat + sync): {t['floor-noflush'] / t['cat+sync']:.2f}")

    # How much work waits for a flush.
    rounds = flush_rounds(read("small.trace.morvex"), read("small.sizes"))
    if rounds:
        erased = sum(r["bags"] for r in rounds)
        print(f"- flush rounds: {len(rounds)} for {erased} bags erased "
              f"({sum(r['syncs'] for r in rounds) / len(rounds):.1f} sync calls per round); "
              f"waiting for one flush at most: {max(r['bags'] for r in rounds)} bags, "
              f"{max(r['bytes'] for r in rounds) / 1e6:.2f} MB, "
              f"{max(r['since'] for r in rounds):.3f} s (traced)")


big_report()
small_report()
