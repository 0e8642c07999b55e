#!/usr/bin/env python3
"""Writes the INN round trip's batches without a news server.

    inn_bags.py DIR [BATCH_BYTES]

The articles are those tests/inn/articles.py offers to server A (3 052 of
them, seeded), each as A stores it (its path host in front of Path, an Xref
line with its number in each group) behind its "#! rnews N" line. They are
cut into batches DIR/newsNNNN.bag as INN's batcher cuts them with
"-b BATCH_BYTES" (default 350000, as the round trip runs it): an article
starts a new batch when the one being written holds something and the
article's size as the server stored it would take the batch past the
limit. With the default the batches are the round trip's 132.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "inn"))
import articles  # noqa: E402

PATHHOST = "inn-a.example"


def stored(article, groups, numbers):
    head, sep, body = article.partition(b"\n\n")
    head = head.replace(b"Path: ", b"Path: %s!" % PATHHOST.encode(), 1)
    xref = "Xref: %s" % PATHHOST + "".join(" %s:%d" % (g, numbers[g]) for g in groups)
    return head + b"\n" + xref.encode() + sep + body


def main():
    out = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 350000
    gen = articles.Generator(PATHHOST)
    batches, batch, size = [], [], 0
    for index, (kind, target, variant) in enumerate(articles.plan(), 1):
        article, groups, record, _ = gen.make(index, kind, target, variant)
        text = stored(article, groups, gen.numbers)
        rec = b"#! rnews %d\n" % len(text) + text
        assert len(rec) == record, (index, len(rec), record)
        if batch and size + len(text) > limit:
            batches.append(batch)
            batch, size = [], 0
        batch.append(rec)
        size += len(text)
    batches.append(batch)
    for number, records in enumerate(batches):
        with open(os.path.join(out, "news%04d.bag" % number), "wb") as f:
            f.write(b"".join(records))


if __name__ == "__main__":
    main()
