#!/usr/bin/python3
"""Runs Morvex every 0.2 s beside the writers of one bag, then counts.

    rename_over.py MORVEX SECONDS [DIR]

DIR is the work directory, kept; without it a temporary one is made, and
removed when nothing was lost.

Writers of in/same.bag, as on a news server: appenders that open the bag
for each article (O_APPEND | O_CREAT), an appender that holds it open for a
few articles at a time, and a batcher that writes a batch to a file outside
the pattern and renames it over in/same.bag (APPENDERS, APPEND_PAUSE and
BATCH_PAUSE in the environment change how many and how often). A run of
MORVEX 'in/*.bag' 8 starts every 0.2 s (runs overlap). After SECONDS the
writers stop, the runs are waited for, and one more run is made; then the
articles are counted in the output bags, and again after the runs that
drain what is left (a bag, or a hidden name of a run).

Before each rename the batcher opens the file it renames over (so that its
inode stays its own) and looks in /proc/locks whether a run holds that file
across the rename: one that no run holds loses what it held unsplit, the
batcher's own doing, not Morvex's. Articles in such files are counted apart,
and so are those written to a file with no name left; every other article
must be in the output bags exactly once. Hidden names that stay in in/ for
more than 50 ms are shown. The exit status is 1 when an article was lost
after the last run.
"""
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

GROUPS = ["alt.rec.music", "sci.space", "comp.lang.c", "misc.test"]
# How many appenders open the bag for each article, the longest pause (in
# seconds) after each of their articles, and the batcher's shortest and
# longest pause between batches.
APPENDERS = int(os.environ.get("APPENDERS", "4"))
APPEND_PAUSE = float(os.environ.get("APPEND_PAUSE", "0.0005"))
BATCH_PAUSE = [float(x) for x in os.environ.get("BATCH_PAUSE", "0.05,0.3").split(",")]
stop = threading.Event()
lock = threading.Lock()
# Message-ID -> (writer kind, inode of the file it went into).
written = {}
renamed_over = set()  # inodes of files the batcher renamed over
forced = [0]


def article(mid, n):
    body = "".join("line %d of %s\n" % (i, mid) for i in range(3 + n % 20))
    text = ("Path: stress!not-for-mail\nFrom: s@example\nNewsgroups: %s\n"
            "Subject: s\nMessage-ID: <%s@stress>\n\n%s" % (GROUPS[n % 4], mid, body))
    data = text.encode()
    return b"#! rnews %d\n" % len(data) + data


def note(mid, kind, fd):
    st = os.fstat(fd)
    with lock:
        # An article written to a file with no name left is its writer's loss.
        written[mid] = (kind if st.st_nlink > 0 else "nameless", st.st_ino)


def locked_inodes():
    """The inodes that some process holds a flock or a lease on."""
    inodes = set()
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if len(fields) > 5 and fields[1] in ("FLOCK", "LEASE", "DELEG"):
                inodes.add(int(fields[5].split(":")[2]))
    return inodes


