"""The IMAP server's message commands FETCH, STORE and SEARCH and their UID
forms, over a line client and imaplib against the real binary, on a maildir
inbox whose messages another program dropped into it."""
import contextlib
import imaplib
import re
import sqlite3

import pytest

import waits
from test_imap_folders import login
from test_imap_session import Imap, imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

BAD = "a BAD Error in IMAP command"


def maildir(configured):
    return configured / "mail" / "local.test" / "ann" / ".maildir"


def put(configured, messages):
    """Drops the messages (bytes) into ann's inbox as a delivery agent
    would, unseen, in this order."""
    new = maildir(configured) / "new"
    new.mkdir(parents=True, exist_ok=True)
    for i, data in enumerate(messages, 1):
        (new / f"17000{i:05d}.M{i}P1.test:2,").write_bytes(data)


def message(i, body=None):
    body = body if body is not None else f"body {i}"
    return f"From: a@x.test\r\nSubject: m{i}\r\n\r\n{body}\r\n".encode()


def ask(c, command):
    """The responses up to the tagged one, each with its literals inside."""
    c.send(command + "\r\n")
    got = []
    while True:
        raw = c.file.readline()
        assert raw, got
        while (m := re.search(rb"\{(\d+)\}\r\n$", raw)):
            raw += c.file.read(int(m[1]))
            raw += c.file.readline()
        got.append(raw.decode().removesuffix("\r\n"))
        if got[-1].startswith("a "):
            return got


def selected(port, command="a SELECT INBOX"):
    c = login(port)
    assert c.ask(command)[-1].startswith("a OK [READ-")
    return c


def uids(c):
    got = c.ask("a UID SEARCH ALL")
    assert got[-1] == "a OK UID SEARCH completed.", got
    return [int(n) for n in got[0].split()[2:]]


@pytest.fixture
def five(imap, configured):  # noqa: F811
    """The plain port of a server whose user ann has five unseen messages,
    m1 to m5, in her inbox."""
    put(configured, [message(i) for i in range(1, 6)])
    _, port, _ = imap()
    return port


def test_fetch_numbers_uid_items_and_seen(five):
    c = selected(five)
    u = uids(c)
    assert len(u) == 5 and u == sorted(u)
    assert c.ask("a FETCH 2:3 (FLAGS)") == [
        "* 2 FETCH (FLAGS ())", "* 3 FETCH (FLAGS ())", "a OK FETCH completed."]
    # The UID form carries UID first; a plain FETCH only where asked.
    assert c.ask("a UID FETCH 1:* (FLAGS)") == [
        f"* {n} FETCH (UID {uid} FLAGS ())" for n, uid in enumerate(u, 1)] + [
        "a OK UID FETCH completed."]
    assert c.ask("a FETCH 4 (FLAGS UID)") == [
        f"* 4 FETCH (FLAGS () UID {u[3]})", "a OK FETCH completed."]
    assert c.ask(f"a UID FETCH {u[4]} (RFC822.SIZE)") == [
        f"* 5 FETCH (UID {u[4]} RFC822.SIZE {len(message(5))})",
        "a OK UID FETCH completed."]
    # BODY.PEEK leaves the message unseen; BODY[...] marks it and says so.
    assert ask(c, "a FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])") == [
        "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: m1\r\n\r\n)",
        "a OK FETCH completed."]
    assert c.ask("a FETCH 1 (FLAGS)")[0] == "* 1 FETCH (FLAGS ())"
    assert ask(c, "a FETCH 1 (BODY[TEXT])") == [
        "* 1 FETCH (BODY[TEXT] {8}\r\nbody 1\r\n FLAGS (\\Seen))",
        "a OK FETCH completed."]
    assert c.ask("a FETCH 1 (FLAGS)")[0] == "* 1 FETCH (FLAGS (\\Seen))"
    # A read-only folder is not marked.
    assert c.ask("a EXAMINE INBOX")[-1] == "a OK [READ-ONLY] Examine completed"
    assert ask(c, "a FETCH 2 (BODY[TEXT])") == [
        "* 2 FETCH (BODY[TEXT] {8}\r\nbody 2\r\n)", "a OK FETCH completed."]
    assert c.ask("a FETCH 2 (FLAGS)")[0] == "* 2 FETCH (FLAGS ())"
    # Numbers beyond the folder name nothing.
    assert c.ask("a FETCH 9 (FLAGS)") == ["a OK FETCH completed."]


