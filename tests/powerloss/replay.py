#!/usr/bin/python3
"""Power-loss replay: what a rerun makes of the states a power loss leaves.

    replay.py MORVEX [WORKLOAD...]

WORKLOAD is "small" (3 bags of 10 articles, one of them beyond a 32 000-byte
write, to 6 output bags of two-letter names) or "bags30" (30 bags of 10
articles to 7 one-letter output bags, 2 of which hold articles of an earlier
run); both when none is named.

For each workload it makes input bags of articles that each carry a Message-ID
of their own in a temporary directory, runs MORVEX there under strace
(MORVEX_FLUSH=threads, so that the flushes are fdatasync calls that strace
sees), and rebuilds from the trace the states of the directory that a power
loss after each traced call can leave, under two models of the file system:

journaled (like ext4 data=ordered)
    Metadata operations (names made, moved and removed; sizes) reach the disk
    in their order; an fsync or fdatasync of any file or directory commits
    every metadata operation before it. Each file's data writes reach the disk
    as a prefix of that file's writes, anywhere between its last
    fsync/fdatasync and the crash point, independently per file (write-back
    may happen at any time). A file's size never exposes data that did not
    reach the disk.
weak (like ext4 data=writeback)
    The same, but a file's size may reach the disk before the data of its
    last writes, which then read as zeros (or, in some states, as garbage).

The states of a crash point are the extremes (nothing beyond the last syncs;
everything up to the call; for the weak model also every size durable over
only the synced data) and a few seeded random choices (see disk.py). Each
state is written out in a fresh directory as the disk would show it after
the power loss (see identities.py): each settle record names the state's own
files, by their identities that the traced run's statx calls told, and its
section starts are moved with the files' births; the records and the hidden
names of erases carry another boot than this one. There MORVEX runs again
with the same arguments, without a terminal (the rerun). Then:

- it exits 0;
- every input article is in the output bags (*.Bag) exactly once (not
  "lost", not "twice") and whole, byte for byte the input article (not
  "cut");
- every output bag is a sequence of whole counted articles, with no
  "zeros" or "garbage" inside;
- no input bag is "left", and no hidden name (one beginning with ".") is
  left: the names found are printed.

It prints, for each workload and model, the failures by kind and by the kind
of step after which the power was lost, and exits 1 when any rerun failed;
duplicates count as failures unless MORVEX_POWERLOSS_ALLOW_TWICE=1, and zeros
or garbage in the weak model unless MORVEX_POWERLOSS_ALLOW_WEAK_FILL=1 (the
journaled model fails on them always).

Environment: MORVEX_POWERLOSS_LONG=1 makes 8 random states per crash point
instead of 2 and lifts the cap on reruns (1 500 per workload and model; the
short mode takes about 30 s, the long one about 2 minutes);
MORVEX_POWERLOSS_RANDOMS and MORVEX_POWERLOSS_MAX_RERUNS (0: no cap) set them
as asked; MORVEX_POWERLOSS_JOBS how many reruns run at once (4);
MORVEX_POWERLOSS_SEED the seed of the random states. Exits 77 (skipped) when
strace is missing or cannot trace here.
"""
import collections
import concurrent.futures
import fnmatch
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bags  # noqa: E402
import disk  # noqa: E402
import identities  # noqa: E402
import strace_log  # noqa: E402

SKIP = 77
KINDS = ["lost", "twice", "cut", "zeros", "garbage", "exit", "left", "hidden"]
PATTERN = "NEWS*.BAG"


class Workload:
    def __init__(self, name, name_len, inputs, outputs_before=None):
        self.name = name
        self.name_len = name_len
        self.inputs = inputs  # file name -> (count, groups, sizes)
        self.outputs_before = outputs_before or {}  # output bag -> (count, groups, sizes)


GROUPS6 = ["alt.rec.music", "sci.space", "comp.lang.c", "misc.test", "news.admin", "rec.arts"]
GROUPS8 = GROUPS6 + ["soc.culture", "talk.origins"]

WORKLOADS = {
    # Three bags of ten articles to six output bags of two-letter names; one
    # article is beyond the 32 000-byte write.
    "small": Workload("small", 2, {
        "NEWS0.BAG": (10, GROUPS6, [300, 500, 700]),
        "NEWS1.BAG": (10, GROUPS6[2:] + GROUPS6[:2], [400, 40000] + [600, 800] * 4),
        "NEWS2.BAG": (10, GROUPS6[::-1], [350, 650]),
    }),
    # Thirty bags of ten articles to seven one-letter output bags, two of
    # which hold articles of an earlier run.
    "bags30": Workload("bags30", 1, {
        "NEWS%02d.BAG" % b: (10, GROUPS8[b % 8:] + GROUPS8[:b % 8], [300 + 37 * b, 520, 780])
        for b in range(30)
    }, {"a.Bag": (3, ["alt.old"], [400]), "s.Bag": (2, ["sci.old"], [600])}),
}


