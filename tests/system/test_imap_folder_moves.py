"""Folders under RENAME and DELETE, through the real binary with maildir
storage: a folder is never moved below itself; an APPEND refused because
its folder moved away while the literal came leaves no file anywhere, and
files left in a folder's tmp/ go once old; a refused DELETE or RENAME
keeps the session's selection; a RENAME's moves are flushed before its
OK; a delivery never waits for a removal that waits for a client's COPY;
a FETCH that meets its folder's removal completes what it began and says
BYE; and a storm of moves, renames and removals with deliveries arriving
answers every command and loses no message."""
import json
import os
import random
import re
import select
import shutil
import socket
import subprocess
import threading
import time

import pytest

import waits
from settings_kit import add_json_userdb, bind_maildir
from test_imap_folder_removal import BYE, Session, tagged
from test_listeners import accepts
from test_queue_delivery import DOMAIN, FAST_PASSES, Server
from test_quota_usage import Deliveries
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import start  # noqa: F401  (fixture)

USER = "bob"


@pytest.fixture
def bob(start, configured, tmp_path):  # noqa: F811
    """Starts vorn with the user bob@ex.com (password "pw") and the test
    environment `env` added; answers the server."""
    def go(env=None):
        bind_maildir(configured, [DOMAIN])
        add_json_userdb(configured, LOCAL_ID, DOMAIN, [(f"{USER}@{DOMAIN}", "pw")])
        s = Server(start(env={**FAST_PASSES, **(env or {})}), configured,
                   tmp_path / "queue")
        assert accepts(s.imap_port, vorn=s.vorn)
        return s
    return go


@pytest.fixture
def server(bob):
    return bob()


def rule_into(server, folder, subject_start):
    """bob's rule: mail whose Subject begins with `subject_start` goes to
    `folder`."""
    path = server.data / "mail" / DOMAIN / USER / "vorn_rules.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps([{
        "Name": "into", "Condition": {"Op": "and", "Conditions": [
            ["header", "Subject", "^", subject_start]]},
        "Action": {"Actions": [["to_folder", folder]]}}]))


def tmp_files(server):
    """Every file in a tmp/ of bob's mailbox, by folder directory."""
    root = server.maildir(USER)
    return {f"{d.name}/{f.name}" for d in [root, *root.iterdir()] if (d / "tmp").is_dir()
            for f in (d / "tmp").iterdir()}


def test_rename_to_a_name_below_itself_is_refused_and_moves_nothing(server):
    """RENAME A to a name inside A's own tree is refused and nothing moves
    or is made; a name that only begins with A's is no child of it."""
    s = Session(server.imap_port)
    for name in ["A", "A.x"]:
        assert tagged(s.run(f"CREATE {name}")) == "OK CREATE completed."
    before = s.names()
    for new in ["A.B.C", "A.B", "A.x.y", "A.x"]:
        got = tagged(s.run(f"RENAME A {new}"))
        assert got == "NO [CANNOT] Mailbox cannot be moved into itself: A", (new, got)
        assert s.names() == before, new
    assert tagged(s.run("RENAME A AB")) == "OK RENAME completed."
    assert s.names() == before - {"A", "A.x"} | {"AB", "AB.x"}


