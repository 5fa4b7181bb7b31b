"""Many sessions on one mailbox: each a seeded random mix of SELECT, FETCH
(whole bodies, sections and BODYSTRUCTURE), STORE (flags and \\Deleted),
EXPUNGE, APPEND and COPY, and of CREATE, DELETE (of a folder as it is, or
emptied first, so that removals happen) and RENAME of a few folders that
the sessions also select, copy and append into, so that every
session keeps meeting files that the others rename or remove, and folders
that the others remove or move away. Prints the count of each reply kind
per command, of [EXPUNGEISSUED] and [SERVERBUG], of BAD, of sessions told
with a BYE that another session removed their selected folder (each logs
in again and goes on) and of sessions that ended without asking otherwise;
fails on any [SERVERBUG], BAD or session ended unasked.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \\
           bench/imap/imap_one_mailbox_bench.py
(ONE_MAILBOX_SESSIONS and ONE_MAILBOX_SECONDS change the 10 sessions and
the 30 seconds; ONE_MAILBOX_SEED the seed 1.)"""
import collections
import os
import pathlib
import random
import re
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "system"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_imap_clients import Client, login, message  # noqa: E402
from test_imap_session import imap, mail, start  # noqa: E402,F401  (fixtures)

SESSIONS = int(os.environ.get("ONE_MAILBOX_SESSIONS", "10"))
SECONDS = float(os.environ.get("ONE_MAILBOX_SECONDS", "30"))
SEED = int(os.environ.get("ONE_MAILBOX_SEED", "1"))
MESSAGES = 40
# The folders the sessions make, remove, rename, select and store into.
FOLDERS = 4
REMOVED = "* BYE Selected mailbox was deleted or renamed by another session"

COMMANDS = [
    ("SELECT", "SELECT INBOX"),
    ("SELECT", "SELECT F{f}"),
    ("CREATE", "CREATE F{f}"),
    ("DELETE", "DELETE F{f}"),
    # A folder emptied first, so that its removal does not find it holding
    # mail: selected, every message flagged, closed (which expunges them)
    # and deleted; the session then selects its inbox again.
    ("DELETE", ["SELECT F{f}", "STORE 1:* +FLAGS.SILENT (\\Deleted)", "CLOSE",
                "DELETE F{f}", "SELECT INBOX"]),
    ("RENAME", "RENAME F{f} F{g}"),
    ("COPY", "COPY 1:5 F{f}"),
    ("APPEND", "F{f}"),
    ("FETCH", "FETCH 1:* (BODY.PEEK[] BODYSTRUCTURE)"),
    ("FETCH", "FETCH 1:10 (BODY.PEEK[TEXT] ENVELOPE FLAGS)"),
    ("FETCH", "UID FETCH 1:* (RFC822.SIZE BODYSTRUCTURE)"),
    ("FETCH", "FETCH {n} (BODY.PEEK[1] BODY.PEEK[HEADER.FIELDS (SUBJECT)])"),
    ("STORE", "STORE {n} +FLAGS (\\Seen \\Flagged)"),
    ("STORE", "STORE 1:* -FLAGS.SILENT (\\Flagged)"),
    ("STORE", "STORE {n} +FLAGS.SILENT (\\Deleted)"),
    ("EXPUNGE", "EXPUNGE"),
    ("APPEND", "INBOX"),
]
CODE = re.compile(r"^\S+ (OK|NO|BAD)(?: \[([A-Z-]+))?")


def body(rnd):
    parts = "".join(f"--b\r\nContent-Type: text/plain\r\n\r\npart {k} " + "w" * rnd.randrange(4000)
                    + "\r\n" for k in range(rnd.randrange(1, 4)))
    return ("Content-Type: multipart/mixed; boundary=b\r\n", parts + "--b--")


