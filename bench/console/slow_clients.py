#!/usr/bin/python3
"""Answer times beside slow clients: starts vorn over a prepared settings
database, opens SLOW connections that send their heads a byte a second,
and times ROUNDS sign-in page requests of another client (each on a new
connection) meanwhile. Prints the median and the longest answer time; a
request not answered within 5 s counts as 5 s.

Usage: slow_clients.py BUILD_DIR [SLOW] [ROUNDS]"""
import pathlib
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

import requests

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from throughput import start_signed_in  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    tmp = tempfile.mkdtemp(prefix="vorn-slow-bench-")
    try:
        server, port, admin = start_signed_in(build, tmp)
        slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        stop = threading.Event()

        def trickle():
            for s in slow:
                s.sendall(b"GET /login HTTP/1.1\r\nHost: x\r\n")
            while not stop.wait(1):
                for s in slow:
                    try:
                        s.send(b"X")
                    except OSError:
                        pass
        sender = threading.Thread(target=trickle)
        sender.start()
        time.sleep(2)
        times = []
        for _ in range(rounds):
            start = time.monotonic()
            try:
                requests.get(admin.base + "/login", timeout=5)
                times.append(time.monotonic() - start)
            except requests.RequestException:
                times.append(5.0)
            time.sleep(0.1)
        stop.set()
        sender.join()
        for s in slow:
            s.close()
        print(f"{count} slow clients, {rounds} requests: median "
              f"{statistics.median(times) * 1000:.1f} ms, longest {max(times) * 1000:.1f} ms")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
