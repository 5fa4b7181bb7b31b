#!/usr/bin/python3
"""Messages accepted per second by the SMTP server into the durable queue:
starts the real vorn binary with the SQLite-and-files queue in a network of
its own (so the queue's delivery reaches nothing), sends 4 KB messages from
1, 8 and 32 concurrent sessions of 127.0.0.1 (a trusted host: the sender
policy asks nothing) for a few seconds each, and prints the rate beside the
fsync rate of the queue's disk measured in the same run. Then 20 clients
send one 10 MB message each at once, and the peak growth of the server's
resident memory is printed.

Usage: [VORN_BIN=path] smtp_accept.py [SECONDS]  (default: build/src/main/vorn, 5)"""
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "system"))

MESSAGE = (b"Subject: bench\r\nFrom: a@remote.test\r\nTo: b@remote.test\r\n\r\n"
           + (b"y" * 78 + b"\r\n") * 50)[:4096 - 5] + b"\r\n.\r\n"


def fsync_rate(directory, seconds=2.0):
    path = os.path.join(directory, "fsync-probe")
    fd = os.open(path, os.O_CREAT | os.O_WRONLY, 0o600)
    n, start = 0, time.monotonic()
    while time.monotonic() - start < seconds:
        os.write(fd, b"x" * 4096)
        os.fsync(fd)
        n += 1
    os.close(fd)
    os.unlink(path)
    return n / (time.monotonic() - start)


def session(port, stop, counts, index):
    sock = socket.create_connection(("127.0.0.1", port))
    f = sock.makefile("rb")

    def reply():
        while True:
            line = f.readline()
            if len(line) < 4 or line[3:4] != b"-":
                return line

    reply()
    sock.sendall(b"EHLO bench.test\r\n")
    reply()
    while not stop.is_set():
        sock.sendall(b"MAIL FROM:<a@remote.test>\r\nRCPT TO:<b@remote.test>\r\nDATA\r\n")
        for want in (b"250", b"250", b"354"):
            got = reply()
            assert got.startswith(want), got
        sock.sendall(MESSAGE)
        got = reply()
        assert got.startswith(b"250 Mail queued"), got
        counts[index] += 1
    sock.sendall(b"QUIT\r\n")
    sock.close()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def big_messages(port, pid, sessions, megabytes):
    """Peak resident memory growth while `sessions` clients each send one
    message of `megabytes` at once."""
    line = b"z" * 998 + b"\r\n"
    body = b"Subject: big\r\n\r\n" + line * (megabytes * 1024 - 1)

    def send():
        sock = socket.create_connection(("127.0.0.1", port))
        f = sock.makefile("rb")
        f.readline()
        sock.sendall(b"HELO bench.test\r\nMAIL FROM:<a@remote.test>\r\n"
                     b"RCPT TO:<b@remote.test>\r\nDATA\r\n")
        for _ in range(4):
            f.readline()
        sock.sendall(body + b".\r\n")
        assert f.readline().startswith(b"250 Mail queued")
        sock.close()

    base = peak = rss_kb(pid)
    threads = [threading.Thread(target=send) for _ in range(sessions)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_kb(pid))
        time.sleep(0.02)
    return (peak - base) / 1024


def rate(port, sessions, seconds):
    stop = threading.Event()
    counts = [0] * sessions
    threads = [threading.Thread(target=session, args=(port, stop, counts, i))
               for i in range(sessions)]
    start = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.monotonic() - start)


def main():
    from conftest import Vorn, free_port, set_setting, write_defaults
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as tmp:
        home, data, queue = (pathlib.Path(tmp) / n for n in ("home", "data", "queue"))
        home.mkdir()
        data.mkdir()
        write_defaults(home, data)
        port = free_port()
        for key, value in (("SMTPListenIP", "127.0.0.1"), ("SMTPListenPort", port),
                           ("SMTPSListenPort", free_port()), ("IMAPListenIP", "127.0.0.1"),
                           ("IMAPListenPort", free_port()), ("IMAPSListenPort", free_port()),
                           ("SmtpQueue", "sqliteFilesSmtpQueue"),
                           ("plugins|3|sqliteFilesSmtpQueue|SMTPQueueDir", str(queue)),
                           ("ServerName", "mx.bench.test"), ("MaxClients", 1000)):
            set_setting(data, key, value)
        v = Vorn(home)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    assert time.monotonic() < deadline, v.lines
                    time.sleep(0.05)
            print(f"cores: {os.cpu_count()}")
            print(f"fsync/s of the queue's disk: {fsync_rate(str(queue)):.0f}")
            for sessions in (1, 8, 32):
                print(f"{sessions:2d} sessions: {rate(port, sessions, seconds):.0f} messages/s")
            print(f"fsync/s of the queue's disk: {fsync_rate(str(queue)):.0f}")
            sessions, mb = 20, 10
            grow = big_messages(port, v.proc.pid, sessions, mb)
            print(f"{sessions} concurrent {mb} MB messages: resident memory grew by "
                  f"{grow:.0f} MB at most ({sessions * mb} MB of message text)")
        finally:
            v.stop()


if __name__ == "__main__":
    if os.environ.get("VORN_BENCH_INSIDE"):
        main()
    else:
        # A network of its own with only loopback up.
        os.execvp("unshare", ["unshare", "-n", "sh", "-c",
                              "ip link set lo up && VORN_BENCH_INSIDE=1 exec "
                              + " ".join([sys.executable] + sys.argv)])
