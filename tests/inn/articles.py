#!/usr/bin/python3
"""Makes the round trip's articles and offers them to a news server.

    articles.py HOST PORT PATHHOST MANIFEST

Generates a fixed set of articles (seeded, so every run makes the same bytes)
across many newsgroups and offers each to the innd at HOST:PORT with IHAVE,
as a peer would. Besides articles of every size up to about 385 KB it makes:

- edge articles: their record in a batch ("#! rnews N" line and article) is
  exactly 31 999 to 32 001, 32 761 to 32 770, 63 999 to 64 001, 64 767 to
  64 769 or 96 768 bytes long, around the 32 000-byte chunks and the
  32 768-byte buffer of the splitter and its refills; two quoting articles
  (below) are 32 768 and 64 768 bytes long;
- quoting articles: their bodies quote the batch format, "#! rnews 1234" at a
  line start and "a line like '#! rnews 512' giving its size." in mid-line,
  some with a whole sample article after the quoted line, some beyond the
  first buffer.

The record length of an edge article depends on what the server adds when it
stores the article: its path host in front of Path and an Xref line with the
article's number in each group. Both are predicted here; the round trip
checks in the batches that every edge length was hit.

MANIFEST gets one line per article: Message-ID, kind (plain, edge, quote),
the record length predicted for the batch, and the record length the article
was made for ("-" when none).
"""
import random
import socket
import sys

SEED = 10
COUNT = 3052
DATE = "Mon, 01 Jan 2024 12:00:00 +0000"
ORIGIN = "origin.example"

GROUPS = [
    "comp.lang.c", "comp.lang.c++", "comp.lang.python", "comp.os.linux.misc",
    "comp.os.linux.networking", "comp.os.msdos.programmer",
    "comp.sys.ibm.pc.hardware.misc", "alt.rec.music", "alt.binaries.test",
    "alt.folklore.computers", "news.software.b", "news.software.nntp",
    "news.software.readers", "news.admin.misc", "rec.arts.sf.written",
    "rec.music.classical", "sci.math", "sci.physics", "misc.test",
    "de.comp.os.unix.linux.misc", "de.alt.test", "fr.comp.os.linux", "uk.misc",
    "talk.origins", "soc.culture.french", "humanities.music.composers.wagner",
    "a.b.c.d.e.f.g.h.i.j", "junk.test", "x.y", "local.test", "test",
    "comp.lang.cobol", "comp.lang.lisp", "alt.religion.emacs",
    "news.groups.proposals", "rec.arts.books", "sci.crypt", "misc.misc",
]
QUOTE_GROUPS = ["news.software.b", "news.software.nntp", "news.admin.misc",
                "comp.os.msdos.programmer"]

# Record lengths ("#! rnews N" line plus article) around the splitter's
# 32 000-byte chunks, its 32 768-byte buffer (a next marker in its last 7
# bytes: records of 32 761 to 32 767) and the same edges after one refill.
EDGE_LENGTHS = [31999, 32000, 32001, 32761, 32762, 32766, 32767, 32768, 32769,
                32770, 63999, 64000, 64001, 64767, 64768, 64769, 96768]
# Quoting articles made at an exact record length as well.
QUOTE_EDGE_LENGTHS = [32768, 64768]

WORDS = ("news batch article server spool feed peer header body line group "
         "size byte count marker rnews uucp history overview token storage "
         "the a of to in and is that for on with as it was be by this from "
         "caf\u00e9 na\u00efve stra\u00dfe \u00e5ngstr\u00f6m").split()

QUOTE_LINE = "#! rnews 1234\n"
QUOTE_MID = ("A batcher writes, in front of every article, a line like "
             "'#! rnews 512' giving its size.\n")


def text_lines(rng, nbytes):
    """Body text of exactly nbytes bytes (UTF-8), in lines of up to 76."""
    out = []
    left = nbytes
    while left > 0:
        if left <= 80:
            line = ("x" * (left - 1)) + "\n" if left > 1 else "\n"
            out.append(line)
            break
        words = []
        length = 0
        target = rng.randint(20, 76)
        while length < target:
            w = rng.choice(WORDS)
            words.append(w)
            length += len(w.encode()) + 1
        line = " ".join(words)
        r = rng.random()
        if r < 0.02:
            line = "." + line  # dot-stuffed on the wire
        elif r < 0.03:
            line = ".."
        elif r < 0.05:
            line = ""
        line += "\n"
        if len(line.encode()) > left - 2:
            continue
        out.append(line)
        left -= len(line.encode())
    body = "".join(out)
    assert len(body.encode()) == nbytes, (len(body.encode()), nbytes)
    return body


def quote_body(rng, variant):
    """A body that discusses the batch format and quotes its marker line."""
    parts = [
        "In article <q%d@elsewhere.example>, someone asked how rnews knows\n"
        "where an article ends.\n\n" % variant,
        "Each article in a batch begins with a line of its own:\n\n",
        QUOTE_LINE,
        "Path: elsewhere.example!not-for-mail\n\n" if variant % 2 else "\n",
        QUOTE_MID,
        "The count is the number of bytes of the article after that line.\n",
    ]
    if variant % 3 == 1:
        # A whole sample batch record, header included.
        parts.append("\nHere is one:\n\n#! rnews 120\nPath: sample.example!not-for-mail\n"
                     "Newsgroups: alt.sample.quoted\nSubject: sample\n\nA sample body.\n\n")
    if variant % 4 == 2:
        parts.append("\n#! rnews\nThat marker has no count at all.\n")
    if variant % 5 == 3:
        parts.append("And mid-line: the text #! rnews 77 stands here too.\n")
    return "".join(parts)