def reopening_appender(bag, name):
    n = 0
    while not stop.is_set():
        mid = "%s-%d" % (name, n)
        fd = os.open(bag, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        os.write(fd, article(mid, n))
        note(mid, name, fd)
        os.close(fd)
        n += 1
        time.sleep(random.uniform(0, APPEND_PAUSE))


def holding_appender(bag, name):
    n = 0
    while not stop.is_set():
        fd = os.open(bag, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        for _ in range(5):
            mid = "%s-%d" % (name, n)
            os.write(fd, article(mid, n))
            note(mid, name, fd)
            n += 1
            time.sleep(0.002)
        os.close(fd)
        time.sleep(random.uniform(0, 0.01))


def batcher(bag, tmpdir):
    n = 0
    last = None  # the last batch renamed in, open for reading
    while not stop.is_set():
        path = os.path.join(tmpdir, "batch.tmp")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        count = random.randint(5, 30)
        ids = []
        for i in range(count):
            mid = "b%d-%d" % (n, i)
            os.write(fd, article(mid, i))
            ids.append(mid)
        ino = os.fstat(fd).st_ino
        os.close(fd)
        with lock:
            for mid in ids:
                written[mid] = ("batch", ino)
        # What the rename goes over, open so that its inode stays its own; a
        # file that no run held across the rename is destroyed by it.
        try:
            old_fd = os.open(bag, os.O_RDONLY | os.O_NONBLOCK)
            old = os.fstat(old_fd).st_ino
        except FileNotFoundError:
            old_fd, old = None, None
        held_before = locked_inodes()
        os.rename(path, bag)
        if old is not None:
            if not (old in held_before and old in locked_inodes()):
                with lock:
                    renamed_over.add(old)
                    if last is not None and old == os.fstat(last).st_ino:
                        forced[0] += 1
            os.close(old_fd)
        if last is not None:
            os.close(last)
        last = os.open(bag, os.O_RDONLY)
        if os.fstat(last).st_ino != ino:
            os.close(last)
            last = None
        n += 1
        time.sleep(random.uniform(*BATCH_PAUSE))
    if last is not None:
        os.close(last)


def count_outputs(work):
    seen = collections.Counter()
    for name in os.listdir(work):
        if name.endswith(".Bag"):
            with open(os.path.join(work, name), "rb") as f:
                for m in re.finditer(rb"Message-ID: <([^@>]+)@stress>", f.read()):
                    seen[m.group(1).decode()] += 1
    return seen


def report(label, work):
    seen = count_outputs(work)
    lost = collections.Counter()
    lost_over = 0
    lost_batches = set()
    twice = 0
    for mid, (kind, ino) in written.items():
        c = seen.get(mid, 0)
        if c > 1:
            twice += 1
        if c == 0:
            if kind == "nameless":
                lost_over += 1
            elif ino in renamed_over:
                lost_over += 1
            else:
                lost[kind] += 1
                if kind == "batch":
                    lost_batches.add(mid.split("-")[0])
    hidden = [e for e in os.listdir(os.path.join(work, "in")) if e.startswith(".")]
    bags = [e for e in os.listdir(os.path.join(work, "in")) if not e.startswith(".")]
    print("%s: %d written, lost %d (%s; batches %s), lost by the writers (renamed over unheld, or written with no name) %d,"
          " copied twice %d; left in in/: %s, hidden: %s" %
          (label, len(written), sum(lost.values()), dict(lost), sorted(lost_batches), lost_over,
           twice, bags, hidden))
    return sum(lost.values())


def watch_hidden(work, seen):
    """Notes each hidden name in in/ and how long it was seen."""
    first = {}
    while not stop.is_set():
        now = time.monotonic()
        for e in os.listdir(os.path.join(work, "in")):
            if e.startswith("."):
                first.setdefault(e, now)
                seen[e] = now - first[e]
        time.sleep(0.001)


def main():
    morvex = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2])
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="rename-over-")
    os.makedirs(os.path.join(work, "in"), exist_ok=True)
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)
    bag = os.path.join(work, "in", "same.bag")
    threads = [threading.Thread(target=reopening_appender, args=(bag, "r%d" % i)) for i in range(APPENDERS)]
    threads.append(threading.Thread(target=holding_appender, args=(bag, "h0")))
    threads.append(threading.Thread(target=batcher, args=(bag, os.path.join(work, "tmp"))))
    hidden = {}
    threads.append(threading.Thread(target=watch_hidden, args=(work, hidden)))
    for t in threads:
        t.start()
    runs = []
    log = open(os.path.join(work, "runs.log"), "wb")

    def run():
        return subprocess.Popen([morvex, "in/*.bag", "8"], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log)

    end = time.monotonic() + seconds
    while time.monotonic() < end:
        runs.append(run())
        time.sleep(0.2)
    stop.set()
    for t in threads:
        t.join()
    codes = collections.Counter(p.wait() for p in runs)
    final = run()
    codes[final.wait()] += 1
    print("work directory %s; %d runs, exit codes %s; batcher destroyed %d of its "
          "own batches" % (work, len(runs) + 1, dict(codes), forced[0]))
    print("hidden names seen for more than 50 ms: %s" %
          {k: round(v, 3) for k, v in hidden.items() if v > 0.05})
    lost = report("after the last run", work)
    # Each run puts back one hidden name of same.bag (the name is taken after
    # it), so the drain takes as many runs as there are hidden names.
    drained = 0
    while drained < 100 and os.listdir(os.path.join(work, "in")):
        codes[run().wait()] += 1
        drained += 1
    report("after %d more runs, which drained in/" % drained, work)
    # A directory of its own making goes when nothing was lost.
    if not lost and len(sys.argv) <= 3:
        shutil.rmtree(work)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
