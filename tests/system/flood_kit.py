"""A client address that holds many connections to a server and opens a
new one for each that the server closes, in a thread of its own, for the
console's connection tests and benchmarks."""
import errno
import os
import resource
import selectors
import socket
import threading
import time


def allow_descriptors(count):
    """Raises this process's descriptor limit to at least `count` (as far
    as the hard limit goes)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count if hard == resource.RLIM_INFINITY else min(count, hard)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class ConnectionFlood:
    """`count` connections from `source` to 127.0.0.1:`port`, each opened
    again as soon as the server ends it, until stop() or `limit` seconds."""

    def __init__(self, port, source, count, limit=300):
        self.port, self.source, self.count, self.limit = port, source, count, limit
        self.opened = 0
        self._sel = selectors.DefaultSelector()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        allow_descriptors(self.count + 256)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((self.source, 0))
        err = s.connect_ex(("127.0.0.1", self.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return False
        self._sel.register(s, selectors.EVENT_READ)
        self.opened += 1
        return True

    def _run(self):
        end = time.monotonic() + self.limit
        held = 0
        while not self._stop.is_set() and time.monotonic() < end:
            while held < self.count and self._open():
                held += 1
            for key, _ in self._sel.select(timeout=0.1):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    # Ended by the server: back at once.
                    self._sel.unregister(s)
                    s.close()
                    held -= 1
        for key in list(self._sel.get_map().values()):
            key.fileobj.close()
        self._sel.close()


def cpu_seconds(pid):
    """The user and system time `pid` has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
