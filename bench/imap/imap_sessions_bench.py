"""IMAP sessions of the real binary: resident memory per idle logged-in
session (plain and implicit TLS) and logins per second with 16 clients.
Prints its figures; asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_sessions_bench.py
(IMAP_BENCH_SESSIONS=N changes the 1000 sessions.)"""
import os
import pathlib
import resource
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "system"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_imap_session import Imap, imap, mail, start  # noqa: F401  (fixtures)

SESSIONS = int(os.environ.get("IMAP_BENCH_SESSIONS", "1000"))
CLIENTS = 16
LOGINS_EACH = 50


def rss_kib(pid):
    # The server runs under unshare: measure the last process of the chain.
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    if children:
        return rss_kib(int(children[-1]))
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def log_in(port, tls):
    c = Imap.__new__(Imap)
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    c.sock = tls_context().wrap_socket(sock) if tls else sock
    c.file = c.sock.makefile("rb")
    c.line()
    assert c.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
    return c


def test_memory_per_session_and_logins_per_second(imap):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    s, port, tls_port = imap(IMAPMaxClients=10 * SESSIONS)
    pid = s.vorn.proc.pid
    for name, p, tls in (("plain", port, False), ("TLS", tls_port, True)):
        log_in(p, tls).ask("a LOGOUT")  # warm the allocator and caches
        before = rss_kib(pid)
        clients = [log_in(p, tls) for _ in range(SESSIONS)]
        time.sleep(1)
        grown = rss_kib(pid) - before
        print(f"\n{name}: {SESSIONS} logged-in idle sessions, RSS +{grown} KiB, "
              f"{grown / SESSIONS:.1f} KiB each")
        for c in clients:
            c.sock.close()
        time.sleep(2)

    def worker():
        for _ in range(LOGINS_EACH):
            log_in(port, False).ask("a LOGOUT")
    threads = [threading.Thread(target=worker) for _ in range(CLIENTS)]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - began
    print(f"logins: {CLIENTS * LOGINS_EACH} by {CLIENTS} clients in {took:.2f} s, "
          f"{CLIENTS * LOGINS_EACH / took:.0f} per second")
