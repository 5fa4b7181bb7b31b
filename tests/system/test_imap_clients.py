"""The IMAP server as mature clients meet it: every command answered with
its tag, over-long lines refused whole, the forms of RFC 3501 that clients
send, server failures told apart from client errors, message sections and
addresses read as the RFC reads them, and two or more sessions on one
mailbox racing without a session lost or a well-formed command refused.
Raw-socket clients against the real binary; every response they read must
pass imap_grammar.check_response."""
import os
import random
import re
import threading
import time

import pytest

from imap_grammar import check_response
from test_imap_expunge_copy import maildir, port  # noqa: F401  (fixture)
from test_imap_messages import index_written
from test_imap_session import Imap, imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

BAD = "BAD Error in IMAP command"


class Client(Imap):
    """A line client whose commands answer their whole responses, literals
    inside, each checked against the grammar."""

    n = 0

    def read_response(self):
        raw = self.file.readline()
        assert raw.endswith(b"\r\n"), raw
        while (m := re.search(rb"\{(\d+)\}\r\n$", raw)):
            raw += self.file.read(int(m[1]))
            raw += self.file.readline()
        raw = raw[:-2]
        check_response(raw)
        return raw.decode("utf-8", "replace")

    def cmd(self, command, tag=None):
        """The responses up to the tagged one (or a continuation)."""
        if tag is None:
            Client.n += 1
            tag = f"t{Client.n}"
        self.send(f"{tag} {command}\r\n" if command else f"{tag}\r\n")
        got = []
        while True:
            line = self.read_response()
            got.append(line)
            if line.startswith(tag + " ") or line.startswith("+"):
                return got

    def ok(self, command):
        got = self.cmd(command)
        assert " OK " in got[-1], (command, got)
        return got[:-1]

    def append(self, folder, data, flags="", date=""):
        data = data if isinstance(data, bytes) else data.encode()
        date = f' "{date}"' if date else ""
        got = self.cmd(f"APPEND {folder} ({flags}){date} {{{len(data)}}}")
        assert got == ["+ Ready for literal data"], got
        self.send(data + b"\r\n")
        done = []
        while True:
            done.append(self.read_response())
            if re.match(r"t\d+ ", done[-1]):
                return done


def login(port, user="ann@local.test", password="pw"):
    c = Client(port)
    c.read_response()
    assert c.cmd(f"LOGIN {user} {password}")[-1].endswith("OK Logged in.")
    return c


def selected(port, folder="INBOX"):
    c = login(port)
    c.ok(f"SELECT {folder}")
    return c


def message(n, head="", body=None):
    body = body if body is not None else f"body {n}"
    return (f"From: a@x.test\r\nSubject: m{n}\r\n{head}\r\n{body}\r\n").encode()


def numbers(got):
    """The numbers of a SEARCH response."""
    return [int(n) for n in got[0].split()[2:]]


def test_tags_and_long_lines(port, configured):
    c = login(port)
    # A line that does not parse is answered with its tag when it has one.
    for line, reply in [
        ("a4 FOO", "a4 " + BAD),
        ("a5 SELECT", "a5 " + BAD),
        ("a6 UID LIST x y", "a6 " + BAD),
        ("+x FOO", "* " + BAD),
    ]:
        c.send(line + "\r\n")
        assert c.read_response() == reply, line
    assert c.cmd("NOOP")[-1].endswith("OK NOOP completed")

    d = login(port)
    # 70 KiB: refused once as a whole; its tail never runs as a command.
    d.send('a1 SEARCH TEXT "' + "y" * (70 * 1024) + '!q CREATE x"\r\n')
    assert d.read_response() == "a1 " + BAD
    got = d.cmd('LIST "" *')
    assert got[-1].endswith("OK LIST completed.")
    assert not any(line.endswith(" x") for line in got), got
    assert not (maildir(configured) / ".x").exists()
    # An ID command of 31,804 bytes is a line like any other.
    head, tail = 'id1 ID ("k" "', '")'
    line = head + "v" * (31804 - len(head) - len(tail)) + tail
    assert len(line) == 31804
    d.send(line + "\r\n")
    got = [d.read_response(), d.read_response()]
    assert got[1] == "id1 OK ID command completed", got[1]
    assert d.cmd("NOOP")[-1].endswith("OK NOOP completed")


