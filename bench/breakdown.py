#!/usr/bin/env python3
"""Where a run's time goes: on the CPU by system call, off it by flush.

    bench/breakdown.py [--runs N] [--dir DIR] [--bags DIR] LABEL=COMMAND...

Each COMMAND (run with sh in a work directory holding in/*.bag, a fresh
copy of the bags made durable before each run, as bench/compare does) is
run 3N times, in turns:
  - under `perf stat`: its wall time and CPU time (task-clock, user, system);
  - under `perf record -g` (kernel call chains): the CPU time split by the
    system call it was spent in (the share of samples under each call's
    kernel entry point times the median CPU time), and the user-space time
    by function;
  - under `strace -T` of the flush calls only (fsync, fdatasync, syncfs,
    sync, sync_file_range, io_uring_enter, the other calls untraced): the
    time spent waiting in them.
The wall time less the CPU time is the time the run waited: for the disk
(the flushes, the journal), for the scheduler.

--bags defaults to the INN round trip's batches that `bench/compare inn`
makes (BENCH_DIR/data/inn-350000/bags); --dir (default build/bench-work)
holds the work directory. Needs perf (linux-perf) and strace; run as root
or with kernel.perf_event_paranoid at 1 or lower for the kernel's chains.
Pin it with taskset as bench/compare.
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FLUSH_CALLS = "fsync,fdatasync,syncfs,sync,sync_file_range,io_uring_enter"
# The kernel's entry points of a system call, outermost first: the largest
# share among them is the call's (an inlined one simply does not appear).
ENTRY = re.compile(r"^(?:__x64_sys_|__se_sys_|__do_sys_|ksys_|__ia32_sys_)(\w+)$")


def sh(command, **kw):
    return subprocess.run(command, shell=True, check=True, **kw)


def prepare(bags, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "in"))
    sh(f"cp '{bags}'/*.bag '{work}/in/' && sync")


def perf_stat(command, work):
    out = subprocess.run(
        ["perf", "stat", "-x", ",", "-e", "task-clock,user_time,system_time", "sh", "-c",
         command], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE, text=True, check=True).stderr
    values = {}
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[2] in ("task-clock", "user_time", "system_time"):
            try:
                v = float(fields[0])
            except ValueError:  # "<not counted>"
                continue
            values[fields[2]] = v if fields[2] == "task-clock" else v / 1e6  # ns -> ms
    return values


def wall_ms(command, work):
    # perf stat -x does not print the elapsed time: time it here, in a
    # separate run so that perf's own start is not counted.
    t = time.monotonic()
    subprocess.run(["sh", "-c", command], cwd=work, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.monotonic() - t) * 1000


def perf_record(command, work, data):
    subprocess.run(["perf", "record", "-q", "-F", "20000", "-g", "-o", data, "sh", "-c", command],
                   cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    report = subprocess.run(
        ["perf", "report", "-i", data, "--children", "--sort", "sym", "--stdio", "-g", "none"],
        capture_output=True, text=True).stdout
    calls, user = {}, {}
    for line in report.splitlines():
        m = re.match(r"\s+([\d.]+)%\s+([\d.]+)%\s+\[(.)\]\s+(.*\S)", line)
        if not m:
            continue
        children, self_, where, sym = float(m[1]), float(m[2]), m[3], m[4]
        e = ENTRY.match(sym)
        if where == "k" and e:
            calls[e[1]] = max(calls.get(e[1], 0.0), children)
        elif where == ".":
            user[sym] = user.get(sym, 0.0) + self_
    return calls, user


def flush_wait(command, work, log):
    subprocess.run(["strace", "-f", "-qq", "-T", "--seccomp-bpf", "-e", "trace=" + FLUSH_CALLS,
                    "-o", log, "sh", "-c", command], cwd=work, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    waits = collections.Counter()
    counts = collections.Counter()
    for line in open(log):
        m = re.search(r"(\w+)\(.*<([\d.]+)>\s*$", line)
        if m:
            waits[m[1]] += float(m[2]) * 1000
            counts[m[1]] += 1
    return waits, counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--dir", default=os.path.join(ROOT, "build", "bench-work"))
    ap.add_argument("--bags", default=None)
    ap.add_argument("commands", nargs="+")
    a = ap.parse_args()
    bench = os.environ.get("BENCH_DIR", a.dir)
    bags = a.bags or os.path.join(bench, "data", "inn-350000", "bags")
    if not os.path.isdir(bags):
        os.makedirs(bags)
        sh(f"python3 '{ROOT}/bench/inn_bags.py' '{bags}' 350000")
    work = os.path.join(bench, "breakdown-work")
    scratch = tempfile.mkdtemp(prefix="breakdown-")
    commands = [c.split("=", 1) for c in a.commands]
    got = {label: collections.defaultdict(list) for label, _ in commands}
    for r in range(a.runs):
        for label, command in commands:
            g = got[label]
            prepare(bags, work)
            g["wall"].append(wall_ms(command, work))
            prepare(bags, work)
            for k, v in perf_stat(command, work).items():
                g[k].append(v)
            prepare(bags, work)
            calls, user = perf_record(command, work, os.path.join(scratch, "perf.data"))
            g["calls"].append(calls)
            g["user"].append(user)
            prepare(bags, work)
            waits, counts = flush_wait(command, work, os.path.join(scratch, "strace.log"))
            g["waits"].append(waits)
            g["counts"].append(counts)
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)

    med = statistics.median
    print(f"{a.runs} runs of each in each way; bags {bags}\n")
    print("| | " + " | ".join(label for label, _ in commands) + " |")
    print("|---|" + "---:|" * len(commands))
    rows = [("wall ms", "wall"), ("CPU ms (task-clock)", "task-clock"), ("user ms", "user_time"),
            ("system ms", "system_time")]
    for title, key in rows:
        print(f"| {title} | " + " | ".join(f"{med(got[l][key]):.1f}" for l, _ in commands) + " |")
    print("| waited ms (wall less CPU) | " + " | ".join(
        f"{med(got[l]['wall']) - med(got[l]['task-clock']):.1f}" for l, _ in commands) + " |")
    flush_names = sorted({n for l, _ in commands for w in got[l]["waits"] for n in w})
    for n in flush_names:
        print(f"| in `{n}` ms (calls) | " + " | ".join(
            f"{med([w.get(n, 0.0) for w in got[l]['waits']]):.1f} "
            f"({med([c.get(n, 0) for c in got[l]['counts']]):.0f})" for l, _ in commands) + " |")

    print("\nCPU time by the system call it was spent in (ms: the call's share of the samples"
          " times the median CPU time):\n")
    names = collections.Counter()
    for l, _ in commands:
        for calls in got[l]["calls"]:
            for n, v in calls.items():
                names[n] = max(names[n], v)
    print("| call | " + " | ".join(label for label, _ in commands) + " |")
    print("|---|" + "---:|" * len(commands))
    for n, _ in names.most_common():
        shares = [med([c.get(n, 0.0) for c in got[l]["calls"]]) for l, _ in commands]
        if max(shares) < 0.5:
            continue
        print(f"| `{n}` | " + " | ".join(
            f"{s * med(got[l]['task-clock']) / 100:.1f}" for s, (l, _) in zip(shares, commands)) + " |")
    print("\nUser-space time by function, the largest (ms):\n")
    for l, _ in commands:
        users = collections.Counter()
        for u in got[l]["user"]:
            for sym, v in u.items():
                users[sym] += v / len(got[l]["user"])
        top = ", ".join(f"`{s}` {v * med(got[l]['task-clock']) / 100:.2f}"
                        for s, v in users.most_common(6))
        print(f"- {l}: {top}")


if __name__ == "__main__":
    sys.exit(main())
