"""What a quota check costs in large mailboxes, through the real binary's
listeners, each figure beside its floor from the same run: a user with an
empty mailbox doing the same.

- APPEND of 4 KB messages over one connection for a user whose other
  folders hold 200,000 messages, beside the same for a user with an empty
  mailbox, the two taking turns (target: at least 0.8 times that, and at
  least 398 msg/s);
- delivery by SMTP over 8 sessions into a mailbox whose INBOX holds 100,000
  messages, beside delivery into an empty one (target: at least 0.8 times);
- APPEND of 4 KB messages into INBOX over one connection, taking turns with
  the user of the empty mailbox, and delivery by SMTP over 8 sessions into
  INBOX, each beside delivery into the empty mailbox just before it, for a
  user whose folder "Imported" holds 100,000 files that no client has
  opened, so that it has no index (target: at least 0.8 times each);
- a UID SEARCH UNSEEN right after a first UID SEARCH SUBJECT over 100,000
  messages whose subjects the index has not cached, beside the same UID
  SEARCH UNSEEN run again (target: within 2 times).
- with another program changing a folder of 100,000 files of the user
  once every 500 ms, in turn: writing a 4 KB file into new/ (as a
  migration tool or another delivery agent does), writing one flagged seen
  straight into cur/ (a sync tool, a local mail reader), and removing one
  from cur/ (an expiry job, a local mail reader); each once for a folder
  that no client has opened (no index) and once for one indexed first:
  APPEND of 4 KB messages into INBOX over one connection, taking turns with
  the user of the empty mailbox, and delivery by SMTP over 8 sessions into
  INBOX, each beside delivery into the empty mailbox just before it, as
  operations over their total time (target: at least 0.8 times each);
  test_quota_costs_beside_another_program, which runs alone with
  `-k another_program` (one kind of change with, say, `-k into_cur`).

Every user has a quota, so that every APPEND and delivery checks it. The
big folders are files written into cur/ by hand (hard links of one set of
files), which the first SELECT indexes; "Imported" is never opened. Each
figure is taken ROUNDS times.
Prints its figures beside the targets; asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_quota_bench.py
(QUOTA_BENCH_MESSAGES=N changes the 100,000 messages per big folder.)"""
import json
import os
import pathlib
import sqlite3
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "imap"))
sys.path.insert(0, str(ROOT / "bench" / "queue_delivery"))
os.environ.setdefault("DELIVERY_BENCH_MESSAGES", "2000")
from conftest import WAKING_QUEUE, configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from imap_commands_bench import Client, machine, message  # noqa: E402
from imap_maildir_bench import append, fill  # noqa: E402
from settings_kit import add_json_userdb, bind_maildir, setting  # noqa: E402
from smtp_to_maildir_bench import run_round  # noqa: E402
from test_listeners import accepts  # noqa: E402
from test_queue_delivery import DOMAIN, Server  # noqa: E402
from test_smtp_rcpt_auth import LOCAL_ID  # noqa: E402
from test_smtp_server import start  # noqa: E402,F401  (fixture)

MESSAGES = int(os.environ.get("QUOTA_BENCH_MESSAGES", "100000"))
APPENDS = 400
ROUNDS = 2
MATURE_APPEND_RATE = 398
# Quotas far above what the bench stores: every check runs, none refuses.
QUOTA_MB = 100000


class UserClient(Client):
    """The raw client of imap_commands_bench, logged in as `user`."""

    def __init__(self, port, user, timeout=900):
        self.user = user
        super().__init__(port, timeout)

    def ask(self, command):
        if command == b"LOGIN ann@local.test pw":
            command = b"LOGIN %s pw" % self.user.encode()
        return super().ask(command)


def set_quotas(data, megabytes):
    path = data / "udb" / f"jsonUserDB_{LOCAL_ID}.gob"
    db = json.loads(path.read_text())
    for user in db["Users"]:
        user["Quota"] = megabytes
    path.write_text(json.dumps(db))


def link_all(source, target):
    target.mkdir(parents=True, exist_ok=True)
    for f in source.iterdir():
        os.link(f, target / f.name)