def test_rfc3501_forms_clients_send(port):
    c = login(port)
    c.ok("CREATE a[b")
    assert c.cmd("SELECT a[b")[-1].endswith("OK [READ-WRITE] Select completed")
    c.ok('CREATE "a}b"')
    assert c.cmd('LIST "" a}b')[0] == '* LIST (\\HasNoChildren) "." a}b'
    c.append("a[b", message(1))
    c.ok("NOOP")
    for command, flags in [
        ("STORE 1 +FLAGS $a $b", "$a $b"),
        ("STORE 1 -FLAGS $a", "$b"),
        ("STORE 1 FLAGS \\Seen", "\\Seen"),
    ]:
        got = c.ok(command)
        assert got[-1] == f"* 1 FETCH (FLAGS ({flags}))", (command, got)
    # A keyword new to the folder comes with the folder's flag names, before
    # the FETCH that names it, to this session and, at its next command, to
    # another one.
    watcher = selected(port, "a[b")
    got = c.ok("STORE 1 +FLAGS ($new)")
    assert got[0].startswith("* FLAGS (") and "$new" in got[0], got
    assert got[1].startswith("* OK [PERMANENTFLAGS (") and "$new" in got[1]
    assert got[2] == "* 1 FETCH (FLAGS ($new \\Seen))", got
    got = watcher.ok("NOOP")
    assert any(line.startswith("* FLAGS (") and "$new" in line
               for line in got), got
    # A literal password, as clients send passwords with quotes.
    other = Client(port)
    other.read_response()
    assert other.cmd("LOGIN ann@local.test {2}") == ["+"]
    other.send(b"pw\r\n")
    assert other.read_response().startswith("* CAPABILITY ")
    assert other.read_response().endswith("OK Logged in.")
    wrong = Client(port)
    wrong.read_response()
    assert wrong.cmd("LOGIN ann@local.test {5}") == ["+"]
    wrong.send(b"pw\"x\\\r\n")
    assert wrong.read_response().endswith("NO Authentication failed.")
    assert wrong.closed()
    # CREATE refuses names no client could decode or name in LIST.
    for name in ["b&c", "x%y", "x*y", "\"\xe9t\xe9\""]:
        got = c.cmd(f"CREATE {name}")
        assert len(got) == 1 and got[0].endswith(
            " NO [CANNOT] Invalid mailbox name. Name must be modified UTF-7 "
            "without % or *"), got


def test_flag_changes_reach_other_sessions(port):
    """Flags that one session changes reach another as untagged FETCH
    responses numbered as that session counts, at its next command that may
    carry updates, never inside a FETCH, STORE or SEARCH; its own changes
    are not told twice."""
    a = selected(port)
    for n in range(1, 5):
        a.append("INBOX", message(n))
    a.ok("NOOP")
    b = selected(port)

    def updates(got):
        return [line for line in got
                if not line.endswith((" EXISTS", " RECENT"))]

    for changes, command, want in [
        (["STORE 2 +FLAGS (\\Flagged)"], "NOOP",
         ["* 2 FETCH (FLAGS (\\Flagged))"]),
        (["STORE 3 +FLAGS.SILENT (\\Seen)"], "CHECK",
         ["* 3 FETCH (FLAGS (\\Seen))"]),
        # An expunge and a flag change at once: the numbers after it.
        (["STORE 1 +FLAGS.SILENT (\\Deleted)", "EXPUNGE",
          "STORE 2 -FLAGS (\\Seen)"], "NOOP",
         ["* 1 EXPUNGE", "* 2 FETCH (FLAGS ())"]),
        # A keyword new to the folder: its name first, then the message.
        (["STORE 1 +FLAGS ($work)"], "NOOP",
         ["FLAGS", "PERMANENTFLAGS", "* 1 FETCH (FLAGS ($work \\Flagged))"]),
    ]:
        for change in changes:
            a.ok(change)
        got = updates(b.ok(command))
        for i, expected in enumerate(want):
            if expected in ("FLAGS", "PERMANENTFLAGS"):
                assert expected in got[i] and "$work" in got[i], got
                want[i] = got[i]
        assert got == want, (changes, got)

    # After a SELECT the client reads the flags afresh: nothing earlier is
    # told.
    a.ok("STORE 2 +FLAGS (\\Draft)")
    assert not any(" FETCH " in line for line in b.ok("SELECT INBOX"))
    assert updates(b.ok("NOOP")) == []

    # Inside FETCH, STORE and SEARCH, and their UID forms, nothing is told.
    a.ok("STORE 1 -FLAGS ($work)")
    a.append("INBOX", message(5), flags="\\Seen")
    for command, want in [
        ("FETCH 2 (UID)", ["* 2 FETCH (UID 3)"]),
        ("UID FETCH 3 (UID)", ["* 2 FETCH (UID 3)"]),
        ("STORE 3 +FLAGS (\\Answered)", ["* 3 FETCH (FLAGS (\\Answered))"]),
        ("UID STORE 4 +FLAGS.SILENT (\\Seen)", []),
        ("SEARCH ALL", ["* SEARCH 1 2 3"]),
        ("UID SEARCH ALL", ["* SEARCH 2 3 4"]),
    ]:
        assert b.ok(command) == want, command
    # The next NOOP tells the other session's change, and its new message,
    # but not this session's own changes.
    assert updates(b.ok("NOOP")) == ["* 1 FETCH (FLAGS (\\Flagged))"]


