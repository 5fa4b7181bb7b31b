#!/usr/bin/python3
"""Console throughput: starts vorn over a settings database with three mail
domains, signs the administrator in, and drives the console with wrk: the
dashboard (GET /ctl) and the general settings page (POST action=settings),
8 and 64 connections, DURATION seconds each. Prints pages/s and the 99th
percentile latency side by side, then the server's resident memory after
the first 10,000 dashboard requests and after at least 100,000.

Usage: throughput.py BUILD_DIR [DURATION]"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))

import conftest  # noqa: E402
from conftest import Vorn, free_port, write_defaults  # noqa: E402
from console_kit import (ADMIN_PASSWORD, DOMAIN, SOURCE_ID, Console,  # noqa: E402
                         add_json_userdb, await_port)
from settings_kit import MAILDIR, bind_storages, set_list, set_setting  # noqa: E402

PROV_ID = "fedcba9876543210fedcba9876543210"
THREADS = 4

POST_LUA = """
wrk.method = "POST"
wrk.body = "action=settings"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
"""


def prepare(home, data):
    write_defaults(home, data)
    for key in ("SMTPListenIP", "IMAPListenIP"):
        set_setting(data, key, "127.0.0.1")
    for key in ("SMTPListenPort", "SMTPSListenPort", "IMAPListenPort", "IMAPSListenPort"):
        set_setting(data, key, free_port())
    add_json_userdb(data)
    bind_storages(data, {DOMAIN: MAILDIR, "bare.test": MAILDIR}, desc="Maildir")
    set_list(data, "UserDBProviders", [SOURCE_ID, PROV_ID])
    for field, value in (("Name", "Prov"), ("MailDomain", "prov.test"),
                         ("PluginName", "jsonFileUserDB"), ("PluginDesc", "JSON 2"),
                         ("UseInGal", False)):
        set_setting(data, f"UserDBProviders|{PROV_ID}|{field}", value)


def rss_kib(pid):
    """The resident memory of `pid` and of its children (the server may run
    under a wrapper process)."""
    total = 0
    for p in [pid] + children(pid):
        with open(f"/proc/{p}/status") as f:
            total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return total


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    found = [int(p) for p in out.split()]
    return found + [c for p in found for c in children(p)]


def wrk(url, cookie, origin, conns, duration, post=False, tmp=None):
    script = pathlib.Path(tmp) / ("post.lua" if post else "get.lua")
    script.write_text(POST_LUA if post else "")
    cmd = ["wrk", "-t", str(THREADS), "-c", str(conns), "--latency", "-s", str(script),
           "-H", f"Cookie: vornCtlSession={cookie}", "-H", f"Origin: {origin}"]
    cmd += ["-d", f"{duration}s"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    assert "Non-2xx" not in out, out
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)
    return requests, rate, p99


def start_signed_in(build, tmp):
    """Starts the server of `build` over a prepared settings database in
    `tmp`; answers it, its port and a client signed in as the
    administrator."""
    conftest.VORN_BIN = str(build / "src" / "main" / "vorn")
    home, data = pathlib.Path(tmp, "home"), pathlib.Path(tmp, "data")
    home.mkdir()
    data.mkdir()
    prepare(home, data)
    server = Vorn(home)
    port = int(re.search(r"^httpPort = (\d+)$", (home / "vorn.conf").read_text(), re.M).group(1))
    await_port(port)
    return server, port, Console(port).signed_in("qelvo", ADMIN_PASSWORD)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    duration = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    tmp = tempfile.mkdtemp(prefix="vorn-console-bench-")
    try:
        server, port, admin = start_signed_in(build, tmp)
        cookie = admin.http.cookies["vornCtlSession"]
        page = admin.get("/ctl")
        assert page.status_code == 200 and "Информационная панель" in page.text
        base = admin.base

        # Exactly 10,000 first, from 8 clients.
        def ten_thousandth(_):
            c = Console(port)
            c.http.cookies.set("vornCtlSession", cookie)
            for _ in range(1250):
                assert c.get("/ctl").status_code == 200
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(ten_thousandth, range(8)))
        dashboard_requests = 10_000
        rss_first = rss_kib(server.proc.pid)

        print(f"cores: {os.cpu_count()}, {duration} s per run, {THREADS} wrk threads")
        print(f"{'page':<28}{'conns':>6}{'pages/s':>10}{'p99':>10}")
        for name, post, path in (("GET /ctl (dashboard)", False, "/ctl"),
                                 ("POST action=settings", True, "/ctl")):
            for conns in (8, 64):
                n, rate, p99 = wrk(base + path, cookie, base, conns, duration,
                                   post=post, tmp=tmp)
                if not post:
                    dashboard_requests += n
                print(f"{name:<28}{conns:>6}{rate:>10.0f}{p99:>10}")

        while dashboard_requests < 100_000:
            n, _, _ = wrk(base + "/ctl", cookie, base, 8, 10, tmp=tmp)
            dashboard_requests += n
        rss_last = rss_kib(server.proc.pid)
        print(f"RSS after 10,000 dashboards: {rss_first} KiB; after "
              f"{dashboard_requests:,}: {rss_last} KiB "
              f"({(rss_last - rss_first) * 100 / rss_first:+.1f} %)")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
