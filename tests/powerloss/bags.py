"""Bags of articles that each carry a Message-ID of their own, and the check
of what the output bags hold against them."""
import re

MARKER = b"#! rnews "
HEADER = re.compile(rb"#! rnews (\d+)\n")
MSGID = re.compile(rb"^Message-ID: <([^>]*)>", re.M)
LINE = b"The quick brown fox jumps over the lazy dog.\n"


def article(msgid, group, size):
    """An article of newsgroup `group`, about `size` bytes long, whose
    Message-ID is <msgid>, with the true count of the bytes after its
    marker line."""
    head = b"Newsgroups: %s\nMessage-ID: <%s>\nSubject: power loss\n\n" % (
        group.encode(), msgid.encode())
    body = LINE * max(1, (size - len(head)) // len(LINE))
    rest = head + body
    return b"#! rnews %d\n" % len(rest) + rest


def bag(prefix, count, groups, sizes, articles):
    """A bag of `count` articles with IDs `prefix`-0, `prefix`-1, ... in
    `groups` (taken in turn), of `sizes` (taken in turn); each is noted in
    `articles` (ID -> bytes)."""
    out = b""
    for i in range(count):
        msgid = "%s-%d@powerloss" % (prefix, i)
        text = article(msgid, groups[i % len(groups)], sizes[i % len(sizes)])
        articles[msgid] = text
        out += text
    return out


class Findings:
    """What the output bags of one directory hold: the count of each
    article, and the places that are not whole articles."""

    def __init__(self):
        self.seen = {}  # Message-ID -> how many whole copies
        self.cut = []  # (bag, offset): an article that is not byte for byte its input
        self.zeros = []  # (bag, offset): zero bytes where an article should begin
        self.garbage = []  # (bag, offset): other bytes that are no article

    def note_bad(self, name, pos, stretch):
        """Notes the bytes `stretch` at `pos` of bag `name`, which are no
        whole article: zeros, garbage, or a cut article."""
        if b"\0" in stretch:
            self.zeros.append((name, pos))
        elif not_text(stretch):
            self.garbage.append((name, pos))
        else:
            self.cut.append((name, pos))

    def problems(self, expected):
        """Failure kind -> how many: lost, twice, cut, zeros, garbage."""
        lost = sum(1 for m in expected if self.seen.get(m, 0) == 0)
        twice = sum(n - 1 for m, n in self.seen.items() if n > 1)
        return {"lost": lost, "twice": twice, "cut": len(self.cut),
                "zeros": len(self.zeros), "garbage": len(self.garbage)}


def check_bag(name, data, expected, findings):
    """Reads the output bag `name` (its bytes `data`) as a sequence of whole
    counted articles, each byte for byte an article of `expected`; notes in
    `findings` what it holds and where it is not so."""
    pos = 0
    while pos < len(data):
        m = HEADER.match(data, pos)
        if m is None:
            # Not an article's start: judge the bytes up to the next marker.
            nxt = data.find(MARKER, pos + 1)
            end = len(data) if nxt < 0 else nxt
            findings.note_bad(name, pos, data[pos:end])
            pos = end
            continue
        end = m.end() + int(m.group(1))
        text = data[pos:end]
        ident = MSGID.search(text)
        msgid = ident.group(1).decode("ascii", "replace") if ident else None
        if end <= len(data) and msgid is not None and expected.get(msgid) == text:
            findings.seen[msgid] = findings.seen.get(msgid, 0) + 1
            pos = end
            continue
        # Cut short, or run into what follows: note it and go on at the next
        # marker after this one's start.
        findings.note_bad(name, pos, text)
        nxt = data.find(MARKER, pos + 1)
        pos = len(data) if nxt < 0 else nxt


def not_text(data):
    """Whether `data` holds bytes that no article of these bags has."""
    return any(b > 126 or (b < 32 and b not in (9, 10, 13)) for b in data)