def test_append_refused_by_a_rename_leaves_no_file(server):
    """An APPEND whose folder another session renames while the literal
    arrives answers TRYCREATE and leaves its file neither in the old tmp/
    nor in the moved folder's."""
    writer = Session(server.imap_port)
    mover = Session(server.imap_port)
    data = b"Subject: big\r\n\r\n" + b"0123456789abcdef" * 12800
    for n in range(5):
        folder = f"F{n}"
        assert tagged(mover.run(f"CREATE {folder}")) == "OK CREATE completed."
        tag = writer.start(f"APPEND {folder} () {{{len(data)}}}")
        assert writer.file.readline().startswith(b"+ ")
        writer.send(data[:len(data) // 2])
        # The message's file is being written.
        waits.until(lambda: tmp_files(server), what="the APPEND's file in tmp/")
        assert tagged(mover.run(f"RENAME {folder} G{n}")) == "OK RENAME completed."
        writer.send(data[len(data) // 2:] + b"\r\n")
        got = tagged(writer.finish(tag))
        assert got == f"NO [TRYCREATE] Mailbox doesn't exist: {folder}", got
        assert tmp_files(server) == set()
        assert mover.status(f"G{n}") == 0


def test_files_left_in_tmp_go_once_old(bob):
    """Opening a folder removes the files of its tmp/ that nothing touched
    for longer than the limit (shortened for the test) and keeps younger
    ones."""
    server = bob({"VORN_TEST_MAILDIR_TMP_KEPT_S": "2"})
    s = Session(server.imap_port)
    assert tagged(s.run("CREATE K")) == "OK CREATE completed."
    tmp = server.maildir(USER) / ".K" / "tmp"
    old = tmp / "1700000000.1-left"
    old.write_bytes(b"Subject: left by a crash\r\n\r\nx\r\n")
    # Its change time ages; no opening of K meanwhile.
    while time.time() - old.stat().st_ctime <= 3:
        time.sleep(0.1)
    young = tmp / "1700000000.2-arriving"
    young.write_bytes(b"Subject: on its way\r\n\r\n")
    assert tagged(s.run("SELECT K")).startswith("OK")
    assert not old.exists()
    assert young.exists()


def test_refused_delete_or_rename_keeps_the_selection(server):
    """A DELETE or RENAME of the selected folder that the storage refuses
    (a file the index does not hold left in cur/, a moved child's new name
    taken) leaves the folder selected: the session goes on with it."""
    s = Session(server.imap_port)
    for name in ["W", "X", "X.c", "Y.c"]:
        assert tagged(s.run(f"CREATE {name}")) == "OK CREATE completed."
    (server.maildir(USER) / ".W" / "cur" / ":2,").write_bytes(b"not a message")
    for folder, command, refusal in [
            ("W", "DELETE W", "NO [CANNOT] Mailbox is not empty or permission denied"),
            ("X", "RENAME X Y", "NO [CANNOT] Mailbox already exist: Y")]:
        assert tagged(s.run(f"SELECT {folder}")).startswith("OK")
        assert tagged(s.run(command)) == refusal, command
        got = s.run("NOOP")
        assert tagged(got) == "OK NOOP completed", (command, got)
        got = s.run("SEARCH ALL")
        assert tagged(got) == "OK SEARCH completed.", (command, got)
        assert tagged(s.run("CLOSE")).startswith("OK"), command


def read_reply(session, tag):
    """The responses up to the tagged one, each literal read whole into its
    line, or up to the end of the stream; and whether each literal came
    whole and was followed by the rest of its response."""
    got = []
    whole = True
    while True:
        raw = session.file.readline()
        if raw == b"":
            return got, whole
        while (m := re.search(rb"\{(\d+)\}\r\n$", raw)):
            body = session.file.read(int(m[1]))
            whole = whole and len(body) == int(m[1])
            rest = session.file.readline()
            whole = whole and rest.endswith(b"\r\n")
            raw += body + rest
            if not rest:
                break
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        got.append(line)
        if line.startswith(tag + " "):
            return got, whole


def answered(got):
    """Whether a command's responses end with its tagged reply, or with the
    BYE that ends the session."""
    return bool(got) and (not got[-1].startswith("*") or got[-1].startswith("* BYE"))


def fill(folder_dir, count, size=200, start=1700000000):
    """Puts `count` message files into a folder's cur/ by hand, as a
    migration tool would; answers their unique header values."""
    ids = []
    for n in range(count):
        ident = f"{folder_dir.name}-{n}"
        body = f"X-Storm-Id: {ident}\r\nSubject: {ident}\r\n\r\n".encode() + b"x" * size
        name = f"{start + n}.{n}-{n:032x}:2,"
        (folder_dir / "cur" / name).write_bytes(body)
        ids.append(ident)
    return ids


def test_a_delivery_does_not_wait_for_a_removal_behind_a_copy(server):
    """A RENAME of T waits for another session's long COPY into T; a
    message whose rule files it into T meanwhile is delivered at once, to
    INBOX, as for a folder gone, while the COPY and the RENAME still run
    (or into T, had the RENAME not begun to wait yet). The COPY is made
    longer until it outlasts the delivery."""
    copier = Session(server.imap_port)
    mover = Session(server.imap_port)
    root = server.maildir(USER)
    count = 4000
    for attempt in range(4):
        source, target = f"S{attempt}", f"T{attempt}"
        rule_into(server, target, "into-T")
        for name in (source, target):
            assert tagged(copier.run(f"CREATE {name}")) == "OK CREATE completed."
        fill(root / f".{source}", count)
        assert tagged(copier.run(f"SELECT {source}")).startswith("OK")
        copy = copier.start(f"COPY 1:* {target}")
        # The COPY writes into T before the RENAME is sent.
        waits.until(lambda: any(next((root / f".{target}" / part).iterdir(), None)
                                for part in ("tmp", "cur")),
                    what="the COPY's first files", vorn=server.vorn)
        rename = mover.start(f"RENAME {target} R{attempt}")
        subject = f"into-T {attempt}"
        mid = server.send("sender@remote.test", [f"{USER}@{DOMAIN}"],
                          f"Subject: {subject}\r\n\r\nHi\r\n")
        server.vorn.wait_line(f"[SMTP queue MID={mid}] => {USER}@{DOMAIN} local deliver OK")
        still = not select.select([copier.sock, mover.sock], [], [], 0)[0]
        assert tagged(copier.finish(copy)) == "OK COPY completed."
        assert tagged(mover.finish(rename)) == "OK RENAME completed."
        # Into INBOX, unless it came before the RENAME began to wait.
        landed = [d.name for d in (root, root / f".R{attempt}")
                  for p in (d / "cur").iterdir() if subject.encode() in p.read_bytes()]
        assert len(landed) == 1, landed
        assert mover.status(f"R{attempt}") == count + (landed != [root.name])
        if still:
            return
        # The COPY ended first: it was too short to tell.
        count *= 2
    pytest.fail("every delivery landed only after the COPY ended")


def test_a_fetch_that_meets_its_folders_removal_ends_with_bye(server):
    """A FETCH of many messages' bodies while another session renames the
    folder away (or empties and deletes it): every literal begun comes
    whole with the rest of its response, and the FETCH ends with its
    tagged reply (NO [EXPUNGEISSUED] only where messages were expunged)
    or the BYE; never does the connection close unanswered."""
    root = server.maildir(USER)
    mover = Session(server.imap_port)
    for n in range(10):
        folder = f"H{n}"
        assert tagged(mover.run(f"CREATE {folder}")) == "OK CREATE completed."
        fill(root / f".{folder}", 400, size=20000)
        reader = Session(server.imap_port)
        assert tagged(reader.run(f"SELECT {folder}")).startswith("OK")
        # Some renames meet a FETCH that marks the messages \Seen as it goes.
        tag = reader.start("FETCH 1:* (BODY.PEEK[] FLAGS)" if n % 4 != 3 else
                           "FETCH 1:* (FLAGS BODY[])")
        # The first response is on its way.
        assert reader.file.peek(1)
        if n % 2:
            got = tagged(mover.run(f"RENAME {folder} Gone{n}"))
            assert got == "OK RENAME completed.", got
        else:
            assert tagged(mover.run(f"SELECT {folder}")).startswith("OK")
            assert tagged(mover.run("STORE 1:* +FLAGS.SILENT (\\Deleted)")).startswith("OK")
            assert tagged(mover.run("CLOSE")).startswith("OK")
            got = tagged(mover.run(f"DELETE {folder}"))
            assert got == "OK DELETE completed.", got
        got, whole = read_reply(reader, tag)
        assert whole, got[-1][:200]
        assert answered(got), got[-1][:200]
        ends = [BYE, f"{tag} OK FETCH completed."]
        if not n % 2:
            # The messages were expunged before the folder went.
            ends.append(f"{tag} NO [EXPUNGEISSUED] Some of the requested messages "
                        "no longer exist")
        assert got[-1] in ends, (n, got[-1][:200])
        fetched = [line for line in got if line.startswith("* ") and " FETCH " in line]
        assert all(line.endswith(")") for line in fetched)


class StormSession:
    """One client of the storm: its commands and every reply they got; a
    session that the server ends with a BYE is replaced by a new one, one
    that closes with no answer is counted."""

    def __init__(self, port):
        self.port = port
        self.unanswered = []
        self.replies = []
        self.connect()

    def connect(self):
        self.session = Session(self.port)

    def run(self, command):
        """The tagged reply without its tag, "BYE" when the session ended
        with a BYE (a new one is then made), "" when it closed unanswered."""
        tag = self.session.start(command)
        got, whole = read_reply(self.session, tag)
        if not whole or not answered(got):
            self.unanswered.append((command, got[-3:]))
            self.connect()
            return ""
        if got[-1].startswith("* BYE"):
            self.replies.append("BYE")
            self.connect()
            return "BYE"
        reply = tagged(got)
        self.replies.append(reply)
        self.lines = got
        return reply


def either(s, names, command):
    """Runs `command` (with {} for a folder name) on the first of `names`
    it does not find missing."""
    for name in names:
        got = s.run(command.format(name))
        if "TRYCREATE" not in got and "NONEXISTENT" not in got:
            return got, name
    return got, None


def test_storm_of_moves_renames_and_removals_answers_all_and_loses_nothing(server):
    """Two sessions move messages A to B and B to A (UID COPY, UID STORE
    \\Deleted, EXPUNGE, with a FETCH of the bodies first), a third renames
    A and A2, B and B2 to and fro, a fourth makes and deletes folders,
    deliveries arrive with a rule into A. No command closes without its
    answer or a BYE before, and every message is in some folder at the
    end."""
    rule_into(server, "A", "d")
    root = server.maildir(USER)
    setup = Session(server.imap_port)
    ids = []
    for name in ("A", "B"):
        assert tagged(setup.run(f"CREATE {name}")) == "OK CREATE completed."
        ids += fill(root / f".{name}", 40, size=100000)
    stop = threading.Event()
    failures = []

    def mover(source, target):
        s = StormSession(server.imap_port)
        while not stop.is_set():
            got, name = either(s, [source, source + "2"], "SELECT {}")
            if not got.startswith("OK"):
                continue
            if not s.run("UID SEARCH ALL").startswith("OK"):
                continue
            found = [line for line in s.lines if line.startswith("* SEARCH")]
            uids = found[0].split()[2:22] if found else []
            if not uids:
                continue
            uid_set = ",".join(uids)
            if s.run(f"UID FETCH {uid_set} (BODY[])") == "BYE":
                continue
            got, _ = either(s, [target, target + "2"], f"UID COPY {uid_set} {{}}")
            if not got.startswith("OK"):
                continue
            if s.run(f"UID STORE {uid_set} +FLAGS.SILENT (\\Deleted)").startswith("OK"):
                s.run("EXPUNGE")
        return s

    def renamer():
        s = StormSession(server.imap_port)
        pause = random.Random(95)
        while not stop.is_set():
            for name in ("A", "B"):
                # The movers get some way between two renames.
                stop.wait(pause.uniform(0, 0.1))
                if not s.run(f"RENAME {name} {name}2").startswith("OK"):
                    s.run(f"RENAME {name}2 {name}")
        return s

    def maker():
        s = StormSession(server.imap_port)
        n = 0
        while not stop.is_set():
            n += 1
            s.run(f"CREATE Z{n}.c")
            s.run(f"DELETE Z{n}.c")
            s.run(f"DELETE Z{n}")
        return s

    sessions = []

    def running(work, *args):
        def go():
            try:
                sessions.append(work(*args))
            except Exception as err:  # noqa: BLE001  (failed after the storm)
                failures.append(repr(err))
                stop.set()
        t = threading.Thread(target=go)
        t.start()
        return t

    threads = [running(mover, "A", "B"), running(mover, "B", "A"),
               running(renamer), running(maker)]
    delivered = []
    with Deliveries(server, USER) as mail:
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline and not stop.is_set():
            time.sleep(0.5)
        stop.set()
        for t in threads:
            t.join()
        delivered = list(mail.sent)
    assert failures == []
    assert server.drained()
    assert [u for s in sessions for u in s.unanswered] == []
    replies = [r for s in sessions for r in s.replies]
    assert not [r for r in replies if "[SERVERBUG]" in r]
    # The storm did what it is for.
    for done in ["OK UID COPY", "OK EXPUNGE", "OK RENAME", "OK DELETE", "BYE"]:
        assert [r for r in replies if r.startswith(done)], done
    # Every message by its header, in every folder: the moved ones by
    # their ids, the delivered ones by their subjects.
    found = set()
    for folder in [root, *root.iterdir()]:
        if (folder / "cur").is_dir():
            for f in (folder / "cur").iterdir():
                head = f.read_bytes().split(b"\r\n\r\n", 1)[0]
                found |= set(re.findall(rb"X-Storm-Id: (\S+)", head))
                found |= set(re.findall(rb"Subject: (d\d+)", head))
    expected = {i.encode() for i in ids} | {f"d{k + 1}".encode() for k in range(len(delivered))}
    assert expected - found == set()


def test_a_rename_is_flushed_before_its_ok(server, tmp_path):
    """A RENAME of a tree moves each folder directory and then flushes the
    mailbox directory that holds them all, on the thread that answers."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    s = Session(server.imap_port)
    for name in ["P", "P.C"]:
        assert tagged(s.run(f"CREATE {name}")) == "OK CREATE completed."
    root = server.maildir(USER)
    trace = tmp_path / "trace"
    strace = subprocess.Popen(
        ["strace", "-f", "-y", "-e", "trace=renameat2,fsync", "-o", str(trace),
         "-p", str(server.vorn.proc.pid)], stderr=subprocess.PIPE, text=True)
    try:
        # Attached to every thread once it says so of the first.
        assert "attached" in strace.stderr.readline()
        assert tagged(s.run("RENAME P Q")) == "OK RENAME completed."
    finally:
        strace.terminate()
        strace.wait()
    moves = {}
    flushed = set()
    for line in trace.read_text().splitlines():
        tid = line.split()[0]
        if (m := re.search(r'renameat2\(AT_FDCWD[^,]*, "([^"]+)", AT_FDCWD[^,]*, "([^"]+)".*= 0$', line)):
            moves[os.path.basename(m[1])] = tid
        elif re.search(rf"fsync\(\d+<{re.escape(str(root))}>\) = 0$", line) and \
                set(moves) == {".P", ".P.C"}:
            flushed.add(tid)
    assert set(moves) == {".P", ".P.C"}, trace.read_text()
    assert moves[".P"] in flushed, trace.read_text()
