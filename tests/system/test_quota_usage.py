"""The usage that the quota checks of APPEND and delivery read, through the
real binary: reading it makes no folder, however its checks race the
folder commands of another session, and it counts the mail that other
programs put into a folder by hand."""
import imaplib
import os
import re
import stat
import threading
import time

import pytest

import waits
from settings_kit import add_json_userdb, bind_maildir
from test_listeners import accepts
from test_queue_delivery import DOMAIN, FAST_PASSES, Server, set_quota
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import start  # noqa: F401  (fixture)


@pytest.fixture
def users(start, configured, tmp_path):  # noqa: F811
    """Starts vorn with the users `quotas` names at ex.com (password "pw"),
    each with its quota in megabytes; answers the server."""
    def go(quotas):
        bind_maildir(configured, [DOMAIN])
        add_json_userdb(configured, LOCAL_ID, DOMAIN,
                        [(f"{lp}@{DOMAIN}", "pw") for lp in quotas])
        for lp, mb in quotas.items():
            set_quota(configured, f"{lp}@{DOMAIN}", mb)
        s = Server(start(env=FAST_PASSES), configured, tmp_path / "queue")
        # The start waits for the SMTP listener only.
        assert accepts(s.imap_port, vorn=s.vorn)
        return s
    return go


def login(s, lp):
    m = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert m.login(f"{lp}@{DOMAIN}", "pw")[0] == "OK"
    return m


def listed(m):
    typ, data = m.list()
    assert typ == "OK", data
    return {line.decode().rsplit(' "." ', 1)[1].strip('"') for line in data}


class Deliveries:
    """Mail for `lp` through the SMTP listener, one message after the other,
    while the block runs: `sent` holds the queue IDs of those taken. A send
    that fails stops the sending and fails the block."""

    def __init__(self, server, lp="bob"):
        self.server = server
        self.lp = lp
        self.sent = []
        self.failure = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sending)

    def sending(self):
        try:
            while not self.stop.is_set():
                self.sent.append(self.server.send(
                    "sender@remote.test", [f"{self.lp}@{DOMAIN}"],
                    f"Subject: d{len(self.sent) + 1}\r\n\r\nHi\r\n"))
        except Exception as err:  # noqa: BLE001  (failed at the block's end)
            self.failure = repr(err)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, kind, *rest):
        self.stop.set()
        self.thread.join()
        if kind is None:
            assert self.failure is None, self.failure


def test_folders_deleted_and_renamed_under_quota_checks_stay_gone(users):
    s = users({"bob": 100})
    stop = threading.Event()
    # Every reply that is not OK, of any of the clients, and what broke the
    # thread that appends meanwhile.
    replies = []
    appended = []

    def appending():
        try:
            m = login(s, "bob")
            while not stop.is_set():
                typ, data = m.append("INBOX", None, None, b"Subject: a\r\n\r\n" + b"x" * 1024)
                if typ == "OK":
                    appended.append(data)
                else:
                    replies.append(("APPEND", data))
            m.logout()
        except Exception as err:  # noqa: BLE001  (failed below)
            replies.append(("appending", repr(err)))

    appender = threading.Thread(target=appending)
    appender.start()
    rounds = 40
    try:
        with Deliveries(s) as deliveries:
            m = login(s, "bob")
            before = listed(m)
            for n in range(rounds):
                steps = [("CREATE", lambda: m.create(f"D{n}")),
                         ("APPEND", lambda: m.append(f"D{n}", None, None, b"Subject: d\r\n\r\nd\r\n")),
                         ("SELECT", lambda: m.select(f"D{n}")),
                         ("STORE", lambda: m.store("1", "+FLAGS.SILENT", "(\\Deleted)")),
                         ("EXPUNGE", m.expunge),
                         ("CLOSE", m.close),
                         ("DELETE", lambda: m.delete(f"D{n}")),
                         ("CREATE", lambda: m.create(f"E{n}")),
                         ("RENAME", lambda: m.rename(f"E{n}", f"F{n}"))]
                for name, step in steps:
                    typ, data = step()
                    if typ != "OK":
                        replies.append((f"{name} {n}", data))
    finally:
        stop.set()
        appender.join()
    assert replies == []
    want = before | {f"F{n}" for n in range(rounds)}
    assert listed(m) == want
    # Each message the race sent or APPENDed is in INBOX.
    assert appended and deliveries.sent
    assert s.drained()
    typ, data = m.select("INBOX")
    assert typ == "OK" and int(data[0]) == len(appended) + len(deliveries.sent), data
    m.logout()
    assert {p.name for p in s.maildir("bob").iterdir() if p.name.startswith(".")} == \
        {"." + name for name in want - {"INBOX"}}


