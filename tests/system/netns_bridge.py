"""A vorn in a network namespace of its own, reached from the test's side
through a loopback port: its listeners, default ports included, touch
nothing outside."""
import ctypes
import os
import queue
import socket
import threading

import conftest
import waits

CLONE_NEWNET = 0x40000000


def run_isolated(run_vorn, home, tmp_path):
    """Starts vorn with `unshare -n`, its loopback up before it runs."""
    script = tmp_path / "vorn-lo-up"
    script.write_text(f"#!/bin/sh\nip link set lo up || exit 1\nexec {conftest.VORN_BIN}\n")
    script.chmod(0o755)
    real, conftest.VORN_BIN = conftest.VORN_BIN, str(script)
    try:
        return run_vorn(home, isolated_net=True)
    finally:
        conftest.VORN_BIN = real


class Bridge:
    """Connections into the namespace of process `pid`; `forward(port)`
    answers a local port whose connections reach `port` inside."""

    def __init__(self, pid, timeout=None):
        own = os.readlink("/proc/self/ns/net")
        waits.until(lambda: os.readlink(f"/proc/{pid}/ns/net") != own,
                    "no namespace of its own", timeout=timeout, interval=0.02)
        self.pid = pid
        self._requests = queue.Queue()
        threading.Thread(target=self._inside, daemon=True).start()

    def _inside(self):
        # A network namespace is a property of the thread: sockets made by
        # this thread belong to the namespace.
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open(f"/proc/{self.pid}/ns/net", os.O_RDONLY)
        ok = libc.setns(fd, CLONE_NEWNET) == 0
        err = OSError(ctypes.get_errno(), "setns")
        while True:
            port, reply = self._requests.get()
            if not ok:
                reply.put(err)
                continue
            try:
                reply.put(socket.create_connection(("127.0.0.1", port), timeout=2))
            except OSError as e:
                reply.put(e)

    def connect(self, port):
        reply = queue.Queue()
        self._requests.put((port, reply))
        result = reply.get()
        if isinstance(result, Exception):
            raise result
        result.settimeout(None)
        return result

    def await_port(self, port, timeout=None, vorn=None):
        def answers():
            try:
                self.connect(port).close()
                return True
            except OSError:
                return False
        waits.until(answers, f"port {port} never answered inside", vorn, timeout)

    def forward(self, port):
        listener = socket.create_server(("127.0.0.1", 0))
        threading.Thread(target=self._accept, args=(listener, port), daemon=True).start()
        return listener.getsockname()[1]

    def _accept(self, listener, port):
        while True:
            outside, _ = listener.accept()
            try:
                inside = self.connect(port)
            except OSError:
                outside.close()
                continue
            for a, b in ((outside, inside), (inside, outside)):
                threading.Thread(target=_pump, args=(a, b), daemon=True).start()


def _pump(src, dst):
    try:
        while data := src.recv(65536):
            dst.sendall(data)
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass
