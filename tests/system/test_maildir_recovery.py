"""A maildir's files are the truth and its index a cache, through the real
binary: mail moved from another server, copied in or removed by hand, or
whose index was lost is shown as the files stand, and a server killed with
SIGKILL while it receives, delivers and appends mail neither loses nor
doubles a message it answered for."""
import collections
import imaplib
import os
import random
import re
import smtplib
import sqlite3
import threading
import time

import waits
from settings_kit import add_json_userdb
from test_queue_delivery import DOMAIN, server  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import start  # noqa: F401  (fixture)

USERS = [f"u{n}" for n in range(10)]
APPENDER = "app"
INDEX = "vorn_info.sqlite3"
LETTERS = {"D": "\\Draft", "F": "\\Flagged", "R": "\\Answered", "S": "\\Seen",
           "T": "\\Deleted"}
MESSAGE_ID = re.compile(rb"Message-ID: (<[^>]+>)", re.I)


def users(data):
    add_json_userdb(data, LOCAL_ID, DOMAIN, [(f"{lp}@{DOMAIN}", "pw")
                                             for lp in USERS + [APPENDER]])


def login(s, lp):
    m = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=60)
    assert m.login(f"{lp}@{DOMAIN}", "pw")[0] == "OK"
    return m


def note(n):
    return (f"Message-ID: <n{n}@hand.test>\r\nSubject: by hand {n}\r\n\r\n"
            f"Body {n}\r\n").encode()


def place(folder, sub, names):
    (folder / sub).mkdir(parents=True, exist_ok=True)
    for name in names:
        (folder / sub / name).write_bytes(note(name.split(".")[1]))


def untagged(m, kind):
    """The numbers of the untagged responses `kind` the last command got."""
    return [int(n) for n in m.untagged_responses.pop(kind, [])]


def flags_by_uid(m):
    typ, data = m.uid("FETCH", "1:*", "(FLAGS)")
    assert typ == "OK", data
    got = {}
    for line in data:
        found = re.search(rb"UID (\d+) FLAGS \(([^)]*)\)|FLAGS \(([^)]*)\) UID (\d+)", line)
        uid = int(found.group(1) or found.group(4))
        flags = (found.group(2) if found.group(1) else found.group(3)).decode().split()
        got[uid] = sorted(f for f in flags if f != "\\Recent")
    return got


def test_files_are_shown_as_they_stand_whatever_the_index_holds(server, configured):  # noqa: F811
    users(configured)
    s = server()
    # Moved from another server: 900 read and unread files in cur/, 100 in
    # new/, no index. The first SELECT shows every one with its name's flags.
    moved = s.maildir("u1")
    cur = [f"{1700000000 + n}.{n}.other:2,{'S' if n % 3 else ''}{'F' if n % 7 == 0 else ''}"
           for n in range(900)]
    place(moved, "cur", cur)
    place(moved, "new", [f"{1700001000 + n}.{900 + n}.other" for n in range(100)])
    m = login(s, "u1")
    typ, data = m.select("INBOX")
    assert (typ, data) == ("OK", [b"1000"])
    want = sorted([sorted(LETTERS[c] for c in n.split(":2,")[1]) for n in cur] +
                  [[] for _ in range(100)])
    assert sorted(flags_by_uid(m).values()) == want
    m.logout()

    # Copied in and removed by hand while selected: the next NOOP shows
    # them with UIDs above the old UIDNEXT, in name order, and the files
    # renamed by hand (a flag set) as the same messages.
    m = login(s, "u2")
    assert m.create("Hand")[0] == "OK"
    typ, data = m.select("Hand")
    assert (typ, data) == ("OK", [b"0"])
    next_uid = int(m.untagged_responses["UIDNEXT"][0])
    hand = s.maildir("u2") / ".Hand"
    names = [f"{1700000000 + n}.{n}.copied:2,S" for n in range(1000)]
    place(hand, "cur", names[:500])
    place(hand, "new", [n.split(":")[0] for n in names[500:]])
    m.untagged_responses.clear()
    typ, _ = m.noop()
    assert typ == "OK"
    assert untagged(m, "EXISTS") == [1000]
    flags = flags_by_uid(m)
    assert min(flags) >= next_uid and len(flags) == 1000
    typ, data = m.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
    ids = [int(MESSAGE_ID.search(part[1]).group(1)[2:-11]) for part in data
           if isinstance(part, tuple)]
    assert ids == list(range(1000))
    files = sorted(os.listdir(hand / "cur"))
    for name in files[:10]:
        os.unlink(hand / "cur" / name)
    for name in files[10:15]:
        os.rename(hand / "cur" / name, hand / "cur" / (name.split(":")[0] + ":2,F"))
    m.untagged_responses.clear()
    typ, _ = m.noop()
    assert typ == "OK"
    assert untagged(m, "EXPUNGE") == [1] * 10
    assert untagged(m, "EXISTS") == [990]
    typ, data = m.fetch("1:5", "(FLAGS)")
    assert all(b"\\Flagged" in line and b"\\Seen" not in line for line in data), data
    m.logout()

    # A lost index: every message is back, under a new UIDVALIDITY.
    m = login(s, "u2")
    typ, data = m.status("Hand", "(MESSAGES UIDVALIDITY)")
    validity = int(re.search(rb"UIDVALIDITY (\d+)", data[0]).group(1))
    for suffix in ("", "-wal", "-shm"):
        if (hand / (INDEX + suffix)).exists():
            os.unlink(hand / (INDEX + suffix))
    typ, data = m.select("Hand")
    assert (typ, data) == ("OK", [b"990"])
    assert int(m.untagged_responses["UIDVALIDITY"][0]) != validity
    m.logout()
    assert_every_file_indexed(hand)