def after_tick(path):
    """Waits until the clock has passed the last change of the directory
    `path`, so that the next one moves its time: the server cannot tell a
    file put there within the clock tick (at most 10 ms) of its own last
    store from that store."""
    changed = os.stat(path).st_mtime_ns
    waits.until(lambda: time.time_ns() > changed + 10_000_000,
                f"the clock past the last change of {path}", interval=0.005)


def test_mail_put_into_a_folder_by_hand_counts_at_the_next_decision(users):
    cases = [(folder, sub, decision) for folder in ("INBOX", "Work")
             for sub in ("new", "cur") for decision in ("delivery", "APPEND")]
    names = [f"u{n}" for n in range(len(cases))]
    # carol, without a quota, sends and hears of the refusals.
    s = users({**{lp: 1 for lp in names}, "carol": 0})
    small = b"Subject: small\r\n\r\nsmall\r\n"
    taken = []  # the cases whose decision let the mail in
    for lp, (folder, sub, decision) in zip(names, cases):
        m = login(s, lp)
        if folder != "INBOX":
            assert m.create(folder)[0] == "OK"
        # Its index has rows, and a quota check has read its usage since.
        assert m.append(folder, None, None, small)[0] == "OK"
        assert m.append("INBOX", None, None, small)[0] == "OK"
        path = s.maildir(lp) if folder == "INBOX" else s.maildir(lp) / f".{folder}"
        after_tick(path / sub)
        # Two megabytes against the quota of one, as a delivery agent or an
        # import writes them.
        name = "1700000000.M1P1.other" + (":2," if sub == "cur" else "")
        (path / sub / name).write_bytes(b"Subject: big\r\n\r\n" + b"x" * (2 << 20))
        if decision == "APPEND":
            typ, data = m.append("INBOX", None, None, small)
            assert typ == "OK" or data == [b"[CANNOT] User quota exceeded"], data
            refused = typ == "NO"
        else:
            mid = s.send(f"carol@{DOMAIN}", [f"{lp}@{DOMAIN}"], "Subject: d\r\n\r\nHi\r\n")
            line = s.vorn.wait_line(f"[SMTP queue MID={mid}] => {lp}@{DOMAIN} local deliver")
            refused = line.endswith("local deliver FAIL. Quota exceeded.")
        if not refused:
            taken.append(f"{decision} after a file put into {sub}/ of {folder}")
        m.logout()
    assert taken == []


def test_mail_put_in_and_taken_out_by_hand_counts_in_turn(users):
    """A program that keeps putting mail into a folder and taking it out
    again: each APPEND's decision counts what the folder holds at that
    moment, for a folder with an index and for one that no client has
    opened (whose files the server counts by name)."""
    cases = [(folder, sub) for folder in ("Work", "Imported") for sub in ("new", "cur")]
    names = [f"w{n}" for n in range(len(cases))]
    s = users({lp: 1 for lp in names})
    small = b"Subject: small\r\n\r\nsmall\r\n"
    wrong = []
    for lp, (folder, sub) in zip(names, cases):
        m = login(s, lp)
        path = s.maildir(lp) / f".{folder}"
        if folder == "Work":
            assert m.create(folder)[0] == "OK"
            assert m.append(folder, None, None, small)[0] == "OK"
        else:
            for part in ("cur", "new", "tmp"):
                (path / part).mkdir(parents=True)
            (path / "cur" / "1600000000.M1P1.copied:2,S").write_bytes(small)
        assert m.append("INBOX", None, None, small)[0] == "OK"
        for turn in range(3):
            name = f"17000000{turn:02d}.M{turn}P1.other" + (":2," if sub == "cur" else "")
            after_tick(path / sub)
            (path / sub / name).write_bytes(b"Subject: big\r\n\r\n" + b"x" * (2 << 20))
            typ, data = m.append("INBOX", None, None, small)
            if typ != "NO":
                wrong.append(f"{folder} {sub}/ turn {turn}: taken over the quota")
            # The server may have moved it from new/ to cur/ meanwhile.
            for part in ("new", "cur"):
                after_tick(path / part)
            (next((path / "new").glob(name + "*"), None)
             or next((path / "cur").glob(name + "*"))).unlink()
            typ, data = m.append("INBOX", None, None, small)
            if typ != "OK":
                wrong.append(f"{folder} {sub}/ turn {turn}: refused once taken out: {data}")
        m.logout()
        if folder == "Imported":
            assert not (path / "vorn_info.sqlite3").exists()
    assert wrong == []


def used_kb(m):
    """The kilobytes GETQUOTAROOT reports used."""
    typ, data = m.getquotaroot("INBOX")
    assert typ == "OK", data
    return int(re.search(rb"\(STORAGE (\d+) ", data[1][0])[1])


