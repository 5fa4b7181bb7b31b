#!/usr/bin/python3
"""One address against the rest: starts vorn over a prepared settings
database; one address (127.0.0.2) holds COUNT connections to the console
and opens a new one for each that the server closes, while another
(127.0.0.1) loads the sign-in page twice a second for DURATION seconds,
each time on a new connection. Prints how many of those requests were
answered and the CPU the server spent meanwhile.

Usage: flood.py BUILD_DIR [COUNT] [DURATION]"""
import os
import pathlib
import shutil
import sys
import tempfile
import time

import requests

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from throughput import children, start_signed_in  # noqa: E402
from flood_kit import ConnectionFlood, cpu_seconds  # noqa: E402


def server_cpu(pid):
    return sum(cpu_seconds(p) for p in [pid] + children(pid))


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1100
    duration = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    tmp = tempfile.mkdtemp(prefix="vorn-flood-bench-")
    try:
        server, port, admin = start_signed_in(build, tmp)
        base = admin.base
        with ConnectionFlood(port, "127.0.0.2", count, limit=duration + 60) as flood:
            while flood.opened < count:
                time.sleep(0.1)
            time.sleep(2)
            cpu, start, opened = server_cpu(server.proc.pid), time.monotonic(), flood.opened
            answered = 0
            rounds = 2 * duration
            for i in range(rounds):
                try:
                    r = requests.get(base + "/login", headers={"Connection": "close"},
                                     timeout=5)
                    answered += r.status_code == 200
                except requests.RequestException:
                    pass
                time.sleep(max(0.0, start + (i + 1) / 2 - time.monotonic()))
            spent = time.monotonic() - start
            busy = server_cpu(server.proc.pid) - cpu
            opened = flood.opened - opened
        print(f"{count} connections from one address, {duration} s: "
              f"{answered}/{rounds} sign-in pages answered to another; "
              f"server CPU {busy:.1f} s = {busy / spent:.2f} cores; "
              f"{opened / spent:.0f} connections opened a second")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