def assert_every_file_indexed(folder):
    """Every file in cur/ and new/ has its row in the index."""
    mids = {name.split(":")[0] for sub in ("cur", "new") for name in os.listdir(folder / sub)}
    with sqlite3.connect(folder / INDEX) as db:
        rows = {mid for (mid,) in db.execute("select mid from info")}
    assert mids - rows == set()


def caught_in_batches(s):
    """The queue items whose messages a delivery batch had already stored
    when the server was killed: their files, named after the items, are in
    cur/ while the items are still queued."""
    with sqlite3.connect(s.queue_dir / "meta" / "smtp_queue.sqlite3") as db:
        queued = {qid for (qid,) in db.execute("select id from queue")}
    stored = {name.split(":")[0].split(".0-", 1)[-1] for lp in USERS
              if (s.maildir(lp) / "cur").exists()
              for name in os.listdir(s.maildir(lp) / "cur")}
    return len(queued & stored)


def crash_rounds(server, rounds, senders=8, appenders=4, lasting=(0.3, 2.0),  # noqa: F811
                 caught=None):
    """Rounds of SMTP clients sending to USERS and IMAP clients appending
    for APPENDER while the server is killed at a random moment; then the
    server restarts on the same data. Answers what was answered for: the
    (user, Message-ID) pairs queued and appended, and the server last
    started. `caught`, when given, gets each round's count of items killed
    inside a delivery batch (see caught_in_batches)."""
    accepted, appended = set(), set()
    rand = random.Random(48)
    for r in range(rounds):
        s = server()
        stop = threading.Event()

        def send(k):
            for n in range(1_000_000):
                lp, mid = rand.choice(USERS), f"<r{r}.s{k}.n{n}@crash.test>"
                if stop.is_set():
                    return
                try:
                    s.send("sender@remote.test", [f"{lp}@{DOMAIN}"],
                           f"Message-ID: {mid}\r\nSubject: crash\r\n\r\nHi\r\n")
                except (OSError, smtplib.SMTPException, AssertionError):
                    return
                accepted.add((lp, mid))

        def append(k):
            try:
                m = login(s, APPENDER)
                for n in range(1_000_000):
                    mid = f"<r{r}.a{k}.n{n}@crash.test>"
                    if stop.is_set():
                        return
                    text = f"Message-ID: {mid}\r\nSubject: crash\r\n\r\n{'x' * 4000}\r\n"
                    if m.append("INBOX", None, None, text.encode())[0] != "OK":
                        return
                    appended.add((APPENDER, mid))
            except (OSError, imaplib.IMAP4.error, imaplib.IMAP4.abort):
                return

        threads = [threading.Thread(target=send, args=(k,)) for k in range(senders)]
        threads += [threading.Thread(target=append, args=(k,)) for k in range(appenders)]
        for t in threads:
            t.start()
        time.sleep(rand.uniform(*lasting))
        s.vorn.proc.kill()
        s.vorn.proc.wait()
        stop.set()
        for t in threads:
            t.join()
        if caught is not None:
            caught.append(caught_in_batches(s))
    return accepted, appended, server()


def shown(s, lp):
    """The Message-IDs that lp's INBOX shows, after checking that EXISTS
    counts them and that every file has its row."""
    m = login(s, lp)
    try:
        typ, data = m.select("INBOX", readonly=True)
        assert typ == "OK"
        exists = int(data[0])
        ids = []
        if exists:
            typ, data = m.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
            assert typ == "OK", data
            ids = [MESSAGE_ID.search(part[1]).group(1).decode() for part in data
                   if isinstance(part, tuple)]
        assert len(ids) == exists
    finally:
        m.logout()
    assert_every_file_indexed(s.maildir(lp))
    return ids


def check_after_crashes(s, accepted, appended):
    """Every message answered for is seen exactly once, and none twice;
    answers the number of messages seen."""
    # A kill before a message was answered for may leave its spool file
    # behind; the queue's rows are what must drain.
    waits.until(lambda: not s.queue_rows(), "the queue never drained", s.vorn,
                timeout=2 * waits.DEADLINE, interval=0.1)
    seen = collections.Counter()
    for lp in USERS + [APPENDER]:
        if s.maildir(lp).exists():
            seen.update((lp, mid) for mid in shown(s, lp))
    twice = [pair for pair, n in seen.items() if n > 1]
    assert twice == []
    assert sorted((accepted | appended) - set(seen)) == []
    return sum(seen.values())


def test_mail_answered_for_survives_sigkill_once(server, configured):  # noqa: F811
    users(configured)
    accepted, appended, s = crash_rounds(server, 2)
    assert accepted and appended
    check_after_crashes(s, accepted, appended)
