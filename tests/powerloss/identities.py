"""The identities of files in a rebuilt state, as a power loss leaves them.

A settle record (".morvex-settle-<run>") names files by identity: device,
inode, birth time (a flag, seconds, nanoseconds) and generation (a flag and
the value), each line sealed by the CRC-32 of its body. A state rebuilt from
a trace is written as fresh files, whose identities are not the traced ones,
on the boot of the traced run. `materialise` writes a state so that a rerun
sees what it would see on the disk after the power loss:

- every identity in a record line whose check holds names the file of this
  state that holds the traced file (its device, inode and birth time as the
  state's file has them; its generation where the line had one), or, for a
  traced file that this state does not hold, a file that is nowhere (inode
  0 on a device that does not exist); the line's check is computed again.
  A line whose check fails stays as it is: a torn line stays torn.
- the time of each B line is moved so that each output bag of the state was
  born before that time less a second exactly when it was in the traced
  run (the rerun takes a bag born since then and not listed for a bag made
  in the section). The bags are written in groups, oldest first, two
  seconds apart where the traced births fall on both sides of a B time;
  the short traced runs make a single group, and no wait.
- the record and every hidden name of an erase (".<name>.morvex-<run>-<n>")
  carry another boot than this machine's, as after a power loss.
"""
import ctypes
import fcntl
import os
import re
import struct
import time
import zlib

RECORD_PREFIX = ".morvex-settle-"
ASIDE_MARK = ".morvex-"
BAG_NAME = re.compile(r"^[^.][^/]{0,7}\.Bag$", re.S)

AT_FDCWD = -100
STATX_INO = 0x100
STATX_BTIME = 0x800
STATX_BASIC_STATS = 0x7FF
FS_IOC_GETVERSION = 0x80087601  # _IOR('v', 1, long)

# A device number that no file system has: a file the state does not hold.
NOWHERE_DEV = 1 << 63

_libc = ctypes.CDLL(None, use_errno=True)
_libc.statx.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p]


class Identity:
    """A file's identity as a record line holds it."""

    def __init__(self, dev, ino, has_birth, birth_sec, birth_nsec, has_gen=False, gen=0):
        self.dev, self.ino = dev, ino
        self.has_birth, self.birth_sec, self.birth_nsec = has_birth, birth_sec, birth_nsec
        self.has_gen, self.gen = has_gen, gen

    def fields(self):
        return [self.dev, self.ino, int(self.has_birth), self.birth_sec, self.birth_nsec,
                int(self.has_gen), self.gen]


def statx(path):
    """The identity of the file `path` as the program takes it (statx, the
    device as makedev of its major and minor), without a generation."""
    buf = ctypes.create_string_buffer(256)
    if _libc.statx(AT_FDCWD, os.fsencode(path), 0, STATX_BASIC_STATS | STATX_BTIME, buf) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), path)
    mask = struct.unpack_from("<I", buf, 0)[0]
    ino = struct.unpack_from("<Q", buf, 32)[0]
    bsec, bnsec = struct.unpack_from("<qI", buf, 80)
    major, minor = struct.unpack_from("<II", buf, 136)
    has_birth = bool(mask & STATX_BTIME)
    return Identity(os.makedev(major, minor), ino, has_birth, bsec if has_birth else 0,
                    bnsec if has_birth else 0)


def generation(path):
    """The inode generation (FS_IOC_GETVERSION), or None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return None
    try:
        out = fcntl.ioctl(fd, FS_IOC_GETVERSION, b"\0" * 8)
        return struct.unpack_from("<i", out, 0)[0] & 0xFFFFFFFF
    except OSError:
        return None
    finally:
        os.close(fd)


def machine_boot():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip().replace("-", "")


def other_boot(boot, mine):
    """`boot`, or, where it is this machine's, the same with its first digit
    changed."""
    if boot != mine:
        return boot
    return "%x" % ((int(boot[0], 16) + 8) % 16) + boot[1:]


def renamed_for_boot(name, mine):
    """`name` with the boot of a record or of an aside name made another than
    `mine`; any other name as it is."""
    head, base = os.path.split(name)
    if base.startswith(RECORD_PREFIX):
        at = len(RECORD_PREFIX)
    elif base.startswith(".") and ASIDE_MARK in base[1:]:
        at = base.rindex(ASIDE_MARK) + len(ASIDE_MARK)
    else:
        return name
    end = base.find("-", at)
    if end < 0:
        return name
    base = base[:at] + other_boot(base[at:end], mine) + base[end:]
    return os.path.join(head, base) if head else base


# The lines of a record.

def crc_holds(line):
    """The body of `line` (no newline) when its check holds, else None; the
    program's reading (the check is the 8 hex digits after the last blank)."""
    blank = line.rfind(b" ")
    if blank < 0 or len(line) - blank != 9:
        return None
    if not re.fullmatch(rb"[0-9a-fA-F]{8}", line[blank + 1:]):
        return None
    body = line[:blank]
    return body if zlib.crc32(body) & 0xFFFFFFFF == int(line[blank + 1:], 16) else None


def seal(body):
    return body + b" %08x" % (zlib.crc32(body) & 0xFFFFFFFF)


# Where each kind of line holds a file's identity (the fields after the
# letter): seven fields from the first.
FILE_LINES = {b"O", b"W", b"I", b"C"}


def record_lines(data):
    """The lines of a record: (bytes without newline, whether a newline ends
    it)."""
    parts = data.split(b"\n")
    out = [(p, True) for p in parts[:-1]]
    if parts[-1]:
        out.append((parts[-1], False))
    return out


def begin_times(data):
    """The times of the B lines of a record whose check holds."""
    times = []
    for line, _ in record_lines(data):
        body = crc_holds(line)
        if body is None or not body.startswith(b"B "):
            continue
        f = body.split(b" ")
        if len(f) == 3:
            times.append((int(f[1]), int(f[2])))
    return times