def test_server_failures_answer_no_uncounted(port, configured):
    c = selected(port)
    for n in range(1, 4):
        c.append("INBOX", message(n))
    c.ok("NOOP")
    # Something unreadable where message 2's file was, a link to a
    # directory, which is no message file, while another connection writes
    # the index so that the message's row stays.
    cur = sorted((maildir(configured) / "cur").iterdir())
    with index_written(maildir(configured)):
        cur[1].unlink()
        cur[1].symlink_to(maildir(configured) / "tmp")
        for _ in range(6):
            got = c.cmd("FETCH 1:3 (BODY.PEEK[TEXT])")
            assert re.fullmatch(r"t\d+ NO \[SERVERBUG\] FETCH failed", got[-1]), got
            assert str(configured) not in "".join(got)
        assert c.cmd("NOOP")[-1].endswith("OK NOOP completed")


NESTED = (
    b"From: Outer <outer@x.test>\r\nSubject: outer\r\n"
    b"Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
    b"--b1\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    b"--b1\r\nContent-Type: message/rfc822\r\nContent-Description: fwd\r\n\r\n"
    b"From: Inner <inner@x.test>\r\nSubject: inner\r\n"
    b"Content-Type: multipart/alternative; boundary=b2\r\n\r\n"
    b"--b2\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
    b"--b2\r\nContent-Type: text/html\r\n\r\n<b>inner</b>\r\n--b2--\r\n"
    b"--b1--\r\n")


def test_message_sections(port):
    c = selected(port)
    c.append("INBOX", NESTED)
    c.ok("NOOP")

    def literal(text):
        return f"{{{len(text)}}}\r\n{text}"

    inner_head = ("From: Inner <inner@x.test>\r\nSubject: inner\r\n"
                  "Content-Type: multipart/alternative; boundary=b2\r\n\r\n")
    for item, label, text in [
        ("BODY.PEEK[HEADER.FIELDS (X-Nope)]", "BODY[HEADER.FIELDS (X-Nope)]",
         "\r\n"),
        ("BODY.PEEK[HEADER.FIELDS (subject)]",
         "BODY[HEADER.FIELDS (subject)]", "Subject: outer\r\n\r\n"),
        ("BODY.PEEK[2.HEADER]", "BODY[2.HEADER]", inner_head),
        ("BODY.PEEK[2.HEADER.FIELDS (FROM)]", "BODY[2.HEADER.FIELDS (FROM)]",
         "From: Inner <inner@x.test>\r\n\r\n"),
        ("BODY.PEEK[2.MIME]", "BODY[2.MIME]",
         "Content-Type: message/rfc822\r\nContent-Description: fwd\r\n\r\n"),
        ("BODY.PEEK[2.1]", "BODY[2.1]", "inner text"),
        ("BODY.PEEK[2.2.MIME]", "BODY[2.2.MIME]",
         "Content-Type: text/html\r\n\r\n"),
        ("BODY.PEEK[1]", "BODY[1]", "first"),
        ("BODY.PEEK[9]", "BODY[9]", ""),
        ("BODY.PEEK[]<5000.10>", "BODY[]<5000>", ""),
        ("BODY.PEEK[]<0.4>", "BODY[]<0>", "From"),
    ]:
        got = c.cmd(f"FETCH 1 ({item})")
        assert got[0] == f"* 1 FETCH ({label} {literal(text)})", (item, got)
    got = c.cmd("FETCH 1 (BODY.PEEK[2.TEXT])")
    assert got[0].startswith("* 1 FETCH (BODY[2.TEXT] {")
    assert got[0].split("}\r\n", 1)[1].startswith("--b2\r\n"), got
    for item in ["BODY.PEEK[0]", "BODY.PEEK[0.HEADER]", "BODY.PEEK[2.0]"]:
        assert c.cmd(f"FETCH 1 ({item})")[-1].endswith(BAD), item


