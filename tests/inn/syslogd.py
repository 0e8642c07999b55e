#!/usr/bin/python3
"""A syslog listener for the round trip: binds the socket at the path given
(/dev/log inside the test's own mount namespace) and appends every message it
receives to a file, one line each, flushed at once. INN's programs (rnews,
innd, batcher) report rejected articles and broken batches only through
syslog, so this is where their complaints are caught."""
import os
import signal
import socket
import sys

path, log = sys.argv[1], sys.argv[2]
if os.path.exists(path):
    os.unlink(path)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(path)
os.chmod(path, 0o666)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with open(log, "ab", buffering=0) as out:
    # Ready once the socket exists; the caller waits for this line.
    out.write(b"<46>syslogd: listening\n")
    while True:
        data = sock.recv(65536)
        out.write(data.rstrip(b"\0\n").replace(b"\n", b" ") + b"\n")
