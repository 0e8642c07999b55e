#!/usr/bin/env python3
"""Splits rnews batches by the initials of each article's first newsgroup, the
way one would in Python: read the whole bag, cut it at every line that starts
with "#! rnews", append each article to the .Bag named by its first
"Newsgroups:" line, then remove the bag.

    python3 split.py N BAG...
"""
import os
import re
import sys

MARKER = re.compile(rb"^#! rnews", re.M)
HEADER = re.compile(rb"^Newsgroups: ([^ ,\t\r\n]*)", re.M)


def initials(group, n):
    return b"".join(part[:1] for part in group.split(b"."))[:n]


def main():
    n = int(sys.argv[1])
    outputs = {}
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        starts = [m.start() for m in MARKER.finditer(data)] or [0]
        if starts[0] != 0:
            starts.insert(0, 0)
        for i, start in enumerate(starts):
            end = starts[i + 1] if i + 1 < len(starts) else len(data)
            article = data[start:end]
            m = HEADER.search(article)
            name = initials(m.group(1), n) if m else b"_"
            out = outputs.get(name)
            if out is None:
                out = outputs[name] = open(name + b".Bag", "ab")
            out.write(article)
        os.remove(path)
    for out in outputs.values():
        out.close()


if __name__ == "__main__":
    main()
