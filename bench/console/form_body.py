#!/usr/bin/python3
"""What a large signed-in form costs: starts vorn over a prepared settings
database and posts a url-encoded form of SIZE bytes in chunks to
/user_ctl as a mailbox user, one post and then eight at once. Prints the
server's resident memory before and its peak during each round, and the
peak's growth over the body as a ratio.

Usage: form_body.py BUILD_DIR [SIZE]"""
import pathlib
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import requests

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from throughput import children, start_signed_in  # noqa: E402
from console_kit import DOMAIN, USERS, Console  # noqa: E402

PIECE = 1 << 16


def memory_kib(pid, field):
    total = 0
    for p in [pid] + children(pid):
        with open(f"/proc/{p}/status") as f:
            total += next(int(l.split()[1]) for l in f if l.startswith(field + ":"))
    return total


def reset_peak(pid):
    """Starts the peak of resident memory anew from the present."""
    for p in [pid] + children(pid):
        with open(f"/proc/{p}/clear_refs", "w") as f:
            f.write("5")


def long_text(size):
    """`size` bytes of url-encoded text: Cyrillic letters as escapes, spaces
    as "+" and plain runs, so that the value holds many words."""
    unit = (b"%D0%B8+" + b"x" * 57) * (PIECE // 64)
    sent = 0
    while sent < size:
        piece = unit[:size - sent]
        yield piece
        sent += len(piece)


def body(size):
    """A form of `size` bytes: the action, one long field of escapes and
    plain runs, and a short field after it."""
    head, tail = b"action=main&text=", b"&last=1"
    yield head
    yield from long_text(size - len(head) - len(tail))
    yield tail


def post(base, cookie, size):
    r = requests.post(base + "/user_ctl", data=body(size),
                      headers={"Content-Type": "application/x-www-form-urlencoded",
                               "Origin": base},
                      cookies={"vornCtlSession": cookie}, allow_redirects=False,
                      timeout=300)
    return r.status_code


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 60_000_000
    tmp = tempfile.mkdtemp(prefix="vorn-form-bench-")
    try:
        server, port, _ = start_signed_in(build, tmp)
        pid = server.proc.pid
        user = f"u@{DOMAIN}"
        cookie = Console(port).signed_in(user, USERS[user]).http.cookies["vornCtlSession"]
        base = f"http://127.0.0.1:{port}"
        assert post(base, cookie, 1000) == 200
        for at_once in (1, 8):
            time.sleep(3)  # freed pages go back to the system first
            before = memory_kib(pid, "VmRSS")
            reset_peak(pid)
            with ThreadPoolExecutor(at_once) as pool:
                codes = list(pool.map(lambda _: post(base, cookie, size), range(at_once)))
            assert codes == [200] * at_once, codes
            peak = memory_kib(pid, "VmHWM")
            grown = (peak - before) * 1024
            print(f"{at_once} x {size:,} bytes: RSS {before >> 10} MiB before, "
                  f"peak {peak >> 10} MiB; growth {grown / (at_once * size):.2f}x the bodies")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