def record_length(article_len):
    return len("#! rnews %d\n" % article_len) + article_len


def article_for_record(target):
    """The article length N whose record is target bytes long."""
    for digits in range(1, 8):
        n = target - 10 - digits
        if len(str(n)) == digits:
            return n
    raise ValueError(target)


class Generator:
    def __init__(self, pathhost):
        self.rng = random.Random(SEED)
        self.pathhost = pathhost
        self.numbers = {}

    def stored_extra(self, groups):
        """Bytes the server adds when storing: its path host and "!" in front
        of Path, and an Xref line naming each group and the article's number."""
        xref = "Xref: %s" % self.pathhost
        for g in groups:
            xref += " %s:%d" % (g, self.numbers.get(g, 0) + 1)
        return len(self.pathhost) + 1 + len(xref) + 1

    def headers(self, index, kind, groups):
        subject = "%s article %d" % (kind, index)
        if kind == "quote":
            subject = "Re: how does rnews find the end of an article?"
        return ("Path: %s!not-for-mail\n" % ORIGIN +
                "From: Poster %d <p%d@%s>\n" % (index % 97, index % 97, ORIGIN) +
                "Newsgroups: %s\n" % ",".join(groups) +
                "Subject: %s\n" % subject +
                "Date: %s\n" % DATE +
                "Message-ID: <rt%d.%s@%s>\n" % (index, kind, ORIGIN) +
                "\n")

    def make(self, index, kind, target=None, variant=0):
        rng = self.rng
        if kind == "quote":
            groups = [QUOTE_GROUPS[variant % len(QUOTE_GROUPS)]]
        else:
            groups = [rng.choice(GROUPS)]
            if rng.random() < 0.08:
                other = rng.choice(GROUPS)
                if other not in groups:
                    groups.append(other)
        head = self.headers(index, kind, groups)
        extra = self.stored_extra(groups)
        if kind == "quote":
            body = quote_body(rng, variant)
            if variant >= 6 and target is None:
                # Beyond the first buffer: filler, the quote, more filler.
                before = rng.choice([33000, 40000, 70000])
                body = text_lines(rng, before) + body + text_lines(rng, 2000)
            if target is not None:
                n = article_for_record(target)
                fill = n - len(head.encode()) - extra - len(body.encode())
                body = text_lines(rng, fill) + body
        elif kind == "edge":
            n = article_for_record(target)
            body = text_lines(rng, n - len(head.encode()) - extra)
        else:
            r = rng.random()
            if r < 0.053:
                size = rng.randint(32800, 200000)
            elif r < 0.06:
                size = rng.randint(200000, 385000)
            else:
                size = min(int(rng.lognormvariate(7.6, 0.9)), 30000)
            body = text_lines(rng, max(size, 40))
        for g in groups:
            self.numbers[g] = self.numbers.get(g, 0) + 1
        article = head + body
        stored = len(article.encode()) + extra
        return article.encode(), groups, record_length(stored), target


def plan():
    """Kinds of the articles in posting order: edges and quotes spread among
    the plain ones."""
    rng = random.Random(SEED + 1)
    kinds = [("edge", t, 0) for t in EDGE_LENGTHS]
    kinds += [("quote", None, v) for v in range(12)]
    kinds += [("quote", t, 12 + i) for i, t in enumerate(QUOTE_EDGE_LENGTHS)]
    kinds += [("plain", None, 0)] * (COUNT - len(kinds))
    rng.shuffle(kinds)
    return kinds


def to_wire(article):
    lines = article.split(b"\n")
    assert lines[-1] == b""
    out = []
    for line in lines[:-1]:
        if line.startswith(b"."):
            line = b"." + line
        out.append(line + b"\r\n")
    return b"".join(out) + b".\r\n"


class Peer:
    """A minimal NNTP peer: IHAVE, one article at a time."""

    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=60)
        self.file = self.sock.makefile("rb")
        self.expect("200", "201")

    def send(self, line):
        self.sock.sendall(line + b"\r\n")

    def expect(self, *codes):
        line = self.file.readline().decode("latin-1").rstrip()
        if line[:3] not in codes:
            raise SystemExit("articles.py: server said %r, wanted %s" % (line, codes))
        return line

    def ihave(self, msgid, article):
        self.send(b"IHAVE " + msgid)
        self.expect("335")
        self.sock.sendall(to_wire(article))
        self.expect("235")

    def quit(self):
        self.send(b"QUIT")
        self.file.readline()
        self.sock.close()


def main():
    host, port, pathhost, manifest = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    gen = Generator(pathhost)
    peer = Peer(host, port)
    with open(manifest, "w") as out:
        for index, (kind, target, variant) in enumerate(plan(), 1):
            article, groups, record, target = gen.make(index, kind, target, variant)
            msgid = b"<rt%d.%s@%s>" % (index, kind.encode(), ORIGIN.encode())
            peer.ihave(msgid, article)
            out.write("%s %s %d %s\n" % (msgid.decode(), kind, record, target or "-"))
    peer.quit()


if __name__ == "__main__":
    main()
