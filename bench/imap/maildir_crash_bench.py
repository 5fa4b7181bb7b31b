"""The maildir storage killed with SIGKILL at random moments through the
real binary: rounds of 8 SMTP clients sending to 10 mailboxes (the queue
passing every 200 ms, so that many kills fall inside a pass) and 4 IMAP
clients appending, each round ended by a kill and the server restarted on
the same data. Once the queue has drained, every message answered for must
be seen exactly once, none twice, and every file must have its index row;
a round whose kill fell inside a delivery batch, after its stores and
before the queue's commit, is counted;
the system tests run the same check for 2 rounds.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/maildir_crash_bench.py
(MAILDIR_CRASH_ROUNDS=N changes the 20 rounds.)"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_maildir_recovery import check_after_crashes, crash_rounds, users  # noqa: E402
from test_queue_delivery import server  # noqa: E402,F401  (fixture)
from test_smtp_server import start  # noqa: E402,F401  (fixture)

ROUNDS = int(os.environ.get("MAILDIR_CRASH_ROUNDS", "20"))


def test_sigkill_rounds(server, configured):  # noqa: F811
    users(configured)
    began = time.monotonic()
    caught = []
    accepted, appended, s = crash_rounds(server, ROUNDS, caught=caught)
    seen = check_after_crashes(s, accepted, appended)
    print(f"\n{ROUNDS} rounds killed in {time.monotonic() - began:.0f} s: "
          f"{len(accepted)} queued and {len(appended)} appended answered for, "
          f"{seen} messages seen, each answered one exactly once; "
          f"{sum(1 for n in caught if n)} kills landed inside a delivery batch "
          f"after its stores ({sum(caught)} items stored and still queued)")
