"""Runs a program under strace and reads back the calls that change files.

strace writes every string in hex (-xx), paths of descriptors included
(-yy), and the whole data of each write (-s). Calls that one thread begins
and another thread's line interrupts ("<unfinished ...>" / "<... resumed>")
are joined, and each call takes its place in the trace where it returned:
that is the moment its effect (a flush made durable, say) is certain.
"""
import re
import subprocess

# The calls that change files or make them durable, those that move a
# descriptor's offset (the writes land where the offset says) or copy a
# descriptor, those that make a thread or a process (whose descriptor
# table is then shared or copied), and those that tell a file's identity
# (which the program writes into its settle record).
TRACED = [
    "open", "openat", "creat", "write", "pwrite64", "writev", "pwritev", "pwritev2",
    "ftruncate", "truncate", "rename", "renameat", "renameat2", "unlink", "unlinkat",
    "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat", "rmdir",
    "fsync", "fdatasync", "sync_file_range", "syncfs", "sync", "close",
    "lseek", "read", "readv", "dup", "dup2", "dup3", "fcntl",
    "clone", "clone3", "fork", "vfork", "statx", "newfstatat", "fstat",
]

LINE = re.compile(r"^(\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(<[^>]*>)?(.*)$", re.S)
UNFINISHED = " <unfinished ...>"
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$", re.S)
HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")


class Call:
    """One call that returned: its name, its raw arguments and its result."""

    def __init__(self, tid, name, args, ret, ret_path):
        self.tid = tid
        self.name = name
        self.args = args  # raw argument texts, split at the top-level commas
        self.ret = ret  # the result, None for "?"
        self.ret_path = ret_path  # the path strace gives for a returned descriptor

    def __repr__(self):
        return "%s(%s) = %s" % (self.name, ", ".join(a[:60] for a in self.args), self.ret)


def unhex(text):
    """The bytes of strace's hex form ("\\x41\\x42")."""
    return bytes.fromhex(text.replace("\\x", ""))


def decode_path(text):
    """A path as strace shows it in hex, as a str (bytes kept by surrogates)."""
    return HEX.sub(lambda m: unhex(m.group(0)).decode("utf-8", "surrogateescape"), text)


def split_args(text):
    """The top-level arguments of a call. Strings are all hex, so no comma or
    bracket hides in them."""
    args, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "[{(<":
            depth += 1
        elif ch in "]})>":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    last = text[start:].strip()
    if last:
        args.append(last)
    return args


def string_arg(text):
    """The bytes of a quoted string argument; a string that strace cut short
    would make the model wrong, so it is an error."""
    m = re.match(r'^"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?$', text)
    if not m:
        raise ValueError("not a string argument: %r" % text[:80])
    if m.group(2):
        raise ValueError("strace cut a string short: raise its -s")
    return unhex(m.group(1))


def fd_arg(text):
    """(descriptor number, its path or None) of "3</path>" or
    "AT_FDCWD</path>"; the number is "AT_FDCWD" for the latter."""
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?", text)
    if not m:
        raise ValueError("not a descriptor: %r" % text[:80])
    num = m.group(1) if m.group(1) == "AT_FDCWD" else int(m.group(1))
    return num, decode_path(m.group(2)) if m.group(2) is not None else None


def iov_arg(text):
    """The bytes of an iovec array, one after another."""
    return b"".join(unhex(s) for s in re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"', text))


def parse(lines):
    """The calls of a trace, in the order in which they returned."""
    pending = {}
    calls = []
    for raw in lines:
        raw = raw.rstrip("\n")
        m = LINE.match(raw)
        if not m:
            continue
        tid, rest = int(m.group(1)), m.group(2)
        if rest.startswith("+++") or rest.startswith("---"):
            continue
        if rest.endswith(UNFINISHED):
            pending[tid] = rest[: -len(UNFINISHED)]
            continue
        r = RESUMED.match(rest)
        if r:
            rest = pending.pop(tid) + r.group(2)
        c = CALL.match(rest)
        if not c:
            raise ValueError("unreadable trace line: %r" % raw[:200])
        name, args, ret, ret_path = c.group(1), c.group(2), c.group(3), c.group(4)
        calls.append(
            Call(tid, name, split_args(args), None if ret == "?" else int(ret),
                 decode_path(ret_path[1:-1]) if ret_path else None))
    return calls


def run_traced(argv, cwd, env, trace_file, timeout=300):
    """Runs `argv` in `cwd` under strace (its output in `trace_file`),
    without a terminal; gives (exit code, stdout+stderr, calls)."""
    cmd = ["strace", "-f", "-qq", "-xx", "-s", "70000", "-e", "abbrev=none", "-yy",
           "-e", "trace=" + ",".join(TRACED), "-o", str(trace_file), "--"] + argv
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    with open(trace_file, encoding="ascii", errors="replace") as f:
        calls = parse(f)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), calls