def append_rates(port, users, folder=None, appends=APPENDS, turn=50):
    """4 KB APPENDs a second over one connection per user, `appends` each
    into `folder` of its own, a new one when none is named. The users take
    turns, `turn` APPENDs at a time, so that the machine's load drifting
    during the run weighs on each alike."""
    clients, spent = [], [0.0] * len(users)
    made = folder is None
    if made:
        folder = b"Dst%d" % int(time.monotonic() * 1000)
    data = message(1)
    for user in users:
        c = UserClient(port, user)
        if made:
            c.ask(b"CREATE " + folder)
        for _ in range(20):
            append(c, folder, data)
        clients.append(c)
    for _ in range(appends // turn):
        for k, c in enumerate(clients):
            began = time.perf_counter()
            for _ in range(turn):
                append(c, folder, data)
            spent[k] += time.perf_counter() - began
    for c in clients:
        c.ask(b"LOGOUT")
    return [appends // turn * turn / t for t in spent]


def search_times(port, user, inbox):
    """A first UID SEARCH SUBJECT over uncached subjects, then UID SEARCH
    UNSEEN right after it and again: milliseconds of each."""
    with sqlite3.connect(inbox / "vorn_info.sqlite3", timeout=60) as db:
        db.execute("delete from subject")
    c = UserClient(port, user)
    c.ask(b"SELECT INBOX")
    c.ask(b"UID SEARCH UNSEEN")
    times = []
    for command in (b'UID SEARCH SUBJECT "number 4242"', b"UID SEARCH UNSEEN",
                    b"UID SEARCH UNSEEN"):
        began = time.perf_counter()
        c.ask(command)
        times.append((time.perf_counter() - began) * 1000)
    c.ask(b"LOGOUT")
    return times


class Changer:
    """Another program changing `folder` once every `every` seconds while
    the block runs, the maildir way: `kind` "new" writes a 4 KB message in
    tmp/ and renames it into new/, "cur" into cur/ flagged seen, and
    "remove" removes a message file from cur/."""

    def __init__(self, folder, kind, every=0.5):
        self.folder = folder
        self.kind = kind
        self.every = every
        self.done = 0
        self.names = sorted(os.listdir(folder / "cur")) if kind == "remove" else []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.changing)

    def change(self, data):
        if self.kind == "remove":
            os.unlink(self.folder / "cur" / self.names.pop())
            return
        name = f"{int(time.time())}.W{self.done}P{os.getpid()}.changer"
        (self.folder / "tmp" / name).write_bytes(data)
        target = name + ":2,S" if self.kind == "cur" else name
        os.rename(self.folder / "tmp" / name, self.folder / self.kind / target)

    def changing(self):
        data = message(1)
        while not self.stop.wait(self.every):
            self.change(data)
            self.done += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def rows_and_files(folder):
    """The rows of the index of `folder` and the bytes they count, beside
    the message files of its cur/ and their bytes."""
    with sqlite3.connect(folder / "vorn_info.sqlite3", timeout=60) as db:
        rows = db.execute("select count(*), coalesce(sum(size), 0) from info").fetchone()
    files = [e.stat().st_size for e in os.scandir(folder / "cur") if e.is_file()]
    return tuple(rows), (len(files), sum(files))


def verdict(ok):
    return "yes" if ok else "short"


def test_quota_costs(start, configured, tmp_path):  # noqa: F811
    data = configured
    users = ["big", "empty", "deep", "fresh", "imported"]
    bind_maildir(data, [DOMAIN])
    add_json_userdb(data, LOCAL_ID, DOMAIN, [(f"{u}@{DOMAIN}", "pw") for u in users])
    set_quotas(data, QUOTA_MB)
    s = Server(start(env=dict(WAKING_QUEUE), IMAPMaxClients=100), data, tmp_path / "queue")
    port = setting(data, "IMAPListenPort")
    for u in users:
        UserClient(port, f"{u}@{DOMAIN}").ask(b"LOGOUT")  # makes the mailbox

    big = s.maildir("big")
    c = UserClient(port, f"big@{DOMAIN}")
    for name in (b"A", b"B"):
        c.ask(b"CREATE " + name)
    began = time.monotonic()
    fill(big / ".A" / "cur", MESSAGES)
    link_all(big / ".A" / "cur", big / ".B" / "cur")
    link_all(big / ".A" / "cur", s.maildir("deep") / "cur")
    imported = s.maildir("imported") / ".Imported"
    link_all(big / ".A" / "cur", imported / "cur")
    for sub in ("new", "tmp"):
        (imported / sub).mkdir()
    for name in (b"A", b"B"):
        c.ask(b"SELECT " + name)
    c.ask(b"LOGOUT")
    UserClient(port, f"deep@{DOMAIN}").ask(b"SELECT INBOX")
    print(f"\n{2 * MESSAGES} messages in big's folders and {MESSAGES} in deep's "
          f"INBOX, indexed in {time.monotonic() - began:.1f} s; {MESSAGES} in "
          f"imported's folder Imported, not indexed; {machine()}")

    appends, deliveries, searches = [], [], []
    imported_appends, imported_deliveries = [], []
    for n in range(ROUNDS):
        floor, rate = append_rates(port, [f"empty@{DOMAIN}", f"big@{DOMAIN}"])
        appends.append((rate, floor))
        floor = run_round(s, f"fresh{n}", ["fresh"])["rate"]
        rate = run_round(s, f"deep{n}", ["deep"])["rate"]
        deliveries.append((rate, floor))
        searches.append(search_times(port, f"deep@{DOMAIN}", s.maildir("deep")))
        floor, rate = append_rates(port, [f"empty@{DOMAIN}", f"imported@{DOMAIN}"],
                                   b"INBOX")
        imported_appends.append((rate, floor))
        floor = run_round(s, f"floor{n}", ["fresh"])["rate"]
        rate = run_round(s, f"imported{n}", ["imported"])["rate"]
        imported_deliveries.append((rate, floor))
    # Had a client opened it, its files would have been counted from rows.
    assert not (imported / "vorn_info.sqlite3").exists()

    print(f"\n{'':<58} {'figure':>10} {'floor':>10} {'ratio':>6}")
    held = f"{2 * MESSAGES:,} in other folders"
    for rate, floor in appends:
        ok = rate >= 0.8 * floor and rate >= MATURE_APPEND_RATE
        print(f"{'APPEND 4 KB, ' + held + ' (msg/s)':<58} {rate:10.1f} "
              f"{floor:10.1f} {rate / floor:6.2f}  target 0.8x and "
              f"{MATURE_APPEND_RATE}/s  {verdict(ok)}")
    for rate, floor in deliveries:
        print(f"{f'SMTP delivery x8 into INBOX of {MESSAGES:,} (msg/s)':<58} {rate:10.1f} "
              f"{floor:10.1f} {rate / floor:6.2f}  target 0.8x  "
              f"{verdict(rate >= 0.8 * floor)}")
    unopened = f'{MESSAGES:,} files not indexed'
    for rate, floor in imported_appends:
        print(f"{'APPEND 4 KB into INBOX, ' + unopened + ' (msg/s)':<58} {rate:10.1f} "
              f"{floor:10.1f} {rate / floor:6.2f}  target 0.8x  "
              f"{verdict(rate >= 0.8 * floor)}")
    for rate, floor in imported_deliveries:
        print(f"{'SMTP delivery x8, ' + unopened + ' (msg/s)':<58} {rate:10.1f} "
              f"{floor:10.1f} {rate / floor:6.2f}  target 0.8x  "
              f"{verdict(rate >= 0.8 * floor)}")
    for subject, after, again in searches:
        print(f"{'UID SEARCH UNSEEN after first SEARCH SUBJECT (ms)':<58} {after:10.1f} "
              f"{again:10.1f} {after / again:6.2f}  target 2x  "
              f"{verdict(after <= 2 * again)}  (the SEARCH SUBJECT: {subject:.0f} ms)")
    print(machine())


CHANGES = {"new": "writer into new/", "cur": "writer into cur/",
           "remove": "remover from cur/"}


@pytest.mark.parametrize("kind", list(CHANGES),
                         ids=["writer_into_new", "writer_into_cur", "remover_from_cur"])
def test_quota_costs_beside_another_program(start, configured, tmp_path, kind):  # noqa: F811
    data = configured
    users = ["empty", "fresh", "unopened", "indexed"]
    bind_maildir(data, [DOMAIN])
    add_json_userdb(data, LOCAL_ID, DOMAIN, [(f"{u}@{DOMAIN}", "pw") for u in users])
    set_quotas(data, QUOTA_MB)
    s = Server(start(env=dict(WAKING_QUEUE), IMAPMaxClients=100), data, tmp_path / "queue")
    port = setting(data, "IMAPListenPort")
    # The start waits for the SMTP listener only.
    assert accepts(port, vorn=s.vorn)
    for u in users:
        UserClient(port, f"{u}@{DOMAIN}").ask(b"LOGOUT")  # makes the mailbox

    began = time.monotonic()
    unopened = s.maildir("unopened") / ".Imported"
    fill(unopened / "cur", MESSAGES)
    for sub in ("new", "tmp"):
        (unopened / sub).mkdir()
    indexed = s.maildir("indexed") / ".Migrated"
    c = UserClient(port, f"indexed@{DOMAIN}")
    c.ask(b"CREATE Migrated")
    link_all(unopened / "cur", indexed / "cur")
    c.ask(b"SELECT Migrated")
    c.ask(b"LOGOUT")
    print(f"\n{MESSAGES} files in unopened's Imported, not indexed, and in "
          f"indexed's Migrated, indexed in {time.monotonic() - began:.1f} s; "
          f"{CHANGES[kind]} every 500 ms; {machine()}")

    figures = []  # (owner, what, rate, floor, tail, floor's tail)
    changed = {}
    for owner, folder in (("unopened", unopened), ("indexed", indexed)):
        with Changer(folder, kind) as changer:
            for n in range(ROUNDS):
                # Many short turns: the changes come every 500 ms, and the
                # other helpers of a shared machine load it in bursts.
                floor, rate = append_rates(
                    port, [f"empty@{DOMAIN}", f"{owner}@{DOMAIN}"], b"INBOX",
                    appends=1200, turn=20)
                figures.append((owner, "APPEND 4 KB into INBOX", rate, floor, None, None))
                floor = run_round(s, f"floor{owner}{n}", ["fresh"])
                mine = run_round(s, f"{owner}{n}", [owner])
                figures.append((owner, "SMTP delivery x8 into INBOX", mine["rate"],
                                floor["rate"], mine["tail"], floor["tail"]))
        changed[owner] = changer.done
    # Had a client opened it, its files would have been counted from rows.
    assert not (unopened / "vorn_info.sqlite3").exists()
    # The owner's next decision takes in the last change: the rows then
    # count every file of the indexed folder, and new/ is empty.
    append_rates(port, [f"indexed@{DOMAIN}"], b"INBOX", appends=1, turn=1)
    rows, files = rows_and_files(indexed)
    assert rows == files, f"rows {rows}, files {files}"
    assert not list((indexed / "new").iterdir())

    print(f"\n{'':<70} {'figure':>9} {'floor':>9} {'ratio':>6}")
    for owner, what, rate, floor, tail, floor_tail in figures:
        case = f"{what}, {CHANGES[kind]} {MESSAGES:,} {owner} (msg/s)"
        tails = "" if tail is None else \
            f"  last 250 to last file {tail:.2f} s (floor {floor_tail:.2f} s)"
        print(f"{case:<70} {rate:9.1f} {floor:9.1f} {rate / floor:6.2f}  "
              f"target 0.8x  {verdict(rate >= 0.8 * floor)}{tails}")
    print(f"changes: {changed}; rows and files of the indexed folder: {rows}; "
          f"{machine()}")