def kb_on_disk(maildir):
    """The kilobytes of every message file (a regular file, not a link) of
    the mailbox, in cur/ and new/ of INBOX and of each folder."""
    folders = [maildir] + [p for p in maildir.iterdir() if p.name.startswith(".") and p.is_dir()]
    return sum(f.lstat().st_size for folder in folders for sub in ("cur", "new")
               if (folder / sub).is_dir() for f in (folder / sub).iterdir()
               if stat.S_ISREG(f.lstat().st_mode)) // 1024


LETTERS = {"S": "\\Seen", "R": "\\Answered", "F": "\\Flagged", "T": "\\Deleted",
           "D": "\\Draft"}


def on_disk(path):
    """The subject of each message file in cur/ of the folder `path`, with
    the flags its name holds."""
    held = {}
    for f in (path / "cur").iterdir():
        subject = re.search(rb"^Subject: (\S+)", f.read_bytes(), re.M)[1].decode()
        held[subject] = {LETTERS[c] for c in f.name.rpartition(",")[2]}
    return held


def served(s, lp, folder):
    """UID and flags of each message of `folder` by its subject, as a
    session that opens the folder now fetches them."""
    m = login(s, lp)
    typ, data = m.select(folder, readonly=True)
    assert typ == "OK", data
    typ, data = m.uid("FETCH", "1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    assert typ == "OK", data
    m.logout()
    got = {}
    for item in data:
        if not isinstance(item, tuple):
            continue
        uid = int(re.search(rb"UID (\d+)", item[0])[1])
        flags = set(re.search(rb"FLAGS \(([^)]*)\)", item[0])[1].decode().split())
        flags.discard("\\Recent")
        got[re.search(rb"Subject: (\S+)", item[1])[1].decode()] = (uid, flags)
    return got


def test_files_changed_in_cur_by_hand_count_exactly_and_are_served(users):
    """Files another program writes into cur/ of a folder or removes from it
    (a sync tool, a local mail reader, an expiry job), in a folder with an
    index and in one that no client has opened: after each change the usage
    GETQUOTAROOT reports is that of every message file, to the kilobyte, and
    a session that opens the folder fetches the messages written, with the
    flags their names hold and a UID kept through a flag change, and not
    those removed."""
    s = users({"cara": 100})
    m = login(s, "cara")
    maildir = s.maildir("cara")
    work, imported = maildir / ".Work", maildir / ".Imported"
    assert m.create("Work")[0] == "OK"
    assert m.append("Work", None, None, b"Subject: appended\r\n\r\nkept\r\n")[0] == "OK"
    for part in ("cur", "new", "tmp"):
        (imported / part).mkdir(parents=True)
    (imported / "cur" / "1600000000.M1P1.copied:2,S").write_bytes(
        b"Subject: copied\r\n\r\n" + b"c" * 7000)

    def write(path, n, size, flags=""):
        (path / "cur" / f"17000000{n:02d}.M{n}P1.other:2,{flags}").write_bytes(
            f"Subject: f{n}\r\n\r\n".encode() + b"x" * size)

    def move_in(path, n, size, flags):
        (path / "tmp" / f"f{n}").write_bytes(f"Subject: f{n}\r\n\r\n".encode() + b"y" * size)
        os.rename(path / "tmp" / f"f{n}", path / "cur" / f"17000000{n:02d}.M{n}P1.other:2,{flags}")

    def name(path, n):
        return next((path / "cur").glob(f"17000000{n:02d}.*"))

    steps = [
        ("two files written", lambda p: (write(p, 1, 3000), write(p, 2, 50000))),
        ("one moved in, seen", lambda p: move_in(p, 3, 9000, "S")),
        ("a flag change", lambda p: os.rename(name(p, 1), str(name(p, 1)) + "RS")),
        ("one removed", lambda p: name(p, 2).unlink()),
        ("one removed and one written", lambda p: (name(p, 3).unlink(), write(p, 4, 120000, "F"))),
    ]
    wrong = []
    for path in (work, imported):
        uids = {}
        for what, step in steps:
            step(path)
            if used_kb(m) != kb_on_disk(maildir):
                wrong.append(f"{path.name} after {what}: {used_kb(m)} KB used, "
                             f"{kb_on_disk(maildir)} KB on disk")
            if path == imported:
                continue
            got = served(s, "cara", "Work")
            if {k: flags for k, (uid, flags) in got.items()} != on_disk(work):
                wrong.append(f"Work after {what}: fetched {got}, on disk {on_disk(work)}")
            for subject, (uid, _) in got.items():
                if uids.setdefault(subject, uid) != uid:
                    wrong.append(f"Work after {what}: {subject} has UID {uid}, had {uids[subject]}")
    # Never opened by a client, the folder has no index until its first
    # opening, which serves what it holds.
    assert not (imported / "vorn_info.sqlite3").exists()
    got = served(s, "cara", "Imported")
    assert {k: flags for k, (uid, flags) in got.items()} == on_disk(imported)
    assert used_kb(m) == kb_on_disk(maildir)
    m.logout()
    assert wrong == []
