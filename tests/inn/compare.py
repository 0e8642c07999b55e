#!/usr/bin/python3
"""Compares what the receiving server stored with what the sending one had.

    compare.py MANIFEST A.dump B.dump A.active B.active B.pathhost MISSING

A.dump and B.dump are articles as `sm -R` writes them (wire format, each
ending in CRLF "." CRLF): A's for every Message-ID of the manifest, B's for
every token in B's history. MISSING holds the Message-IDs that B's history
lacks (`grephistory -i`).

Every article must have arrived once and be byte for byte what A stored, but
for what a receiving server itself writes: its path host in front of Path,
and its own Xref line. The articles per newsgroup in B's active file must be
A's. Prints "arrived=N identical=N extra=N groups=ALIKE/N quoting=WHOLE/N"
(groups: those with articles at A whose counts B has too; quoting: the
articles that quote "#! rnews" and arrived whole) and a line for each
difference; exits 1 if there is any.
"""
import re
import sys

END = b"\r\n.\r\n"
MSGID = re.compile(rb"^Message-ID:[ \t]*(\S+)", re.I | re.M)


def read_dump(path):
    """Articles of an `sm -R` dump in native form, by Message-ID."""
    with open(path, "rb") as f:
        data = f.read()
    out = {}
    dupes = []
    pos = 0
    while pos < len(data):
        end = data.find(END, pos)
        if end < 0:
            raise SystemExit("compare.py: %s ends inside an article" % path)
        wire = data[pos:end + 2]
        pos = end + len(END)
        lines = wire.split(b"\r\n")[:-1]
        native = b"".join((l[1:] if l.startswith(b"..") else l) + b"\n" for l in lines)
        m = MSGID.search(native.split(b"\n\n", 1)[0])
        key = m.group(1) if m else b"(no Message-ID %d)" % pos
        if key in out:
            dupes.append(key)
        out[key] = native
    return out, dupes


def split(article):
    head, _, body = article.partition(b"\n\n")
    fields = []
    for line in head.split(b"\n"):
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1] += b"\n" + line
        else:
            fields.append(line)
    return fields, body


def field(fields, name):
    for f in fields:
        if f.lower().startswith(name.lower() + b":"):
            return f
    return None


def differs(a, b, pathhost):
    """What differs between A's article and B's, or None."""
    fa, ba = split(a)
    fb, bb = split(b)
    if ba != bb:
        return "body differs (%d bytes at A, %d at B)" % (len(ba), len(bb))
    pa, pb = field(fa, b"Path"), field(fb, b"Path")
    if pa is None or pb is None or pb != b"Path: " + pathhost + b"!" + pa[6:]:
        return "Path %r at B for %r at A" % (pb, pa)
    keep = lambda fs: [f for f in fs if not f.lower().startswith((b"xref:", b"path:"))]
    if keep(fa) != keep(fb):
        return "header fields differ: %r" % sorted(set(keep(fa)) ^ set(keep(fb)))[:4]
    xa, xb = field(fa, b"Xref"), field(fb, b"Xref")
    groups = lambda x: sorted(g.split(b":")[0] for g in x.split()[2:]) if x else []
    if groups(xa) != groups(xb):
        return "Xref groups %r at B for %r at A" % (xb, xa)
    return None


def read_active(path):
    out = {}
    for line in open(path, "rb"):
        name, high, low, _ = line.split()
        out[name] = (int(high), int(low))
    return out


def kind_of(msgid):
    return msgid.split(b".")[1].split(b"@")[0].decode()


def main():
    manifest, dump_a, dump_b, active_a, active_b, pathhost, missing = sys.argv[1:8]
    pathhost = pathhost.encode()
    expected = [line.split()[0].encode() for line in open(manifest)]
    expected_set = set(expected)
    a, _ = read_dump(dump_a)
    b, dupes = read_dump(dump_b)
    absent = set(line.strip().encode() for line in open(missing) if line.strip())
    damaged, lost = [], []
    arrived = identical = quoting_whole = 0
    for msgid in expected:
        if msgid not in b:
            lost.append(msgid)
            continue
        arrived += 1
        why = differs(a[msgid], b[msgid], pathhost) if msgid in a else "not stored at A"
        if why:
            damaged.append("damaged (%s) %s: %s" % (kind_of(msgid), msgid.decode(), why))
        else:
            identical += 1
            quoting_whole += kind_of(msgid) == "quote"
    problems = damaged
    remembered = set(lost) - absent
    if remembered:
        problems.append("in B's history without an article (rejected, remembered): %d"
                        % len(remembered))
    if absent - set(lost):
        problems.append("in B's spool but not its history: %d" % len(absent - set(lost)))
    if lost:
        kinds = {}
        for m in lost:
            kinds[kind_of(m)] = kinds.get(kind_of(m), 0) + 1
        problems.append("not arrived: %d (%s)" % (
            len(lost), ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items()))))
        quotes = [m.decode() for m in lost if kind_of(m) == "quote"]
        if quotes:
            problems.append("not arrived, quoting \"#! rnews\": %s" % " ".join(quotes))
    extra = [m for m in b if m not in expected_set]
    for m in extra:
        problems.append("extra article at B: %r, %d bytes" % (m, len(b[m])))
    for m in dupes:
        problems.append("stored twice at B: %r" % m)
    act_a, act_b = read_active(active_a), read_active(active_b)
    groups = alike = off = 0
    for name, (high, low) in sorted(act_a.items()):
        groups += high > 0
        if act_b.get(name) == (high, low):
            alike += high > 0
        else:
            off += 1
            if off <= 5:
                problems.append("group %s: %s at A, %s at B (high, low)"
                                % (name.decode(), (high, low), act_b.get(name)))
    if off > 5:
        problems.append("... %d groups in all with other counts at B" % off)
    quoting = sum(1 for m in expected if kind_of(m) == "quote")
    print("arrived=%d identical=%d extra=%d groups=%d/%d quoting=%d/%d"
          % (arrived, identical, len(extra), alike, groups, quoting_whole, quoting))
    for p in problems:
        print("  " + p)
    sys.exit(1 if problems or identical != len(expected) else 0)


if __name__ == "__main__":
    main()