def make_workload(w, where):
    """Writes the workload's bags into `where`; gives every article by ID."""
    articles = {}
    for name, (count, groups, sizes) in list(w.outputs_before.items()) + list(w.inputs.items()):
        prefix = "%s-%s" % (w.name, name.split(".")[0])
        with open(os.path.join(where, name), "wb") as f:
            f.write(bags.bag(prefix, count, groups, sizes, articles))
    return articles


def strace_works():
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = subprocess.run(["strace", "-qq", "-e", "trace=none", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode("utf-8", "replace").strip()
    return None


def plain_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVEX_")}
    env["LC_ALL"] = "C"
    return env


def name_shape(name):
    """A hidden name with the bag's name and the run-specific tail left out
    (".NEWS0.BAG.morvex-<id>" is ".<bag>.morvex-<id>")."""
    base = os.path.basename(name)
    return ".<bag>.morvex-<id>" if ".morvex-" in base else base


class Rerun:
    """What one rerun did: its exit code, output, problems and names left."""

    def __init__(self, code, output, problems, left, hidden, met, waits):
        self.met = met  # shapes of the hidden names that the rerun found
        self.waits = waits  # waits its materialisation took for the birth times
        self.code = code
        self.output = output
        self.problems = problems  # kind -> count
        self.left = left
        self.hidden = hidden

    def failed(self, allow_twice, allow_fill):
        tolerated = ({"twice"} if allow_twice else set()) | (
            {"zeros", "garbage"} if allow_fill else set())
        return any(self.problems[k] and k not in tolerated for k in KINDS)


def rerun(binary, args, picture, files, inputs, articles, scratch):
    where = tempfile.mkdtemp(prefix="state-", dir=scratch)
    met = [name_shape(n) for n in files if os.path.basename(n).startswith(".")]
    try:
        made = identities.materialise(picture, files, where)
        try:
            proc = subprocess.run([binary] + args, cwd=where, env=plain_env(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            code, output = proc.returncode, proc.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            code, output = None, "timed out"
        findings = bags.Findings()
        left, hidden = [], []
        for name in sorted(os.listdir(where)):
            path = os.path.join(where, name)
            if name.startswith("."):
                hidden.append(name)
            elif name in inputs or fnmatch.fnmatch(name.upper(), PATTERN):
                left.append(name)
            elif name.endswith(".Bag") and os.path.isfile(path):
                with open(path, "rb") as f:
                    bags.check_bag(name, f.read(), articles, findings)
        problems = findings.problems(articles)
        problems["exit"] = int(code != 0)
        problems["left"] = len(left)
        problems["hidden"] = len(hidden)
        return Rerun(code, output, problems, left, hidden, met, made.waits)
    finally:
        shutil.rmtree(where, ignore_errors=True)


def files_digest(files):
    h = hashlib.sha256()
    for name in sorted(files):
        t = files[name]
        h.update(name.encode("utf-8", "surrogateescape") + b"\0")
        if t == "dir":
            h.update(b"d")
        elif t[0] == "symlink":
            h.update(b"l" + t[1].encode("utf-8", "surrogateescape"))
        else:
            h.update(b"f%d\0" % t[1] + hashlib.sha256(t[2]).digest())
    return h.digest()


def settings():
    long_mode = os.environ.get("MORVEX_POWERLOSS_LONG") == "1"
    return {
        "long": long_mode,
        "randoms": int(os.environ.get("MORVEX_POWERLOSS_RANDOMS", "8" if long_mode else "2")),
        "cap": int(os.environ.get("MORVEX_POWERLOSS_MAX_RERUNS", "0" if long_mode else "1500")),
        "jobs": int(os.environ.get("MORVEX_POWERLOSS_JOBS", str(min(4, os.cpu_count() or 1)))),
        "seed": int(os.environ.get("MORVEX_POWERLOSS_SEED", "1")),
        "allow_twice": os.environ.get("MORVEX_POWERLOSS_ALLOW_TWICE") == "1",
        "allow_weak_fill": os.environ.get("MORVEX_POWERLOSS_ALLOW_WEAK_FILL") == "1",
    }


def trace_workload(binary, w, scratch):
    """Runs the workload traced; gives (its disk picture, articles, args)."""
    where = tempfile.mkdtemp(prefix="traced-%s-" % w.name, dir=scratch)
    articles = make_workload(w, where)
    args = [PATTERN, str(w.name_len)]

    def is_output(rel):
        return rel.endswith(".Bag") and os.sep not in rel

    # The picture starts from the bags as they are before the run.
    picture = disk.Disk(where, is_output)
    env = plain_env()
    env["MORVEX_FLUSH"] = "threads"
    code, output, calls = strace_log.run_traced(
        [binary] + args, where, env, os.path.join(scratch, "trace-%s.txt" % w.name))
    if code != 0:
        raise SystemExit("the traced run of %s exited %s:\n%s" % (w.name, code, output))
    picture.replay(calls)
    check_picture(picture, where, w)
    return picture, articles, args, len(calls)


def check_picture(picture, where, w):
    """The harness's own check: the picture that the replayed calls make,
    with everything durable, is the directory that the traced run left, and
    the trace shows the steps that matter. A trace read wrong would
    otherwise give states that say nothing."""
    if not picture.points:
        raise SystemExit("the trace of %s shows no call in the work directory" % w.name)
    last = picture.points[-1]
    files = picture.build(disk.State("everything", last.meta_len, dict(last.data_len)),
                          "journaled")
    real = {}
    for name in os.listdir(where):
        with open(os.path.join(where, name), "rb") as f:
            real[name] = f.read()
    modelled = {n: t[2] for n, t in files.items() if t[0] == "file"}
    if modelled != real:
        differ = sorted(n for n in set(real) | set(modelled) if real.get(n) != modelled.get(n))
        raise SystemExit("the replayed trace of %s does not make the directory that the run "
                         "left: %s differ" % (w.name, ", ".join(differ)))
    kinds = {p.kind for p in picture.points}
    for needed in ("write to output bag", "flush of output bag", "unlink"):
        if needed not in kinds:
            raise SystemExit("the trace of %s shows no %s" % (w.name, needed))


# Steps after which the durable state changes in ways that writes and closes
# do not: their states are rerun first when the cap leaves no room for all.
DURABILITY_STEPS = {"flush", "flush of output bag", "directory fsync", "dir fsync after erase",
                    "sync", "rename",
                    "rename aside", "unlink", "link", "truncate", "create output bag"}


def pick(states, uses, cap, rng):
    """The states to rerun (keys) within `cap` (0: all): the extremes of the
    crash points after a durability step first, then the other extremes,
    then the random states; a sample of the first tier that does not fit."""
    tiers = [[], [], []]
    for k, s in states.items():
        if s.label == "random":
            tiers[2].append(k)
        elif any(p.kind in DURABILITY_STEPS for p in uses[k]):
            tiers[0].append(k)
        else:
            tiers[1].append(k)
    chosen = []
    for tier in tiers:
        room = len(tier) if cap <= 0 else cap - len(chosen)
        if room <= 0:
            break
        chosen += tier if len(tier) <= room else rng.sample(tier, room)
    return chosen


def replay_model(binary, w, picture, articles, args, model, cfg, scratch):
    """Makes the states of every crash point under `model` and reruns those
    that `pick` chooses, each distinct content once."""
    rng = random.Random("%s-%s-%d" % (w.name, model, cfg["seed"]))
    states = {}  # key -> State
    uses = collections.defaultdict(list)  # key -> crash points that make it
    for point in picture.points:
        for s in picture.states(point, model, cfg["randoms"], rng):
            k = s.key()
            states.setdefault(k, s)
            uses[k].append(point)
    chosen = pick(states, uses, cfg["cap"], rng)
    by_digest = {}
    jobs = {}
    # A few states built ahead of the reruns, not all of them at once.
    room = threading.BoundedSemaphore(2 * cfg["jobs"])
    with concurrent.futures.ThreadPoolExecutor(max_workers=cfg["jobs"]) as pool:
        for k in chosen:
            files = picture.build(states[k], model)
            d = files_digest(files)
            if d not in by_digest:
                room.acquire()
                by_digest[d] = pool.submit(rerun, binary, args, picture, files, set(w.inputs),
                                           articles, scratch)
                by_digest[d].add_done_callback(lambda _: room.release())
            jobs[k] = d
        results = {d: f.result() for d, f in by_digest.items()}
    return states, uses, chosen, jobs, results


def describe(call, root):
    """A call as a short line: paths relative to the work directory, long
    data by its length."""
    parts = []
    for arg in call.args:
        if arg.startswith('"'):
            text = strace_log.string_arg(arg)
            printable = all(32 <= b < 127 for b in text) and len(text) <= 100
            parts.append('"%s"' % text.decode("ascii") if printable else "<%d bytes>" % len(text))
        else:
            parts.append(strace_log.decode_path(arg).replace(root + "/", "").replace(root, "."))
    return "%s(%s) = %s" % (call.name, ", ".join(parts), call.ret)


def report(w, model, picture, states, uses, chosen, jobs, results, cfg, out):
    """Prints the failures by kind and step; gives how many of the chosen
    states failed."""
    by_step = collections.OrderedDict()
    hidden_seen = collections.Counter()
    hidden_met = collections.Counter()
    examples = []
    failed = failed_uses = run_uses = 0
    for k in chosen:
        r = results[jobs[k]]
        bad = r.failed(cfg["allow_twice"], cfg["allow_weak_fill"] and model == "weak")
        failed += bool(bad)
        for name in r.hidden:
            hidden_seen[name] += 1
        for shape in set(r.met):
            hidden_met[shape] += 1
        for point in uses[k]:
            run_uses += 1
            failed_uses += bool(bad)
            row = by_step.setdefault(point.kind, collections.Counter())
            row["states"] += 1
            row["failed"] += bool(bad)
            for x in KINDS:
                row[x] += bool(r.problems[x])
                row[x + "_n"] += r.problems[x]
        if bad and len(examples) < 4 and any(r.problems[x] for x in KINDS if x != "twice"):
            examples.append((uses[k][0], states[k], r))
    print("== %s, %s model: %d crash points give %d states (%d distinct); %d of them rerun "
          "(%d runs of distinct contents); %d of the %d states rerun fail" % (
              w.name, model, len(picture.points), sum(len(v) for v in uses.values()),
              len(states), len(chosen), len({jobs[k] for k in chosen}), failed_uses, run_uses),
          file=out)
    print(("   %-21s %6s %6s %s" % ("after", "states", "failed", " ".join(
        "%-9s" % x for x in KINDS))).rstrip(), file=out)
    for kind, row in by_step.items():
        print(("   %-21s %6d %6d %s" % (kind, row["states"], row["failed"], " ".join(
            "%-9s" % ("%d/%d" % (row[x], row[x + "_n"])) for x in KINDS))).rstrip(), file=out)
    print("   (for each kind: the states that show it / the articles, places or names in all)",
          file=out)
    waited = sum(1 for d in {jobs[k] for k in chosen} if results[d].waits)
    if waited:
        print("   %d reruns waited for the clock: their bags' traced births fall on both "
              "sides of a section's start" % waited, file=out)
    if hidden_met:
        print("   hidden names that the reruns found: %s" % ", ".join(
            "%s (in %d states)" % kv for kv in sorted(hidden_met.items())), file=out)
    if hidden_seen:
        print("   hidden names left: %s" % ", ".join(
            "%s (%d)" % kv for kv in hidden_seen.most_common(5)), file=out)
    for point, s, r in examples:
        print("   e.g. after #%d %s, state %r (metadata %d of %d, synced %d): %s; exit %s%s" % (
            point.index, describe(point.call, picture.root), s.label, s.meta, point.meta_len,
            point.meta_synced,
            ", ".join("%s %d" % (x, r.problems[x]) for x in KINDS if r.problems[x]), r.code,
            (": " + r.output.strip().splitlines()[-1][:200]) if r.code and r.output.strip()
            else ""), file=out)
    return failed


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[1])
    names = argv[2:] or list(WORKLOADS)
    why = strace_works()
    if why:
        print("powerloss replay skipped: %s" % why)
        return SKIP
    cfg = settings()
    print("power-loss replay of %s: %s mode, %d random states per crash point, cap %s reruns; "
          "duplicates %s; zeros and garbage in the weak model %s" % (
              binary, "long" if cfg["long"] else "short", cfg["randoms"], cfg["cap"] or "no",
              "tolerated" if cfg["allow_twice"] else "fail",
              "tolerated" if cfg["allow_weak_fill"] else "fail"))
    failed = 0
    scratch = tempfile.mkdtemp(prefix="morvex-powerloss-")
    try:
        for name in names:
            w = WORKLOADS[name]
            start = time.monotonic()
            picture, articles, args, ncalls = trace_workload(binary, w, scratch)
            print("-- %s: %d articles in %d bags, %d traced calls, %d in the work directory "
                  "(%.1f s)" % (w.name, len(articles), len(w.inputs), ncalls,
                                len(picture.points), time.monotonic() - start))
            for model in ("journaled", "weak"):
                start = time.monotonic()
                res = replay_model(binary, w, picture, articles, args, model, cfg, scratch)
                failed += report(w, model, picture, *res, cfg, sys.stdout)
                print("   (%.1f s)" % (time.monotonic() - start))
                sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    verdict = "%d failing states" % failed if failed else "every rerun whole"
    print("power-loss replay: %s" % verdict)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
