"""The IMAP server under load: 1,000 sessions (the default "IMAPMaxClients")
on a few shared mailboxes for 10 minutes, each a seeded random mix of every
command (tests/system/imap_load.py). Prints commands per second, the p99
latency and the server's RSS each minute, the p99 of each command, and the
protocol errors found; fails on any error or a server that did not live
through it.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \\
           bench/imap/imap_load_bench.py
(IMAP_LOAD_SESSIONS, IMAP_LOAD_SECONDS and IMAP_LOAD_SEED change the 1000
sessions, the 600 seconds and the seed 1.)"""
import os
import pathlib
import resource
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "system"))
import imap_load  # noqa: E402
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from imap_sessions_bench import rss_kib  # noqa: E402
from test_imap_session import imap, mail, start  # noqa: E402,F401  (fixtures)

SESSIONS = int(os.environ.get("IMAP_LOAD_SESSIONS", "1000"))
SECONDS = int(os.environ.get("IMAP_LOAD_SECONDS", "600"))
SEED = int(os.environ.get("IMAP_LOAD_SEED", "1"))


def test_thousand_random_sessions(imap):  # noqa: F811
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server, port, _ = imap()
    pid = server.vorn.proc.pid
    print(f"\n{SESSIONS} sessions for {SECONDS} s, seed {SEED}, "
          f"{os.cpu_count()} cores; RSS at start {rss_kib(pid)} KiB")
    last = [0]

    def minute(n, commands, errors):
        done = commands - last[0]
        last[0] = commands
        print(f"  minute {n}: {done / 60:.0f} commands/s, RSS {rss_kib(pid)} KiB, "
              f"load {os.getloadavg()[0]:.1f}, {errors} errors so far", flush=True)

    figures = imap_load.run(port, SESSIONS, SECONDS, SEED, minute)
    alive = server.vorn.proc.poll() is None
    print(f"  total: {figures.sessions} sessions, {figures.commands} commands, "
          f"{figures.commands / SECONDS:.0f} commands/s, p99 {figures.p99_ms():.1f} ms, "
          f"{figures.refused} connections refused over the limit, "
          f"server {'alive' if alive else 'gone'}, RSS {rss_kib(pid) if alive else 0} KiB")
    for n in range(1, SECONDS // 60 + 1):
        print(f"  minute {n}: p99 {figures.p99_ms(n):.1f} ms")
    for name, (count, p99) in figures.p99_by_command().items():
        print(f"  {name}: {count} commands, p99 {p99:.1f} ms")
    for kind, count in figures.kinds.most_common():
        print(f"  errors of kind {kind!r}: {count}")
    for error in figures.errors:
        print("  error:", error)
    assert alive
    assert figures.errors == []
