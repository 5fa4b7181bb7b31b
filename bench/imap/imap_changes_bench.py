"""What it costs the real binary to keep a session's view of a large selected
inbox (100,000 messages of 1 KB) in step with other sessions: a command
that has nothing to report (CAPABILITY) with no folder selected and with
the inbox selected; the same command when another session has just
expunged one message (the view is read again); NOOP, which always reads
the folder again. Prints medians in milliseconds; asserts nothing.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_changes_bench.py
(IMAP_BENCH_MESSAGES=N changes the 100,000 messages.)"""
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_imap_session import Imap, imap, mail, start  # noqa: E402,F401

MESSAGES = int(os.environ.get("IMAP_BENCH_MESSAGES", "100000"))
ROUNDS = 21


def login(port):
    # The first opening of a large inbox indexes every file.
    client = Imap(port)
    client.sock.settimeout(600)
    client.line()
    assert client.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
    return client


def timed(client, command):
    start_at = time.perf_counter()
    got = client.ask(command)
    return (time.perf_counter() - start_at) * 1000, got


def median(client, command):
    return statistics.median(timed(client, command)[0] for _ in range(ROUNDS))


def test_change_check_costs(imap, configured):  # noqa: F811
    cur = configured / "mail" / "local.test" / "ann" / ".maildir" / "cur"
    cur.mkdir(parents=True)
    body = b"Subject: s\r\n\r\n" + b"x" * 1000 + b"\r\n"
    for n in range(1, MESSAGES + 1):
        (cur / f"{1700000000 + n}.M{n}P1.bench:2,S").write_bytes(body)
    _, port, _ = imap()
    client, other = login(port), login(port)
    idle = median(client, "a CAPABILITY")
    assert client.ask("a SELECT INBOX")[-1].startswith("a OK")
    assert other.ask("a SELECT INBOX")[-1].startswith("a OK")
    checked = median(client, "a CAPABILITY")
    reloads = []
    files = sorted(cur.iterdir())
    for n in range(ROUNDS):
        files[n].rename(files[n].with_name(files[n].name + "T"))
        assert other.ask("a EXPUNGE")[-1] == "a OK EXPUNGE completed."
        ms, got = timed(client, "a CAPABILITY")
        assert got[1] == "* 1 EXPUNGE", got
        reloads.append(ms)
    noop = median(client, "a NOOP")
    print(f"\n{MESSAGES} messages; {os.cpu_count()} cores; load "
          f"{os.getloadavg()[0]:.2f}")
    for name, ms in (("CAPABILITY, nothing selected", idle),
                     ("CAPABILITY, inbox selected, no change", checked),
                     ("CAPABILITY reporting another session's expunge",
                      statistics.median(reloads)),
                     ("NOOP (always reads the folder)", noop)):
        print(f"{name:50} {ms:9.2f} ms")
