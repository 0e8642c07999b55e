"""What a power loss can leave of a directory, from the calls of a traced run.

The calls are replayed against a picture of the directory as the running
program saw it (names, files, descriptors). Each call that changes the
directory adds to two logs:

- the metadata log, one log for the whole file system: a name made
  ("create", "link", "symlink", "mkdir"), moved ("rename"), removed
  ("unlink", "rmdir"), and each new size of a file ("size"); and
- the data log of each file: its writes and truncations, in order.

After each call there is a crash point; it notes how long each log was and
how much of it was durable (see `CrashPoint`). A state on the disk after a
crash at that point is then a choice of how much of each log reached the
disk (see `State`), and `build` turns a state into names and contents.

The models (read them together with `State.contents`):

journaled, like ext4 with data=ordered
    Metadata operations reach the disk in their order: the durable metadata
    is a prefix of the metadata log, at least up to the last fsync or
    fdatasync of any file or directory (either one commits the journal, and
    with it every metadata operation before it) and at most up to the crash
    point. Each file's data writes reach the disk as a prefix of that file's
    data log, at least up to its own last fsync/fdatasync and at most up to
    the crash point, independently of the other files (write-back may take
    any of them at any time). A file's size never exposes data that did not
    reach the disk: the size on the disk is the smaller of the size that the
    durable metadata gives and the length that the durable writes make.
weak, like ext4 with data=writeback (or older XFS)
    The same, but the size that the durable metadata gives holds even where
    the file's durable writes are shorter: the bytes between read as zeros
    or, in some states, as garbage (blocks that held something else).

sync() and syncfs() make everything durable; sync_file_range() makes
nothing durable (it only starts write-back, which the models allow at any
time anyway). Files outside the work directory are not modelled.
"""
import os
import random
import re

import identities
from strace_log import fd_arg, iov_arg, string_arg

O_CREAT = "O_CREAT"
O_TRUNC = "O_TRUNC"
O_TMPFILE = "O_TMPFILE"


class Inode:
    def __init__(self, number, base=b""):
        self.number = number
        self.base = base  # content before the run (durable)
        self.data = []  # ("w", offset, bytes) or ("t", size)
        self.size = len(base)  # the size the program sees

    def contents(self, k):
        """The file after the first `k` operations of its data log."""
        buf = bytearray(self.base)
        for op in self.data[:k]:
            if op[0] == "w":
                _, off, data = op
                if len(buf) < off:
                    buf.extend(b"\0" * (off - len(buf)))
                buf[off:off + len(data)] = data
            else:
                del buf[op[1]:]
                if len(buf) < op[1]:
                    buf.extend(b"\0" * (op[1] - len(buf)))
        return bytes(buf)


class OpenFile:
    def __init__(self, inode, append=False, directory=None):
        self.inode = inode  # None for a directory or a file outside
        self.directory = directory  # relative path of an open directory
        self.offset = 0
        self.append = append


class CrashPoint:
    """The logs' lengths after one call, and how much of them was durable."""

    def __init__(self, index, kind, call, meta_len, meta_synced, data_len, data_synced):
        self.index = index  # position of the call in the trace
        self.kind = kind  # the kind of step (see `Disk.kind_of`)
        self.call = call
        self.meta_len = meta_len
        self.meta_synced = meta_synced
        self.data_len = data_len  # inode number -> length of its data log
        self.data_synced = data_synced  # inode number -> durable length


class State:
    """How much of each log reached the disk, and how a weak model fills a
    size that runs past the durable data ("zeros" or "garbage"; None for the
    journaled model)."""

    def __init__(self, label, meta, data, fill=None, seed=0):
        self.label = label
        self.meta = meta
        self.data = data  # inode number -> durable length of its data log
        self.fill = fill
        self.seed = seed

    def key(self):
        return (self.meta, tuple(sorted(self.data.items())), self.fill,
                self.seed if self.fill == "garbage" else 0)


