#!/usr/bin/python3
"""Reads rnews batches the way rnews does, by their byte counts.

    batch.py check BAG...
        Each BAG must be a valid batch: records "#! rnews N" LF followed by
        exactly N bytes, one after another, the last ending at the end of the
        file. Prints one line per invalid bag and exits 1 if there is any;
        otherwise prints "articles=N digest=HEX", the digest being that of
        all records as a set, wherever they stand: splitting batches into
        others must keep it.

    batch.py figures MANIFEST BAG...
        The batches as INN's batcher wrote them: checks them as above, checks
        that every record length the manifest predicted for an edge article is
        there, and prints the figures of the round trip as KEY=VALUE lines.
"""
import hashlib
import re
import sys

MARKER = re.compile(rb"#! rnews (\d+)\n")


def records(data):
    """Yields (offset, record length, article) of each record; raises
    ValueError where the counts do not hold."""
    pos = 0
    while pos < len(data):
        m = MARKER.match(data, pos)
        if not m:
            raise ValueError("no \"#! rnews N\" line at byte %d: %r" % (pos, data[pos:pos + 40]))
        n = int(m.group(1))
        end = m.end() + n
        if end > len(data):
            raise ValueError("record at byte %d counts %d bytes, only %d left"
                             % (pos, n, len(data) - m.end()))
        yield pos, end - pos, data[m.end():end]
        pos = end


def check(paths):
    """Number of invalid bags, of records, and the digest of the records."""
    bad = 0
    digests = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            for pos, length, _ in records(data):
                digests.append(hashlib.sha256(data[pos:pos + length]).digest())
        except ValueError as e:
            print("  invalid batch %s: %s" % (path, e))
            bad += 1
    whole = hashlib.sha256(b"".join(sorted(digests))).hexdigest()[:16]
    return bad, len(digests), whole


def main():
    if sys.argv[1] == "check":
        bad, count, digest = check(sys.argv[2:])
        if bad:
            sys.exit(1)
        print("articles=%d digest=%s" % (count, digest))
        return
    manifest, paths = sys.argv[2], sys.argv[3:]
    bad, _, digest = check(paths)
    if bad:
        sys.exit(1)
    lengths = []
    quoting = 0
    by_msgid = {}
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for _, length, article in records(data):
            lengths.append(length)
            head, _, body = article.partition(b"\n\n")
            m = re.search(rb"^Message-ID: (\S+)", head, re.M)
            if m:
                by_msgid[m.group(1).decode()] = length
            if re.search(rb"(^|\n)#! rnews", body) and b"' giving its size." in body:
                quoting += 1
    # Each article made for an exact record length must have it.
    edges = 0
    for line in open(manifest):
        msgid, _, _, target = line.split()
        if target == "-":
            continue
        if by_msgid.get(msgid) != int(target):
            print("%s: record of %s bytes in the batches, made for %s"
                  % (msgid, by_msgid.get(msgid), target), file=sys.stderr)
            sys.exit(1)
        edges += 1
    print("batches=%d" % len(paths))
    print("articles=%d" % len(lengths))
    print("over32k=%d" % sum(1 for n in lengths if n > 32768))
    print("largest=%d" % max(lengths))
    print("edges=%d" % edges)
    print("quoting=%d" % quoting)
    print("digest=%s" % digest)


if __name__ == "__main__":
    main()
