"""IMAP sessions of the real binary: resident memory per idle session
(plain and implicit TLS) at three stages, connected before login, logged in,
and with INBOX (a few messages) selected, each read after the sessions were
quiet past the index idle limit, and logins per second with 16 clients.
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
from test_imap_folders import drop  # noqa: E402
from test_imap_session import Imap, imap, mail, start  # noqa: F401  (fixtures)

SESSIONS = int(os.environ.get("IMAP_BENCH_SESSIONS", "1000"))
CLIENTS = 16
LOGINS_EACH = 50
MESSAGES = 5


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


def connect(port, tls):
    c = Imap.__new__(Imap)
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    c.sock = tls_context().wrap_socket(sock) if tls else sock
    c.file = c.sock.makefile("rb")
    c.line()
    return c


def log_in(c):
    assert c.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
    return c


def select(c):
    assert c.ask("a SELECT INBOX")[-1] == "a OK [READ-WRITE] Select completed"


# A session quiet this long closes its folders' indexes (the server's
# kIndexIdleLimit) and ends the thread that ran its commands; RSS is read
# once the allocator has given the freed pages back (it keeps them a
# second, main/allocator.cc).
INDEX_IDLE_LIMIT = 2
SETTLE = 2


def settled_rss(pid):
    time.sleep(INDEX_IDLE_LIMIT + SETTLE)
    return rss_kib(pid)


def sessions_memory(imap, name, tls):
    """Starts a server of its own, so that no memory freed by an earlier
    stage hides a later one's growth."""
    # Connecting a thousand TLS sessions one by one on a busy machine can
    # take longer than the 60 s a client has to log in.
    s, port, tls_port = imap(IMAPMaxClients=10 * SESSIONS,
                             env={"VORN_TEST_IMAP_LOGIN_LIMIT_MS": "3600000"})
    pid = s.vorn.proc.pid
    p = tls_port if tls else port
    # Warm the allocator and the caches.
    c = log_in(connect(p, tls))
    select(c)
    c.ask("a LOGOUT")
    before = settled_rss(pid)
    clients = [connect(p, tls) for _ in range(SESSIONS)]
    stages = [("before login", settled_rss(pid))]
    for c in clients:
        log_in(c)
    stages.append(("logged in", settled_rss(pid)))
    for c in clients:
        select(c)
    stages.append(("INBOX selected", settled_rss(pid)))
    print(f"\n{name}: {SESSIONS} idle sessions, RSS growth "
          f"(INBOX of {MESSAGES} messages), read {INDEX_IDLE_LIMIT + SETTLE} s "
          f"after the last command, past the {INDEX_IDLE_LIMIT} s index "
          "idle limit")
    for stage, rss in stages:
        grown = rss - before
        print(f"  {stage:15} +{grown} KiB, {grown / SESSIONS:.1f} KiB each")
    for c in clients:
        c.sock.close()
    s.vorn.stop()


def test_memory_per_session_and_logins_per_second(imap, configured):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    drop(configured, MESSAGES)
    sessions_memory(imap, "plain", False)
    sessions_memory(imap, "TLS", True)

    _, port, _ = imap()

    def worker():
        for _ in range(LOGINS_EACH):
            log_in(connect(port, False)).ask("a LOGOUT")
    threads = [threading.Thread(target=worker) for _ in range(CLIENTS)]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - began
    print(f"logins: {CLIENTS * LOGINS_EACH} by {CLIENTS} clients in {took:.2f} s, "
          f"{CLIENTS * LOGINS_EACH / took:.0f} per second")