def test_addresses_in_envelope_and_search(port):
    c = selected(port)
    c.append("INBOX", b"From: user(comment)@x.test (Real)\r\n"
                      b"To: group: g1@d1.org, g2@d2.org;\r\n"
                      b"Cc: empty:;, <@route:rt@y.test>\r\n"
                      b"Subject: a\r\n\r\nbody\r\n")
    c.ok("NOOP")
    got = c.cmd("FETCH 1 (ENVELOPE)")[0]
    assert ('(("Real" NIL "user" "x.test"))' in got), got
    assert ('((NIL NIL "group" NIL)(NIL NIL "g1" "d1.org")'
            '(NIL NIL "g2" "d2.org")(NIL NIL NIL NIL))') in got, got
    assert ('((NIL NIL "empty" NIL)(NIL NIL NIL NIL)'
            '(NIL "@route" "rt" "y.test"))') in got, got
    for criteria in ["FROM user@x.test", "TO g2@d2.org", "CC rt@y.test"]:
        assert numbers(c.cmd(f"SEARCH {criteria}")) == [1], criteria


def test_search_keys(port, configured):
    c = selected(port)
    for n, date in enumerate(["Sun, 25 Mar 2007 00:30:00 +0200",
                              "Sat, 24 Mar 2007 23:30:00 -0300",
                              "Mon, 26 Mar 2007 01:00:00 +1400"], 1):
        c.append("INBOX", message(n, f"Date: {date}\r\n"),
                 "\\Seen" if n == 1 else "", "01-Jan-2020 00:00:00 +0000")
    c.ok("NOOP")
    for criteria, want in [
        ("SENTON 25-Mar-2007", [1]),
        ("SENTBEFORE 25-Mar-2007", [2]),
        ("SENTSINCE 25-Mar-2007", [1, 3]),
        ("NOT SENTON 24-Mar-2007", [1, 3]),
    ]:
        assert numbers(c.cmd(f"SEARCH {criteria}")) == want, criteria
    # Recent: what came after this session selected the folder.
    time.sleep(1.1)
    other = login(port)
    other.append("INBOX", message(4))
    other.append("INBOX", message(5), "\\Seen")
    got = c.ok("NOOP")
    assert got == ["* 5 EXISTS", "* 2 RECENT"], got
    for criteria, want in [
        ("RECENT", [4, 5]),
        ("NEW", [4]),
        ("OLD", [1, 2, 3]),
        ("UNSEEN", [2, 3, 4]),
    ]:
        assert numbers(c.cmd(f"SEARCH {criteria}")) == want, criteria
    # Sequence sets count as this session does, also after another
    # session's expunge that it has not heard of yet.
    other.ok("SELECT INBOX")
    other.ok("STORE 2 +FLAGS.SILENT (\\Deleted)")
    other.ok("EXPUNGE")
    assert numbers(c.cmd("SEARCH 2:4")) == [3, 4]
    assert numbers(c.cmd("SEARCH NOT 2:4")) == [1, 5]
    assert numbers(c.cmd("UID SEARCH 1:2")) == [1]
    # RECENT never exceeds EXISTS, whatever lies about in cur/.
    for n in range(3):
        (maildir(configured) / "cur" / f"99999999{n}.x:2,").write_bytes(
            message(10 + n))
    other.append("INBOX", message(6))
    got = c.ok("NOOP")
    exists = int(next(line.split()[1] for line in got if "EXISTS" in line))
    recent = int(next(line.split()[1] for line in got if "RECENT" in line))
    assert recent <= exists, got