def line_identity(fields):
    """The Identity of seven decimal fields."""
    v = [int(x) for x in fields]
    return Identity(v[0], v[1], v[2] == 1, v[3], v[4], v[5] == 1, v[6])


def rewrite_record(data, rewrite_identity, rewrite_begin):
    """The record `data` with the identity of each sound line given by
    `rewrite_identity(Identity) -> Identity` and each B time by
    `rewrite_begin((sec, nsec)) -> (sec, nsec)`, sealed again; other lines
    as they are."""
    out = []
    for line, newline in record_lines(data):
        body = crc_holds(line)
        if body is not None and body[:1] in FILE_LINES and body[1:2] == b" ":
            f = body.split(b" ")
            try:
                old = line_identity(f[1:8])
            except (ValueError, IndexError):
                old = None
            if old is not None:
                new = rewrite_identity(old)
                line = seal(b" ".join([f[0]] + [b"%d" % x for x in new.fields()] + f[8:]))
        elif body is not None and body.startswith(b"B "):
            f = body.split(b" ")
            if len(f) == 3:
                sec, nsec = rewrite_begin((int(f[1]), int(f[2])))
                line = seal(b"B %d %d" % (sec, nsec))
        out.append(line + (b"\n" if newline else b""))
    return b"".join(out)


# The materialisation.

def _write(where, name, target, first):
    path = os.path.join(where, name)
    if target == "dir":
        os.makedirs(path, exist_ok=True)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if target[0] == "symlink":
        os.symlink(target[1], path)
        return
    _, number, data = target
    if number in first:
        os.link(first[number], path)
    else:
        with open(path, "wb") as f:
            f.write(data)
        first[number] = path


def _wait_past(sec):
    """Waits until the clock's second is at least `sec`."""
    while time.time() < sec:
        time.sleep(min(0.2, max(0.01, sec - time.time())))


class Materialised:
    """What `materialise` did: the number of waits it took (for the report)."""

    def __init__(self):
        self.waits = 0


def materialise(picture, files, where, mine=None):
    """Writes the state `files` (names as `Disk.build` gives them) into the
    empty directory `where`, faithful to a power loss on another boot (see
    the module's doc). Gives a `Materialised`."""
    mine = mine or machine_boot()
    done = Materialised()
    files = {renamed_for_boot(n, mine): t for n, t in files.items()}
    records = {n: t for n, t in files.items()
               if os.path.basename(n).startswith(RECORD_PREFIX) and t != "dir"
               and t[0] == "file"}
    begins = sorted({b for t in records.values() for b in begin_times(t[2])})

    # The bags, by their traced births' side of each B time.
    def side(number):
        birth = picture.births.get(number)
        if birth is None:
            return None  # never asked for: a bag made and not yet written to
        return tuple(birth[0] >= b[0] - 1 for b in begins)

    bag_objects = {t[1] for n, t in files.items() if t != "dir" and t[0] == "file"
                   and BAG_NAME.match(os.path.basename(n))}
    for n, t in files.items():
        if t != "dir" and t[0] == "file" and t[1] in bag_objects and t[2] and side(t[1]) is None:
            # Only a bag that nothing was written to can be without one.
            raise ValueError("the trace tells no birth time of %s, which holds data" % n)
    groups = sorted({side(n) for n in bag_objects if side(n) is not None}, key=sum)
    order = []  # (group index, name)
    for name, target in files.items():
        g = 0
        if (target != "dir" and target[0] == "file" and target[1] in bag_objects
                and side(target[1]) is not None):
            g = groups.index(side(target[1]))
        order.append((g, name.count(os.sep), name))
    order.sort()
    first = {}
    newest = None  # the latest birth second written
    group_of = {}
    for g, _, name in order:
        if g > 0 and group_of and max(group_of.values()) < g:
            # Two seconds past the births of the group before.
            done.waits += 1
            _wait_past(newest + 2)
        _write(where, name, files[name], first)
        target = files[name]
        if target != "dir" and target[0] == "file":
            group_of[target[1]] = g
            newest = max(newest or 0, statx(first[target[1]]).birth_sec)

    now_of = {number: statx(path) for number, path in first.items()}

    # Each B time moved to the births of the bags born since it.
    moved = {}
    for k, b in enumerate(begins):
        known = [n for n in bag_objects if side(n) is not None]
        since = [now_of[n].birth_sec for n in known if side(n)[k]]
        before = [now_of[n].birth_sec for n in known if not side(n)[k]]
        if since:
            sec = min(since)
        else:
            sec = (max(before) + 2) if before else int(time.time())
            if before:
                done.waits += 1
                _wait_past(sec)
        moved[b] = (sec, b[1])

    def new_identity(old):
        number = picture.object_of(old)
        if number is None:
            raise ValueError("a record names a file that the trace never showed: %r" % (
                old.fields(),))
        if number not in now_of:
            # Not in this state: a file that is nowhere.
            return Identity(NOWHERE_DEV + number, 0, old.has_birth, old.birth_sec,
                            old.birth_nsec, old.has_gen, old.gen)
        now = now_of[number]
        gen = generation(first[number]) if old.has_gen else None
        if not old.has_birth and not old.has_gen:
            # A claim: device and inode only.
            return Identity(now.dev, now.ino, False, 0, 0)
        return Identity(now.dev, now.ino, now.has_birth, now.birth_sec, now.birth_nsec,
                        gen is not None, gen or 0)

    for name, target in records.items():
        data = rewrite_record(target[2], new_identity, lambda b: moved[b])
        if data != target[2]:
            with open(os.path.join(where, name), "r+b") as f:
                f.write(data)
                f.truncate()
    return done
