#!/usr/bin/python3
"""Memory of signed-in uploads: starts vorn over a settings database, signs
the administrator in and posts UPLOADS multipart forms of SIZE_MB megabytes
at once (a file in the field "file", read whole by the server and kept as
an upload). Prints the server's resident memory before, its peak while the
uploads are read (sampled every 20 ms) and the peak's growth against the
bytes sent.

Usage: uploads.py BUILD_DIR [UPLOADS] [SIZE_MB]"""
import pathlib
import shutil
import sys
import tempfile
import threading
import time

import requests

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "console"))

from throughput import rss_kib, start_signed_in  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    uploads = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 60) * 1000 * 1000
    tmp = tempfile.mkdtemp(prefix="vorn-upload-bench-")
    try:
        server, _, admin = start_signed_in(build, tmp)
        cookie = admin.http.cookies["vornCtlSession"]
        assert admin.get("/ctl").status_code == 200
        body = bytes(size)
        before = rss_kib(server.proc.pid)
        peak = before
        statuses = []

        def upload():
            r = requests.post(admin.base + "/ctl", files={"file": ("big.bin", body)},
                              data={"action": "main"},
                              cookies={"vornCtlSession": cookie},
                              headers={"Origin": admin.base}, allow_redirects=False)
            statuses.append(r.status_code)
        threads = [threading.Thread(target=upload) for _ in range(uploads)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            peak = max(peak, rss_kib(server.proc.pid))
            time.sleep(0.02)
        sent = uploads * size / 1024
        print(f"{uploads} uploads of {size / 1e6:.0f} MB, answers {sorted(set(statuses))}")
        print(f"RSS before {before} KiB, peak {peak} KiB, growth {peak - before} KiB "
              f"= {(peak - before) / sent:.2f} x the bytes sent")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
