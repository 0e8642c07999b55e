#!/usr/bin/env python3
"""Counts the flushes that a program issued through io_uring, from a strace
trace of its io_uring_enter calls (strace -f -e trace=io_uring_enter).

    ring_fsyncs.py TRACE

strace sees the ring's submissions, not the fdatasync that the kernel's
workers then run for each: every entry that morvex puts on its ring is an
IORING_OP_FSYNC with IORING_FSYNC_DATASYNC (filehandle/file_flush_many.cc),
and io_uring_enter returns how many entries it took. The sum of those
returns over the calls that submitted (a second argument above 0) is the
number of fdatasync run through the ring. Prints it.
"""
import re
import sys

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)?\]?\s*(?:\d+\.\d+\s+)?io_uring_enter\(\d+, (\d+),")
RESUMED = re.compile(r"^(?:\[pid\s+)?(\d+)?\]?\s*(?:\d+\.\d+\s+)?<\.\.\. io_uring_enter resumed>")
RESULT = re.compile(r"= (\d+)(?:\s|$)")


def ring_fsyncs(text):
    """The entries that io_uring_enter took, summed over the calls that
    submitted, in a strace trace (with or without -f, split calls too)."""
    total = 0
    pending = {}  # the to_submit of a call told unfinished, by process
    for line in (text or "").splitlines():
        m = CALL.match(line)
        if m:
            if int(m.group(2)) == 0:
                continue
            if "<unfinished" in line:
                pending[m.group(1)] = True
                continue
        else:
            m = RESUMED.match(line)
            if not m or not pending.pop(m.group(1), False):
                continue
        r = RESULT.search(line.rsplit(")", 1)[-1])
        if r:
            total += int(r.group(1))
    return total


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print(ring_fsyncs(f.read()))