def test_large_fetch_results_arrive_whole(imap, configured):  # noqa: F811
    # Item texts "BODY[] {n}" CR LF and n bytes of 32768, 32769 and
    # 100,016 bytes: one line, and pieces of 32768 bytes.
    sizes = [32752, 32753, 100000]
    bodies = []
    for i, size in enumerate(sizes, 1):
        head = message(i, body="")[:-2]
        line = (b"0123456789abcdef" * 5 + b"\r\n")
        text = (line * (size // len(line) + 1))[:size - len(head)]
        bodies.append(head + text)
        assert len(bodies[-1]) == size
    put(configured, bodies)
    _, port, _ = imap()
    m = imaplib.IMAP4("127.0.0.1", port)
    assert m.login("ann@local.test", "pw")[0] == "OK"
    assert m.select("INBOX")[0] == "OK"
    for n, body in enumerate(bodies, 1):
        typ, data = m.fetch(str(n), "(BODY.PEEK[])")
        assert typ == "OK"
        assert data[0][0] == f"{n} (BODY[] {{{len(body)}}}".encode()
        assert data[0][1] == body
        assert data[1] == b")"
    typ, data = m.uid("FETCH", "1:*", "(BODY.PEEK[])")
    assert typ == "OK" and [d[1] for d in data[::2]] == bodies
    assert m.logout()[0] == "BYE"


def test_store(five):
    c = selected(five)
    u = uids(c)
    steps = [
        ("a STORE 1 +FLAGS (\\Flagged)",
         ["* 1 FETCH (FLAGS (\\Flagged))", "a OK STORE completed."]),
        # Unchanged flags send nothing.
        ("a STORE 1 +FLAGS (\\Flagged)", ["a OK STORE completed."]),
        ("a STORE 1:2 FLAGS (\\Seen \\Answered)",
         ["* 1 FETCH (FLAGS (\\Answered \\Seen))",
          "* 2 FETCH (FLAGS (\\Answered \\Seen))", "a OK STORE completed."]),
        ("a STORE 2 -FLAGS (\\Answered)",
         ["* 2 FETCH (FLAGS (\\Seen))", "a OK STORE completed."]),
        (f"a UID STORE {u[2]} +FLAGS (\\Deleted)",
         [f"* 3 FETCH (UID {u[2]} FLAGS (\\Deleted))",
          "a OK UID STORE completed."]),
        # Silent forms change the flags and say nothing.
        ("a STORE 4 FLAGS.SILENT (\\Seen)", ["a OK STORE completed."]),
        (f"a UID STORE {u[4]} +FLAGS.SILENT (\\Flagged)",
         ["a OK UID STORE completed."]),
        ("a FETCH 3:5 (FLAGS)",
         ["* 3 FETCH (FLAGS (\\Deleted))", "* 4 FETCH (FLAGS (\\Seen))",
          "* 5 FETCH (FLAGS (\\Flagged))", "a OK FETCH completed."]),
        ("a STORE 9 +FLAGS (\\Seen)", ["a OK STORE completed."]),
    ]
    for command, reply in steps:
        assert c.ask(command) == reply, command
    # Under EXAMINE nothing changes.
    assert c.ask("a EXAMINE INBOX")[-1] == "a OK [READ-ONLY] Examine completed"
    for command in ("a STORE 1:* +FLAGS (\\Deleted)",
                    f"a UID STORE {u[0]} FLAGS.SILENT ()"):
        assert c.ask(command) == [
            "a NO [READ-ONLY] Mailbox not writeable."], command
    assert c.ask("a FETCH 1:3 (FLAGS)") == [
        "* 1 FETCH (FLAGS (\\Answered \\Seen))",
        "* 2 FETCH (FLAGS (\\Seen))", "* 3 FETCH (FLAGS (\\Deleted))",
        "a OK FETCH completed."]


def test_search(five):
    c = selected(five)
    u = uids(c)
    assert c.ask("a STORE 2,4 +FLAGS.SILENT (\\Seen)") == [
        "a OK STORE completed."]
    steps = [
        ("a SEARCH ALL", ["* SEARCH 1 2 3 4 5", "a OK SEARCH completed."]),
        ("a SEARCH UNSEEN", ["* SEARCH 1 3 5", "a OK SEARCH completed."]),
        ("a UID SEARCH SEEN",
         [f"* SEARCH {u[1]} {u[3]}", "a OK UID SEARCH completed."]),
        ("a SEARCH CHARSET UTF-8 SUBJECT m4",
         ["* SEARCH 4", "a OK SEARCH completed."]),
        ("a SEARCH SUBJECT nowhere", ["* SEARCH", "a OK SEARCH completed."]),
        ("a UID SEARCH SUBJECT nowhere",
         ["* SEARCH", "a OK UID SEARCH completed."]),
        ("a SEARCH CHARSET X-NO-SUCH ALL",
         ["a NO [BADCHARSET] Unknown charset"]),
    ]
    for command, reply in steps:
        assert c.ask(command) == reply, command
    # The literal's line ends became blanks.
    assert c.ask("a SEARCH BODY {5}") == ["+"]
    assert c.ask("dy\r\n3") == ["* SEARCH 3", "a OK SEARCH completed."]


@pytest.mark.parametrize("command", [
    "a SEARCH SINCE 2024-02-01",
    "a SEARCH OR SEEN",
    "a UID SEARCH SUBJECT",
    "a FETCH 1 (NOSUCH)",
    "a FETCH 1 (BODY[NOSUCH])",
    "a UID FETCH 1:* FLAGS UID",
    "a FETCH 0 (FLAGS)",
    "a STORE 1:2:3 +FLAGS (\\Seen)",
])
def test_malformed_commands_get_a_counted_bad(five, command):
    c = selected(five)
    for _ in range(4):
        assert c.ask(command) == [BAD]
    assert c.ask("a NOOP")[-1] == "a OK NOOP completed"
    assert c.ask(command) == [BAD]
    assert c.line() == "* BYE Too many invalid IMAP commands"
    assert c.closed()


def test_new_messages_wait_for_their_announcement(five):
    c = selected(five)
    u = uids(c)
    other = login(five)
    assert other.ask(f"a APPEND INBOX {{{len(message(6))}}}") == [
        "+ Ready for literal data"]
    assert other.ask(message(6).decode())[-1].startswith("a OK [APPENDUID ")
    known = [f"* {n} FETCH (UID {uid} FLAGS ())" for n, uid in enumerate(u, 1)]
    # Unknown to this session until NOOP announces it: FETCH, SEARCH and
    # their UID forms neither show nor announce it.
    assert c.ask("a FETCH 1:* (FLAGS)")[-2:] == [
        "* 5 FETCH (FLAGS ())", "a OK FETCH completed."]
    assert c.ask("a UID FETCH 1:* (FLAGS)") == known + [
        "a OK UID FETCH completed."]
    assert c.ask("a UID SEARCH ALL")[0] == "* SEARCH " + " ".join(map(str, u))
    assert c.ask("a NOOP")[0] == "* 6 EXISTS"
    got = c.ask("a UID FETCH 1:* (FLAGS)")
    assert got[:5] == known and got[6:] == ["a OK UID FETCH completed."]
    assert re.fullmatch(r"\* 6 FETCH \(UID \d+ FLAGS \(\)\)", got[5]), got


def test_two_sessions_keep_their_own_numbers(five):
    a = selected(five)
    b = selected(five)
    u = uids(a)
    # Session A expunges message 2 (m2).
    assert a.ask("a STORE 2 +FLAGS.SILENT (\\Deleted)") == [
        "a OK STORE completed."]
    assert a.ask("a EXPUNGE") == ["* 2 EXPUNGE", "a OK EXPUNGE completed."]
    # B still numbers m3 as 3, and its STORE flags m3.
    assert b.ask("a STORE 3 +FLAGS (\\Flagged)") == [
        "* 3 FETCH (FLAGS (\\Flagged))", "a OK STORE completed."]
    head = "* {} FETCH (BODY[HEADER.FIELDS (SUBJECT)] {{15}}\r\nSubject: m{}\r\n\r\n)"
    # B's message 2 is gone: the others, and a NO that says so.
    assert ask(b, "a FETCH 2:4 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])") == [
        head.format(3, 3), head.format(4, 4),
        "a NO [EXPUNGEISSUED] Some of the requested messages no longer exist"]
    assert b.ask("a SEARCH ALL") == ["* SEARCH 1 3 4 5", "a OK SEARCH completed."]
    assert b.ask("a SEARCH FLAGGED") == ["* SEARCH 3", "a OK SEARCH completed."]
    assert a.ask(f"a UID FETCH {u[2]} (FLAGS)") == [
        f"* 2 FETCH (UID {u[2]} FLAGS (\\Flagged))",
        "a OK UID FETCH completed."]
    # B learns of the expunge at its next NOOP and renumbers.
    assert b.ask("a NOOP") == ["* 2 EXPUNGE", "* 4 EXISTS", "* 0 RECENT",
                               "a OK NOOP completed"]
    assert b.ask("a FETCH 2 (FLAGS)") == [
        "* 2 FETCH (FLAGS (\\Flagged))", "a OK FETCH completed."]


@contextlib.contextmanager
def index_written(folder):
    """Another connection writing the index of the maildir folder `folder`
    while the block runs: the server's checks leave the rows they would
    write to a later one, and serve the messages as the rows stand."""
    db = sqlite3.connect(folder / "vorn_info.sqlite3", isolation_level=None,
                         timeout=waits.DEADLINE)
    db.execute("BEGIN IMMEDIATE")
    try:
        yield
    finally:
        db.execute("ROLLBACK")
        db.close()


def test_fetch_of_an_unreadable_message_answers_no(five, configured):
    c = selected(five)
    # Another program leaves something unreadable under message 3's name,
    # a link to a directory, which is no message file; its row stays while
    # another connection writes the index.
    cur = sorted((maildir(configured) / "cur").iterdir())
    with index_written(maildir(configured)):
        cur[2].unlink()
        cur[2].symlink_to(maildir(configured) / "tmp")
        got = ask(c, "a FETCH 2:4 (BODY.PEEK[TEXT])")
        assert got[0] == "* 2 FETCH (BODY[TEXT] {8}\r\nbody 2\r\n)"
        assert got[1] == "a NO [SERVERBUG] FETCH failed", got
        assert len(got) == 2, got
        assert ask(c, "a UID FETCH 1:* (BODY.PEEK[TEXT])")[-1] == \
            "a NO [SERVERBUG] UID FETCH failed"
        # Not counted: the session goes on.
        for _ in range(5):
            assert ask(c, "a FETCH 3 (BODY.PEEK[TEXT])")[-1] == \
                "a NO [SERVERBUG] FETCH failed"
        assert c.ask("a NOOP")[-1] == "a OK NOOP completed"
    # Then the link is no message of the folder.
    got = ask(c, "a NOOP")
    assert "* 3 EXPUNGE" in got and got[-1] == "a OK NOOP completed", got
