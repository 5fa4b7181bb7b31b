#!/usr/bin/python3
"""Memory of idle connections: starts bench/idle/idle_server, opens N
connections to it (plain, then implicit TLS with the handshake done), waits
until every session waits in its line reader, and prints the growth of the
server's resident memory per connection. Raises the descriptor limit of
both processes as far as the hard limit allows.

Usage: idle_connections.py BUILD_DIR [N]"""
import os
import resource
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(binary, n, tls_files):
    port = free_port()
    args = [binary, str(port)] + list(tls_files or [])
    server = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert server.stdout.readline().strip() == b"ready"
    pid = server.pid
    context = None
    if tls_files:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    # A few connections first, so that what is made once per process
    # (thread arenas, TLS tables) is in the baseline.
    warm = [socket.create_connection(("127.0.0.1", port)) for _ in range(16)]
    if context:
        warm = [context.wrap_socket(s) for s in warm]
    time.sleep(0.5)
    base_threads = status(pid, "Threads")
    base_rss = status(pid, "VmRSS")
    clients = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        clients.append(context.wrap_socket(s) if context else s)
    deadline = time.monotonic() + 120
    while status(pid, "Threads") < base_threads + n and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(1)
    threads = status(pid, "Threads") - base_threads
    rss = status(pid, "VmRSS") - base_rss
    for c in clients + warm:
        c.close()
    server.stdin.close()
    server.wait(timeout=60)
    return threads, rss


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    binary = os.path.join(build, "bench", "idle", "idle_server")
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-days", "1", "-subj", "/CN=idle", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        for name, files in (("plain", None), ("tls", (cert, key))):
            threads, rss_kib = measure(binary, n, files)
            print(f"{name}: {n} connections, {threads} session threads, "
                  f"RSS +{rss_kib} KiB, {rss_kib / n:.1f} KiB per connection")


if __name__ == "__main__":
    main()