def test_list_and_lsub(port):
    c = login(port)
    c.ok("CREATE p.q")
    c.ok("SUBSCRIBE p.q")
    got = c.ok('LSUB "" %')
    assert '* LSUB (\\Noselect) "." p' in got, got
    assert not any(line.endswith(" p.q") for line in got), got
    got = c.ok('LSUB "" *')
    assert '* LSUB () "." p.q' in got, got
    assert not any(line.endswith(" p") for line in got), got
    assert c.ok('LSUB "" p.%') == ['* LSUB () "." p.q']
    assert c.ok('LIST "" nothing-here') == []
    assert c.ok('LIST "" ""') == ['* LIST (\\Noselect) "." ""']


def test_copy_into_the_selected_folder(port):
    c = selected(port)
    c.append("INBOX", message(1))
    c.ok("NOOP")
    got = c.cmd("COPY 1 INBOX")
    assert got[0] == "* 2 EXISTS" and got[-1].endswith("OK COPY completed."), got


def test_sessions_racing(port, configured):
    a = selected(port)
    b = selected(port)
    for n in range(1, 11):
        a.append("INBOX", message(n))
    a.ok("NOOP")
    b.ok("NOOP")

    # 200 APPENDs while the other session toggles \Seen on every message.
    stop = threading.Event()
    failures = []

    def toggle():
        try:
            while not stop.is_set():
                for op in "+-":
                    got = b.cmd(f"STORE 1:* {op}FLAGS.SILENT (\\Seen)")
                    if " OK " not in got[-1]:
                        failures.append(got)
        except Exception as e:  # noqa: BLE001
            failures.append(e)

    t = threading.Thread(target=toggle)
    t.start()
    try:
        for n in range(200):
            got = a.append("INBOX", message(100 + n))
            assert got[-1].endswith("] APPEND completed."), got
    finally:
        stop.set()
        t.join()
    assert failures == []
    assert len(list((maildir(configured) / "cur").iterdir())) == 210
    a.ok("NOOP")
    b.ok("NOOP")

    # Both sessions delete and expunge the same ten messages, 20 rounds.
    for round_ in range(20):
        for c in (a, b):
            c.ok("STORE 1:10 +FLAGS.SILENT (\\Deleted)")
        results = {}

        def expunge(name, c):
            results[name] = c.cmd("EXPUNGE")

        ts = [threading.Thread(target=expunge, args=(k, c))
              for k, c in (("a", a), ("b", b))]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        for got in results.values():
            assert got[-1].endswith("OK EXPUNGE completed."), (round_, got)
        a.ok("NOOP")
        b.ok("NOOP")
    assert len(list((maildir(configured) / "cur").iterdir())) == 10

    # SEARCH over the text while the other renames files; two STOREs over
    # overlapping ranges.
    for n in range(100):
        a.append("INBOX", message(300 + n, body=f"needle {n}"))
    a.ok("NOOP")
    b.ok("NOOP")
    done = {}

    def run(name, c, commands):
        done[name] = [c.cmd(command)[-1] for command in commands]

    ts = [threading.Thread(target=run, args=("a", a, ["SEARCH TEXT needle",
                                                      "SEARCH BODY needle"] * 3)),
          threading.Thread(target=run, args=("b", b, [
              "STORE 1:80 +FLAGS (\\Flagged)", "STORE 40:110 -FLAGS (\\Flagged)",
              "STORE 1:110 FLAGS (\\Seen)"] * 3))]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for name, tagged in done.items():
        assert all(" OK " in line for line in tagged), (name, tagged)
    # FETCH over messages another session expunged meanwhile: the others,
    # and a NO that says some are gone.
    b.ok("STORE 1:50 +FLAGS.SILENT (\\Deleted)")
    b.ok("EXPUNGE")
    got = a.cmd("FETCH 1:* (FLAGS)")
    assert got[-1].endswith(
        "NO [EXPUNGEISSUED] Some of the requested messages no longer exist"), got[-1]
    assert len(got) == 1 + 60, len(got)