class Disk:
    """The directory `root` as a traced run changes it."""

    def __init__(self, root, is_output):
        self.root = os.path.realpath(root)
        self.is_output = is_output  # relative path -> whether it is an output bag
        self.inodes = {}
        self.names = {}  # relative path -> inode number, or "dir" / ("symlink", target)
        self.meta = []  # the metadata log
        self.meta_synced = 0
        self.data_synced = {}  # inode number -> durable length of its data log
        self.fds = {}  # the descriptors of the thread whose call is replayed
        self.tables = {}  # thread id -> its descriptor table (threads share one)
        self.cwd = self.root
        self.points = []
        # The identities the traced run was told (statx, stat), by file: a
        # settle record names files by them.
        self.by_identity = {}  # (dev, ino, birth sec, birth nsec) -> inode number
        self.by_id = {}  # (dev, ino) -> inode number, the last one told
        self.births = {}  # inode number -> (sec, nsec) of its birth
        for name in sorted(os.listdir(self.root)):
            path = os.path.join(self.root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    ino = self._new_inode(f.read())
                self.names[name] = ino.number
                self._learn(ino.number, identities.statx(path))
        self.initial_names = dict(self.names)

    # The picture of the directory.

    def _new_inode(self, base=b""):
        ino = Inode(len(self.inodes), base)
        self.inodes[ino.number] = ino
        self.data_synced[ino.number] = 0
        return ino

    def _inside(self, path):
        """The path relative to the work directory, or None outside it."""
        if path is None:
            return None
        path = os.path.normpath(path)
        if path == self.root:
            return "."
        if path.startswith(self.root + os.sep):
            return path[len(self.root) + 1:]
        return None

    def _resolve(self, dirfd_text, path_text):
        path = string_arg(path_text).decode("utf-8", "surrogateescape")
        if os.path.isabs(path):
            return self._inside(path)
        base = self.cwd
        if dirfd_text is not None:
            num, fd_path = fd_arg(dirfd_text)
            if fd_path is not None:
                base = fd_path
        return self._inside(os.path.join(base, path))

    def _log_size(self, ino, size):
        if ino.size != size:
            ino.size = size
            self.meta.append(("size", ino.number, size))

    def _commit(self):
        self.meta_synced = len(self.meta)

    def _sync_all(self):
        self._commit()
        for n, ino in self.inodes.items():
            self.data_synced[n] = len(ino.data)

    def _learn(self, number, identity):
        self.by_id[(identity.dev, identity.ino)] = number
        if identity.has_birth:
            self.by_identity[(identity.dev, identity.ino, identity.birth_sec,
                              identity.birth_nsec)] = number
            self.births.setdefault(number, (identity.birth_sec, identity.birth_nsec))

    def object_of(self, identity):
        """The inode number of the traced file that `identity` (as a record
        line holds it) names, or None."""
        if identity.has_birth:
            return self.by_identity.get((identity.dev, identity.ino, identity.birth_sec,
                                         identity.birth_nsec))
        return self.by_id.get((identity.dev, identity.ino))

    def _stat_target(self, dirfd_text, path_text, flags):
        """The inode number that a stat call's descriptor and path name, or
        None outside the work directory."""
        if "AT_EMPTY_PATH" in flags and string_arg(path_text) == b"":
            f = self._fd(dirfd_text)
            return f.inode.number if f is not None and f.inode is not None else None
        target = self.names.get(self._resolve(dirfd_text, path_text))
        return target if isinstance(target, int) else None

    def _learn_stat(self, call):
        n, a = call.name, call.args
        if n == "statx":
            number = self._stat_target(a[0], a[1], a[2])
            if number is None:
                return
            st = a[4]
            mask = set(field(st, "stx_mask").split("|"))
            has_birth = bool(mask & {"STATX_BTIME", "STATX_ALL"})
            btime = re.search(r"stx_btime=\{tv_sec=(-?\d+), tv_nsec=(\d+)\}", st)
            self._learn(number, identities.Identity(
                os.makedev(int(field(st, "stx_dev_major")), int(field(st, "stx_dev_minor"))),
                int(field(st, "stx_ino")), has_birth and btime is not None,
                int(btime.group(1)) if has_birth and btime else 0,
                int(btime.group(2)) if has_birth and btime else 0))
            return
        if n == "fstat":
            f = self._fd(a[0])
            number = f.inode.number if f is not None and f.inode is not None else None
            st = a[1]
        else:  # newfstatat
            number = self._stat_target(a[0], a[1], a[3])
            st = a[2]
        if number is None:
            return
        m = re.match(r"makedev\((0x[0-9a-f]+|\d+), (0x[0-9a-f]+|\d+)\)", field(st, "st_dev"))
        dev = os.makedev(int(m.group(1), 0), int(m.group(2), 0))
        self.by_id[(dev, int(field(st, "st_ino")))] = number

    # The calls.

    def replay(self, calls):
        for index, call in enumerate(calls):
            if call.ret is None or call.ret < 0:
                continue
            self.fds = self.tables.setdefault(call.tid, self.fds)
            if call.name in ("clone", "clone3", "fork", "vfork"):
                # A thread shares the table; a new process gets a copy of it
                # (the open files themselves, and their offsets, shared).
                shared = "CLONE_FILES" in " ".join(call.args)
                self.tables[call.ret] = self.fds if shared else dict(self.fds)
                continue
            kind = self._apply(call)
            if kind is not None:
                self.points.append(CrashPoint(
                    index, kind, call, len(self.meta), self.meta_synced,
                    {n: len(i.data) for n, i in self.inodes.items()}, dict(self.data_synced)))

    def _fd(self, text):
        num, _ = fd_arg(text)
        return self.fds.get(num)

    def _apply(self, call):
        """Applies one call; gives the kind of crash step it makes, or None
        when it changes nothing in the work directory."""
        n, a = call.name, call.args
        if n in ("statx", "newfstatat", "fstat"):
            self._learn_stat(call)
            return None
        if n in ("open", "openat", "creat"):
            if n == "openat":
                rel, flags = self._resolve(a[0], a[1]), a[2]
            elif n == "open":
                rel, flags = self._resolve(None, a[0]), a[1]
            else:
                rel, flags = self._resolve(None, a[0]), "O_CREAT|O_WRONLY|O_TRUNC"
            return self._open(rel, flags, call.ret)
        if n in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            f = self._fd(a[0])
            if f is None or f.inode is None:
                return None
            data = iov_arg(a[1]) if "v" in n[1:] else string_arg(a[1])
            data = data[:call.ret]
            positioned = n.startswith("p")
            off = int(a[-1] if n == "pwrite64" else a[3]) if positioned else f.offset
            if f.append and not positioned:
                off = f.inode.size
            ino = f.inode
            ino.data.append(("w", off, data))
            self._log_size(ino, max(ino.size, off + len(data)))
            if not positioned:
                f.offset = off + len(data)
            return "write to output bag" if self._is_output_inode(ino) else "write"
        if n == "lseek":
            f = self._fd(a[0])
            if f is not None:
                f.offset = call.ret
            return None
        if n in ("read", "readv"):
            f = self._fd(a[0])
            if f is not None:
                f.offset += call.ret
            return None
        if n in ("dup", "dup2", "dup3") or (n == "fcntl" and a[1].startswith("F_DUPFD")):
            f = self._fd(a[0])
            if f is not None:
                self.fds[call.ret] = f
            return None
        if n == "close":
            num, _ = fd_arg(a[0])
            f = self.fds.pop(num, None)
            if f is None:
                return None
            if f.inode is not None and self._is_output_inode(f.inode):
                return "close of output bag"
            if f.inode is not None and f.inode.number in self.initial_names.values():
                return "close of input bag"
            return "close of directory" if f.directory is not None else "close"
        if n in ("ftruncate", "truncate"):
            if n == "ftruncate":
                f = self._fd(a[0])
                ino = f.inode if f is not None else None
            else:
                rel = self._resolve(None, a[0])
                ino = self.inodes.get(self.names.get(rel)) if rel else None
            if ino is None:
                return None
            size = int(a[1])
            ino.data.append(("t", size))
            self._log_size(ino, size)
            return "truncate"
        if n in ("rename", "renameat", "renameat2"):
            if n == "rename":
                old, new, flags = self._resolve(None, a[0]), self._resolve(None, a[1]), ""
            else:
                old, new = self._resolve(a[0], a[1]), self._resolve(a[2], a[3])
                flags = a[4] if len(a) > 4 else ""
            if old is None and new is None:
                return None
            if old is None or new is None:
                raise ValueError("a rename into or out of the work directory: %r" % call)
            exchange = "RENAME_EXCHANGE" in flags
            rename_in(self.names, old, new, exchange)
            self.meta.append(("rename", old, new, exchange))
            if os.path.basename(new).startswith(".") and not os.path.basename(old).startswith("."):
                return "rename aside"
            return "rename"
        if n in ("unlink", "unlinkat", "rmdir"):
            rel = self._resolve(None, a[0]) if n != "unlinkat" else self._resolve(a[0], a[1])
            if rel is None:
                return None
            self.names.pop(rel, None)
            removed_dir = n == "rmdir" or (n == "unlinkat" and "AT_REMOVEDIR" in a[2])
            self.meta.append(("rmdir" if removed_dir else "unlink", rel))
            return "unlink"
        if n in ("link", "linkat"):
            if n == "link":
                new = self._resolve(None, a[1])
                ino = self.names.get(self._resolve(None, a[0]))
            else:
                new = self._resolve(a[2], a[3])
                if "AT_EMPTY_PATH" in a[4]:
                    f = self._fd(a[0])
                    ino = f.inode.number if f is not None and f.inode else None
                else:
                    src = string_arg(a[1]).decode("utf-8", "surrogateescape")
                    proc = src.startswith("/proc/self/fd/")
                    ino = (self.fds[int(src.rsplit("/", 1)[1])].inode.number if proc
                           else self.names.get(self._resolve(a[0], a[1])))
            if new is None:
                return None
            if not isinstance(ino, int):
                raise ValueError("a link to a file outside the work directory: %r" % call)
            self.names[new] = ino
            self.meta.append(("link", ino, new))
            return "link"
        if n in ("symlink", "symlinkat"):
            target = string_arg(a[0]).decode("utf-8", "surrogateescape")
            new = self._resolve(None, a[1]) if n == "symlink" else self._resolve(a[1], a[2])
            if new is None:
                return None
            self.names[new] = ("symlink", target)
            self.meta.append(("symlink", target, new))
            return "symlink"
        if n in ("mkdir", "mkdirat"):
            new = self._resolve(None, a[0]) if n == "mkdir" else self._resolve(a[0], a[1])
            if new is None:
                return None
            self.names[new] = "dir"
            self.meta.append(("mkdir", new))
            return "mkdir"
        if n in ("fsync", "fdatasync"):
            f = self._fd(a[0])
            if f is None:
                return None
            before = self.meta_synced
            self._commit()
            if f.inode is not None:
                self.data_synced[f.inode.number] = len(f.inode.data)
                return "flush of output bag" if self._is_output_inode(f.inode) else "flush"
            erased = any(op[0] in ("rename", "unlink") for op in self.meta[before:])
            return "dir fsync after erase" if erased else "directory fsync"
        if n == "sync_file_range":
            f = self._fd(a[0])
            return "sync_file_range" if f is not None else None
        if n == "sync" or (n == "syncfs" and self._fd(a[0]) is not None):
            self._sync_all()
            return "sync"
        return None

    def _open(self, rel, flags, fd):
        if rel is None:
            return None
        if "O_DIRECTORY" in flags or self.names.get(rel) == "dir" or rel == ".":
            self.fds[fd] = OpenFile(None, directory=rel)
            return None
        kind = None
        if O_TMPFILE in flags:
            ino = self._new_inode()
            kind = "create"
        elif rel not in self.names:
            if O_CREAT not in flags:
                raise ValueError("opened a name the model does not know: %s" % rel)
            ino = self._new_inode()
            self.names[rel] = ino.number
            self.meta.append(("create", rel, ino.number))
            kind = "create output bag" if self.is_output(rel) else "create"
        else:
            target = self.names[rel]
            if not isinstance(target, int):
                self.fds[fd] = OpenFile(None)
                return None
            ino = self.inodes[target]
            if O_TRUNC in flags and ino.size > 0:
                ino.data.append(("t", 0))
                self._log_size(ino, 0)
                kind = "truncate"
        self.fds[fd] = OpenFile(ino, append="O_APPEND" in flags)
        return kind

    def _is_output_inode(self, ino):
        return any(v == ino.number and self.is_output(k) for k, v in self.names.items())

    # The states.

    def states(self, point, model, randoms, rng):
        """The states a crash at `point` can leave under `model`: the two
        extremes (nothing beyond the last syncs; everything up to the call),
        for the weak model also every size durable over the synced data,
        and `randoms` seeded random choices."""
        lo_data = {n: point.data_synced[n] for n in point.data_len}
        hi_data = dict(point.data_len)
        out = [State("synced only", point.meta_synced, lo_data),
               State("everything", point.meta_len, hi_data)]
        if model == "weak":
            out.append(State("sizes before data", point.meta_len, lo_data, "zeros"))
            out.append(State("sizes before data", point.meta_len, lo_data, "garbage",
                             rng.randrange(1 << 30)))
            out[0].fill = "zeros"
        for _ in range(randoms):
            meta = rng.randint(point.meta_synced, point.meta_len)
            data = {n: rng.randint(lo_data[n], hi_data[n]) for n in hi_data}
            fill = None
            if model == "weak":
                fill = "garbage" if rng.random() < 0.3 else "zeros"
            out.append(State("random", meta, data, fill, rng.randrange(1 << 30)))
        return out

    def build(self, state, model):
        """The names of the directory in `state` under `model`: a dict of
        relative path -> ("file", inode number, bytes) (names of one inode
        share it), "dir", or ("symlink", target)."""
        names = dict(self.initial_names)
        sizes = {n: len(self.inodes[n].base) for n in self.initial_names.values()}
        for op in self.meta[:state.meta]:
            kind = op[0]
            if kind == "create":
                names[op[1]] = op[2]
                sizes[op[2]] = 0
            elif kind == "size":
                sizes[op[1]] = op[2]
            elif kind == "rename":
                rename_in(names, op[1], op[2], op[3])
            elif kind in ("unlink", "rmdir"):
                names.pop(op[1], None)
            elif kind == "link":
                names[op[2]] = op[1]
                sizes.setdefault(op[1], 0)
            elif kind == "symlink":
                names[op[2]] = ("symlink", op[1])
            elif kind == "mkdir":
                names[op[1]] = "dir"
        rng = random.Random(state.seed)
        contents = {}
        out = {}
        for name, target in names.items():
            if not isinstance(target, int):
                out[name] = target
                continue
            if target not in contents:
                ino = self.inodes[target]
                data = ino.contents(state.data.get(target, 0))
                size = sizes.get(target, 0)
                if len(data) >= size:
                    data = data[:size]
                elif model == "journaled":
                    pass  # the size never exposes data that is not there
                elif state.fill == "garbage":
                    # Stale bytes of some other file: never zero, so that
                    # they are told apart from the zeros of a hole.
                    data += bytes(b or 0xA5 for b in rng.randbytes(size - len(data)))
                else:
                    data += b"\0" * (size - len(data))
                contents[target] = data
            out[name] = ("file", target, contents[target])
        return out


def field(struct_text, name):
    """The text of the field `name` of a structure as strace prints it
    ("{a=1, b=X|Y, ...}"), up to the next top-level comma."""
    m = re.search(r"[{ ]%s=" % re.escape(name), struct_text)
    if m is None:
        raise ValueError("no %s in %r" % (name, struct_text[:200]))
    start, depth = m.end(), 0
    for i in range(start, len(struct_text)):
        ch = struct_text[i]
        if ch in "{[(":
            depth += 1
        elif ch in "}])":
            if depth == 0:
                return struct_text[start:i].strip()
            depth -= 1
        elif ch == "," and depth == 0:
            return struct_text[start:i].strip()
    return struct_text[start:].strip()


def rename_in(names, old, new, exchange):
    """Renames `old` to `new` in the name table `names` (a directory with
    the names inside it); swaps them for RENAME_EXCHANGE."""
    if exchange:
        names[old], names[new] = names[new], names[old]
        return
    moved = names.pop(old)
    names[new] = moved
    if moved == "dir":
        prefix = old + os.sep
        for name in [x for x in names if x.startswith(prefix)]:
            names[new + os.sep + name[len(prefix):]] = names.pop(name)

