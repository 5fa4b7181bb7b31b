"""Sessions per second of the SMTP server (connect, EHLO, QUIT) with 32
concurrent clients, and the memory an idle session holds, plain and TLS.

Usage: VORN_BIN=build/src/main/vorn /usr/bin/python3 bench/smtp_server/smtp_sessions.py
"""
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "system"))
from conftest import Vorn, free_port, write_defaults  # noqa: E402
from settings_kit import set_setting, setting  # noqa: E402
from test_listeners import accepts  # noqa: E402

CLIENTS = 32
SECONDS = 5
IDLE = 400
QUEUE = "sqliteFilesSmtpQueue"


def prepare(tmp):
    home, data = tmp / "home", tmp / "data"
    home.mkdir()
    data.mkdir()
    write_defaults(home, data)
    set_setting(data, "SMTPListenIP", "127.0.0.1")
    for key in ("SMTPListenPort", "SMTPSListenPort", "IMAPListenPort", "IMAPSListenPort"):
        set_setting(data, key, free_port())
    set_setting(data, "SmtpQueue", QUEUE)
    set_setting(data, f"plugins|3|{QUEUE}|SMTPQueueDir", str(tmp / "queue"))
    set_setting(data, "SMTPMaxClients", 5000)
    cert, key = tmp / "cert.pem", tmp / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=bench", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    set_setting(data, "SslCert", str(cert))
    set_setting(data, "SslKey", str(key))
    return home, data


def session(port):
    with socket.create_connection(("127.0.0.1", port)) as s:
        f = s.makefile("rb")
        f.readline()
        s.sendall(b"EHLO bench.test\r\n")
        while f.readline()[3:4] == b"-":
            pass
        s.sendall(b"QUIT\r\n")
        f.readline()


def sessions_per_second(port):
    count = [0] * CLIENTS
    stop = time.monotonic() + SECONDS

    def run(i):
        while time.monotonic() < stop:
            session(port)
            count[i] += 1

    threads = [threading.Thread(target=run, args=(i,)) for i in range(CLIENTS)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(count) / (time.monotonic() - start)


def rss_kib(pid):
    # The server process itself (behind unshare and sh when the journal is hidden).
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def server_pid(v):
    pids = subprocess.run(["pgrep", "-P", str(v.proc.pid)], capture_output=True,
                          text=True).stdout.split()
    pid = v.proc.pid
    while pids:
        pid = int(pids[0])
        pids = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                              text=True).stdout.split()
    return pid


def idle_memory(pid, port, tls):
    ctx = ssl._create_unverified_context()
    held = []
    for _ in range(20):  # warm up allocator pools
        session(port) if not tls else None
    time.sleep(0.5)
    before = rss_kib(pid)
    for _ in range(IDLE):
        s = socket.create_connection(("127.0.0.1", port))
        if tls:
            s = ctx.wrap_socket(s, server_hostname="bench")
        f = s.makefile("rb")
        f.readline()
        s.sendall(b"EHLO bench.test\r\n")
        while f.readline()[3:4] == b"-":
            pass
        held.append((s, f))
    time.sleep(0.5)
    after = rss_kib(pid)
    for s, f in held:
        f.close()
        s.close()
    return (after - before) / IDLE


def main():
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        home, data = prepare(tmp)
        v = Vorn(home)
        try:
            port, tls_port = setting(data, "SMTPListenPort"), setting(data, "SMTPSListenPort")
            assert accepts(port) and accepts(tls_port)
            pid = server_pid(v)
            print(f"cores: {os.cpu_count()}")
            print(f"sessions/s (connect, EHLO, QUIT), {CLIENTS} clients: "
                  f"{sessions_per_second(port):.0f}")
            print(f"idle session, plain: {idle_memory(pid, port, False):.1f} KiB")
            time.sleep(1)
            print(f"idle session, TLS:   {idle_memory(pid, tls_port, True):.1f} KiB")
        finally:
            v.stop()


if __name__ == "__main__":
    main()