def test_ten_sessions_at_random(port, configured):
    """Random well-formed commands of ten sessions on one mailbox: no BAD,
    no session ended unasked, every response grammatical."""
    seconds = float(os.environ.get("VORN_IMAP_STRESS_SECONDS", "60"))
    c = selected(port)
    for n in range(1, 31):
        c.append("INBOX", message(n))
    c.ok("CREATE Other")
    errors = []

    def session(seed):
        rnd = random.Random(seed)
        s = selected(port)
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                command = rnd.choice([
                    "SELECT INBOX", "STATUS INBOX (MESSAGES UNSEEN RECENT)",
                    "FETCH 1:* (FLAGS UID)", "FETCH 1:5 (BODY.PEEK[] ENVELOPE)",
                    "UID FETCH 1:* (RFC822.SIZE BODYSTRUCTURE)",
                    "STORE 1:* +FLAGS.SILENT (\\Seen)", "STORE 2:9 -FLAGS (\\Seen)",
                    "STORE 3:4 +FLAGS (\\Deleted)", "EXPUNGE", "NOOP",
                    "SEARCH UNSEEN", "SEARCH TEXT body", "COPY 1:2 Other",
                    "APPEND",
                ])
                if command == "APPEND":
                    got = s.append("INBOX", message(rnd.randrange(1000)))
                else:
                    got = s.cmd(command)
                tagged = got[-1]
                if " BAD " in tagged or "BYE" in "".join(got):
                    errors.append((command, got))
                    return
            s.cmd("LOGOUT")
        except Exception as e:  # noqa: BLE001
            errors.append((seed, repr(e)))

    ts = [threading.Thread(target=session, args=(k,)) for k in range(10)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert errors == []


def test_a_header_alone_is_a_message(port):
    """A message of header fields alone, without the empty line before a
    body, is stored and shown with an empty body."""
    c = selected(port)
    alone = b"From: a@x.test\r\nSubject: alone\r\n"
    got = c.append("INBOX", alone)
    assert got[-1].endswith("] APPEND completed."), got
    got = c.cmd("FETCH 1 (ENVELOPE BODYSTRUCTURE RFC822.SIZE BODY.PEEK[])")
    assert got[-1].endswith("OK FETCH completed."), got
    assert '"alone"' in got[0] and "RFC822.SIZE 32" in got[0], got
    assert '"7BIT" 0 0 ' in got[0].upper(), got
    assert got[0].endswith("{32}\r\nFrom: a@x.test\r\nSubject: alone\r\n)"), got
    # Its header has no empty line after it, so no header fetch adds one.
    header = "From: a@x.test\r\nSubject: alone\r\n"
    for item, want in [
        ("BODY.PEEK[HEADER]", "BODY[HEADER] {32}\r\n" + header),
        ("RFC822.HEADER", "RFC822.HEADER {32}\r\n" + header),
        ("BODY.PEEK[HEADER.FIELDS (Subject)]",
         "BODY[HEADER.FIELDS (Subject)] {16}\r\nSubject: alone\r\n"),
        ("BODY.PEEK[TEXT]", "BODY[TEXT] {0}\r\n"),
        ("BODY.PEEK[1]", "BODY[1] {0}\r\n"),
    ]:
        got = c.cmd(f"FETCH 1 ({item})")
        assert got == [f"* 1 FETCH ({want})", got[-1]], item
        assert got[-1].endswith(" OK FETCH completed."), (item, got)
    for criteria, want in [
        ("HEADER Subject alone", "* SEARCH 1"),
        ("TEXT alone", "* SEARCH 1"),
        ("BODY alone", "* SEARCH"),
    ]:
        got = c.cmd(f"SEARCH {criteria}")
        assert got[0] == want and got[-1].endswith(" OK SEARCH completed."), (
            criteria, got)


def test_a_body_alone_is_a_message_with_an_empty_header(port):
    """A message without header lines is stored as it came and shown as
    the same text behind an empty header is, but for the empty line it
    lacks: its header fetches are empty, its text is all of it."""
    c = selected(port)
    alone, headed = b"hello world\r\n", b"\r\nhello world\r\n"
    for data in (alone, headed):
        got = c.append("INBOX", data)
        assert got[-1].endswith("] APPEND completed."), got
    c.ok("NOOP")

    def fetch(n, item):
        got = c.cmd(f"FETCH {n} ({item})")
        assert got[-1].endswith(" OK FETCH completed."), (item, got)
        assert len(got) == 2 and got[0].startswith(f"* {n} FETCH ("), got
        return got[0][len(f"* {n} FETCH ("):-1]

    text = "{13}\r\nhello world\r\n"
    for item, want in [
        ("RFC822.SIZE", "RFC822.SIZE 13"),
        ("BODY.PEEK[]", "BODY[] " + text),
        ("BODY.PEEK[HEADER]", "BODY[HEADER] {0}\r\n"),
        ("RFC822.HEADER", "RFC822.HEADER {0}\r\n"),
        ("BODY.PEEK[TEXT]", "BODY[TEXT] " + text),
        ("BODY.PEEK[1]", "BODY[1] " + text),
    ]:
        assert fetch(1, item) == want, item
    for item in ("ENVELOPE", "BODYSTRUCTURE", "BODY", "BODY.PEEK[TEXT]"):
        assert fetch(1, item) == fetch(2, item), item
    assert '"7BIT" 13 1' in fetch(1, "BODYSTRUCTURE").upper()
    assert numbers(c.cmd("SEARCH BODY hello")) == [1, 2]


def test_parts_of_header_fields_alone(port):
    """A part, and a message a message/rfc822 part carries, may be header
    fields alone: each is shown with an empty body, its header without an
    empty line, and the parts after it are all there."""
    c = selected(port)
    for data in [
            b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            b"Content-Type: text/plain\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--\r\n",
            b"Content-Type: message/rfc822\r\n\r\n"
            b"Subject: inner\r\nFrom: a@b\r\n"]:
        got = c.append("INBOX", data)
        assert got[-1].endswith("] APPEND completed."), got
    c.ok("NOOP")
    got = c.cmd("FETCH 1 (BODYSTRUCTURE)")
    assert got[0] == (
        '* 1 FETCH (BODYSTRUCTURE (("text" "plain" NIL NIL NIL "7bit" 0 0 '
        'NIL NIL NIL NIL)("text" "plain" NIL NIL NIL "7bit" 3 0 NIL NIL NIL '
        'NIL) "mixed" ("boundary" "b") NIL NIL NIL))'), got
    inner = "Subject: inner\r\nFrom: a@b\r\n"
    for n, item, want in [
        (1, "BODY.PEEK[1]", "BODY[1] {0}\r\n"),
        (1, "BODY.PEEK[1.MIME]",
         "BODY[1.MIME] {26}\r\nContent-Type: text/plain\r\n"),
        (1, "BODY.PEEK[2]", "BODY[2] {3}\r\ntwo"),
        (1, "BODY.PEEK[2.MIME]", "BODY[2.MIME] {8}\r\nX: 2\r\n\r\n"),
        (2, "BODY.PEEK[1]", "BODY[1] {27}\r\n" + inner),
        (2, "BODY.PEEK[1.HEADER]", "BODY[1.HEADER] {27}\r\n" + inner),
        (2, "BODY.PEEK[1.TEXT]", "BODY[1.TEXT] {0}\r\n"),
        (2, "BODY.PEEK[1.HEADER.FIELDS (Subject)]",
         "BODY[1.HEADER.FIELDS (Subject)] {16}\r\nSubject: inner\r\n"),
        (2, "BODY.PEEK[1.HEADER.FIELDS.NOT (Subject)]",
         "BODY[1.HEADER.FIELDS.NOT (Subject)] {11}\r\nFrom: a@b\r\n"),
    ]:
        got = c.cmd(f"FETCH {n} ({item})")
        assert got == [f"* {n} FETCH ({want})", got[-1]], item
        assert got[-1].endswith(" OK FETCH completed."), (item, got)
    for criteria, want in [
        ("BODY two", [1]),
        ("HEADER Content-Type multipart", [1]),
        ("HEADER Content-Type rfc822", [2]),
    ]:
        assert numbers(c.cmd(f"SEARCH {criteria}")) == want, criteria