def run(c, command, data=None):
    """The responses of `command` up to its tagged one, or up to the end of
    the stream when the server ends the session; an APPEND's message
    `data` follows its continuation, when one comes."""
    Client.n += 1
    tag = f"t{Client.n}"
    c.send(f"{tag} {command}\r\n")
    got = []
    while True:
        raw = c.file.readline()
        if raw == b"":
            return got
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if line.startswith("+ ") and data is not None:
            c.send(data + b"\r\n")
            continue
        got.append(line)
        if line.startswith(tag + " "):
            return got


def session(k, port, end, replies, codes, troubles):
    rnd = random.Random(SEED * 1000 + k)
    try:
        c = login(port)
        c.ok("SELECT INBOX")
        while time.monotonic() < end:
            name, steps = rnd.choice(COMMANDS)
            folders = rnd.sample(range(FOLDERS), 2)
            n = rnd.randrange(1, MESSAGES)
            for command in [steps] if isinstance(steps, str) else steps:
                command = command.format(n=n, f=folders[0], g=folders[1])
                if name == "APPEND":
                    head, text = body(rnd)
                    data = message(rnd.randrange(10**6), head, text)
                    got = run(c, f"APPEND {command} () {{{len(data)}}}", data)
                else:
                    got = run(c, command)
                if got and got[-1] == REMOVED:
                    troubles["told their folder was removed"] += 1
                    c = login(port)
                    c.ok("SELECT INBOX")
                    break
                if any(line.startswith("* BYE") for line in got) or not got:
                    troubles["sessions ended unasked"] += 1
                    return
                m = CODE.match(got[-1])
                kind = m[1] if m else "other"
                replies[(name if isinstance(steps, str) else command.split()[0], kind)] += 1
                if m and m[2]:
                    codes[m[2]] += 1
                if m and m[2] == "SERVERBUG":
                    said = f"APPEND {command}" if name == "APPEND" else command
                    troubles[f"error: {said}: {got[-1]}"[:120]] += 1
                if kind != "OK" and command.startswith("SELECT F"):
                    # The folder is not there: nothing of it to empty.
                    c.ok("SELECT INBOX")
                    break
        c.cmd("LOGOUT")
    except Exception as e:  # noqa: BLE001
        troubles["sessions ended unasked"] += 1
        troubles[f"error: {e!r}"[:120]] += 1


def test_sessions_on_one_mailbox(imap):  # noqa: F811
    _, port, _ = imap()
    c = login(port)
    rnd = random.Random(SEED)
    for n in range(MESSAGES):
        head, text = body(rnd)
        c.append("INBOX", message(n, head, text))
    c.cmd("LOGOUT")
    replies, codes, troubles = collections.Counter(), collections.Counter(), collections.Counter()
    load_before = os.getloadavg()[0]
    end = time.monotonic() + SECONDS
    threads = [threading.Thread(target=session, args=(k, port, end, replies, codes, troubles))
               for k in range(SESSIONS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"\n{SESSIONS} sessions on one mailbox for {SECONDS:.0f} s, seed {SEED}, "
          f"{os.cpu_count()} cores, load {load_before:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after")
    total = sum(replies.values())
    print(f"  {total} commands, {total / SECONDS:.0f}/s")
    for (name, kind), count in sorted(replies.items()):
        print(f"  {name} {kind}: {count}")
    for code in ("EXPUNGEISSUED", "SERVERBUG"):
        print(f"  [{code}]: {codes[code]}")
    for code, count in sorted(codes.items()):
        if code not in ("EXPUNGEISSUED", "SERVERBUG"):
            print(f"  [{code}]: {count}")
    bad = sum(count for (_, kind), count in replies.items() if kind == "BAD")
    print(f"  BAD: {bad}")
    print(f"  sessions told their folder was removed: "
          f"{troubles['told their folder was removed']}")
    print(f"  sessions ended unasked: {troubles['sessions ended unasked']}")
    for trouble, count in troubles.items():
        if trouble.startswith("error"):
            print(f"  {trouble}: {count}")
    assert codes["SERVERBUG"] == 0
    assert bad == 0
    assert troubles["sessions ended unasked"] == 0
