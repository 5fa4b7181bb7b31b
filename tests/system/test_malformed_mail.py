"""Mail whose header the server must split with care, through the real
binary. A header ends at its first line that is neither a field nor a
continuation (an mbox "From " line first excepted), and that line begins
the body. Sent by SMTP, a message is delivered from the queue with an
empty line before such a line, so that any reader of the stored file
splits it where the server does; APPENDed, it is stored as it came. Either
way every section IMAP gives agrees with the whole message, every size it
states is that of the bytes it sends, and no NUL byte goes out."""
import imaplib
import re
import socket
import sqlite3

import waits
from test_queue_delivery import server  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

INDEX = "vorn_info.sqlite3"

# (name, message, its header: the fields before the line that ends them)
MALFORMED = [
    ("no header at all", b"hello world\r\nsecond line\r\n", b""),
    ("a line after the first field",
     b"Subject: a\r\nnot a header\r\nFrom: b@c\r\n\r\nbody\r\n", b"Subject: a\r\n"),
    ("a broken line amid the fields",
     b"From: Ann <ann@x.test>\r\nMessage-ID: <amid@x.test>\r\nbroken line\r\n"
     b"Subject: after it\r\nMessage-ID: <later@x.test>\r\n\r\nbody\r\n",
     b"From: Ann <ann@x.test>\r\nMessage-ID: <amid@x.test>\r\n"),
    ("a first line with a blank before its colon", b"Meeting at 10:30\r\nsee you\r\n", b""),
]

MBOX = (b"From ann@x.test Mon Jan  1 00:00:00 2024\r\n"
        b"From: Ann <ann@x.test>\r\nSubject: mbox\r\n\r\nbody\r\n")
EIGHT_BIT = ("Тема: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
             "--b\r\n\r\none\r\n--b\r\nContent-Type: application/pdf\r\n\r\n"
             "%PDF\r\n--b--\r\n").encode()
# Odd messages sent by SMTP: (name, message, what follows the empty line
# of the stored message, with NUL shown as 0x80). The server stores a
# bare LF as CR LF.
ODD = [(name, text, text[len(header):]) for name, text, header in MALFORMED] + [
    ("a first line that is a continuation",
     b" folded first\r\nSubject: s\r\n\r\nbody\r\n",
     b" folded first\r\nSubject: s\r\n\r\nbody\r\n"),
    # Below the delivery's fields it is no longer the first line.
    ("an mbox From line", MBOX, MBOX),
    ("an 8-bit field name", EIGHT_BIT, EIGHT_BIT[EIGHT_BIT.index(b"--b"):]),
    ("bare LFs", b"Subject: lf\nX: y\n\nline one\nline two\r\n", b"line one\r\nline two\r\n"),
    ("NUL bytes", b"Subject: nul\r\n\r\nbefore\x00after\r\n\x00\r\n",
     b"before\x80after\r\n\x80\r\n"),
]
# The fields a local delivery writes in front of a message.
TRACE = re.compile(rb"Return-Path: <sender@remote\.test>\r\nEnvelope-to: bob@ex\.com\r\n"
                   rb"Delivery-date: [^\r\n]+\r\nReceived: from \[127\.0\.0\.1\][^\r\n]*\r\n"
                   rb"(\t[^\r\n]*\r\n)+")
LEAF_SIZES = re.compile(rb'"7BIT" (\d+) (\d+)', re.I)


def login(s):
    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert imap.login("bob@ex.com", "pw")[0] == "OK"
    assert imap.select("INBOX", readonly=True)[0] == "OK"
    return imap


def fetch(imap, n, item):
    """One item of message `n`: a literal's bytes, or the response line."""
    typ, data = imap.fetch(str(n), f"({item})")
    assert typ == "OK", (item, data)
    got = data[0][1] if isinstance(data[0], tuple) else data[0]
    assert b"\x00" not in got, (item, got)
    return got


def append_raw(s, message):
    """APPENDs `message` to bob's INBOX with its bytes exactly as given,
    which imaplib would turn to CR LF line ends."""
    with socket.create_connection(("127.0.0.1", s.imap_port), timeout=waits.DEADLINE) as c:
        f = c.makefile("rb")

        def until(tag):
            while not (line := f.readline()).startswith(tag):
                assert line, "connection closed"
            return line
        f.readline()
        c.sendall(b"a LOGIN bob@ex.com pw\r\n")
        assert until(b"a ").startswith(b"a OK")
        c.sendall(b"b APPEND INBOX {%d}\r\n" % len(message))
        assert f.readline().startswith(b"+")
        c.sendall(message + b"\r\n")
        assert until(b"b ").startswith(b"b OK")
        c.sendall(b"c LOGOUT\r\n")
        until(b"c ")


def check_split(imap, n):
    """Message `n`'s sections agree with its whole and with the sizes the
    server states. Answers its whole, header and text."""
    whole = fetch(imap, n, "BODY.PEEK[]")
    header = fetch(imap, n, "BODY.PEEK[HEADER]")
    text = fetch(imap, n, "BODY.PEEK[TEXT]")
    assert header + text == whole, (header, text)
    size = fetch(imap, n, "RFC822.SIZE")
    assert re.search(rb"RFC822\.SIZE (\d+)", size)[1] == str(len(whole)).encode()
    return whole, header, text


def check_read(imap, n, header, text, subject, message_id):
    """Message `n` is `header` and `text`, and its envelope and structure
    are those of that header and a plain text body."""
    assert check_split(imap, n) == (header + text, header, text)
    envelope = fetch(imap, n, "ENVELOPE").decode()
    assert re.search(r'ENVELOPE \("[^"]*" ' + subject + " ", envelope) or \
        re.search(r"ENVELOPE \(NIL " + subject + " ", envelope), envelope
    assert envelope.endswith(f" {message_id}))"), envelope
    structure = fetch(imap, n, "BODYSTRUCTURE").decode().upper()
    lines = text.count(b"\n")
    assert '"TEXT" "PLAIN" ' in structure and \
        f'"7BIT" {len(text)} {lines}' in structure, structure


def subject_of(header):
    found = re.search(rb"^Subject: ([^\r\n]*)", header, re.M)
    return f'"{found[1].decode()}"' if found else "NIL"


def test_sent_by_smtp_its_text_follows_the_first_empty_line(server):  # noqa: F811
    s = server()
    sent = {}
    for name, text, after in ODD:
        sent[s.send("sender@remote.test", ["bob@ex.com"], text)] = (name, after)
    for mid in sent:
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    assert s.drained()

    imap = login(s)
    try:
        for n, (mid, (name, after)) in enumerate(sent.items(), start=1):
            whole, header, text = check_split(imap, n)
            # Any reader that splits at the first empty line reads the text
            # the server reads.
            assert whole.split(b"\r\n\r\n", 1)[1] == text == after, (name, whole)
            assert TRACE.match(header), (name, header)
            # The message's own first line continues no field of the server.
            received = fetch(imap, n, "BODY.PEEK[HEADER.FIELDS (RECEIVED)]")
            assert b"folded" not in received and received.endswith(b"\r\n\r\n"), received
            structure = fetch(imap, n, "BODYSTRUCTURE")
            if name == "an 8-bit field name":
                assert b'"MIXED"' in structure.upper(), structure
                assert b'"APPLICATION" "PDF"' in structure.upper(), structure
                assert fetch(imap, n, "BODY.PEEK[2]") == b"%PDF"
            else:
                assert LEAF_SIZES.search(structure).groups() == (
                    str(len(text)).encode(), str(text.count(b"\n")).encode()), (name, structure)
        # The fields before the line that ends a header stay the header's.
        numbers = {name: n for n, (name, _) in enumerate(sent.values(), start=1)}
        for name, subject in (("bare LFs", b'"lf"'), ("NUL bytes", b'"nul"'),
                              ("a line after the first field", b'"a"')):
            envelope = fetch(imap, numbers[name], "ENVELOPE")
            assert subject in envelope, (name, envelope)
    finally:
        imap.logout()


def test_appended_it_is_stored_as_it_came(server):  # noqa: F811
    s = server()
    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    try:
        assert imap.login("bob@ex.com", "pw")[0] == "OK"
        for name, text, _ in MALFORMED:
            typ, data = imap.append("INBOX", None, None, text)
            assert typ == "OK", (name, data)
        assert imap.select("INBOX", readonly=True)[0] == "OK"
        for n, (name, text, header) in enumerate(MALFORMED, start=1):
            own_id = re.search(rb"^Message-ID: (<[^>]*>)", header, re.M)
            check_read(imap, n, header, text[len(header):], subject_of(header),
                       f'"{own_id[1].decode()}"' if own_id else "NIL")
    finally:
        imap.logout()


# Messages APPENDed byte for byte: (name, message, its header as stored).
APPENDED = [
    ("an mbox From line", MBOX, MBOX[:MBOX.index(b"\r\n\r\n") + 4]),
    ("an 8-bit field name", EIGHT_BIT, EIGHT_BIT[:EIGHT_BIT.index(b"--b")]),
    ("bare LFs", b"Subject: lf\nX: y \n\nline one\nline two\n", b"Subject: lf\nX: y \n\n"),
    ("bare LFs in parts",
     b"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
     b"one\ntwo\n--b\n\nthree\n--b--\n",
     b"Content-Type: multipart/mixed; boundary=b\n\n"),
    ("NUL bytes", b"Subject: nul\r\n\r\nbefore\x00after\r\n", b"Subject: nul\r\n\r\n"),
]


def test_appended_sections_agree_with_the_message(server):  # noqa: F811
    s = server()
    for _, text, _ in APPENDED:
        append_raw(s, text)
    imap = login(s)
    try:
        for n, (name, text, header) in enumerate(APPENDED, start=1):
            # The stored bytes stay; only a NUL goes out as 0x80.
            shown = text.replace(b"\x00", b"\x80")
            assert check_split(imap, n) == (shown, header, shown[len(header):]), name
        mbox = fetch(imap, 1, "ENVELOPE")
        assert b'"mbox" (("Ann" NIL "ann" "x.test"))' in mbox, mbox
        assert b'"MIXED"' in fetch(imap, 2, "BODYSTRUCTURE").upper()
        assert fetch(imap, 2, "BODY.PEEK[2]") == b"%PDF"
        # The sizes in the structure are those of the bytes fetched.
        assert LEAF_SIZES.search(fetch(imap, 3, "BODYSTRUCTURE")).groups() == (b"18", b"2")
        structure = fetch(imap, 4, "BODYSTRUCTURE")
        parts = LEAF_SIZES.findall(structure)
        assert [fetch(imap, 4, f"BODY.PEEK[{i}]") for i in (1, 2)] == [b"one\ntwo", b"three"]
        assert parts == [(b"7", b"1"), (b"5", b"0")], structure
        assert fetch(imap, 4, "BODY.PEEK[1.MIME]") == b"Content-Type: text/plain\n\n"
        assert fetch(imap, 3, "BODY.PEEK[HEADER.FIELDS (X)]") == b"X: y \n\n"
    finally:
        imap.logout()


def test_texts_of_an_earlier_reader_are_made_again_once(server):  # noqa: F811
    s = server()
    append_raw(s, EIGHT_BIT)
    imap = login(s)
    right = fetch(imap, 1, "BODYSTRUCTURE"), fetch(imap, 1, "ENVELOPE")
    imap.logout()
    s.vorn.stop()
    # What a reader that took the 8-bit name for the header's end made.
    index = s.maildir("bob") / INDEX
    with sqlite3.connect(index) as db:
        for statement, args in (
                ("update structure set short = ?, full = ?",
                 ('("text" "plain" NIL NIL NIL "7bit" 80 6)',
                  '("text" "plain" NIL NIL NIL "7bit" 80 6 NIL NIL NIL NIL)')),
                ("update envelope set data = ?", ("(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)",)),
                ("update texts_reader set version = version - 1", ())):
            assert db.execute(statement, args).rowcount == 1, statement
    db.close()

    s = server()
    imap = login(s)
    try:
        assert (fetch(imap, 1, "BODYSTRUCTURE"), fetch(imap, 1, "ENVELOPE")) == right
    finally:
        imap.logout()
    s.vorn.stop()
    with sqlite3.connect(index) as db:
        made = db.execute("select id from structure").fetchall()
    db.close()
    # Made again once: a later start keeps what it made.
    s = server()
    imap = login(s)
    imap.logout()
    s.vorn.stop()
    with sqlite3.connect(index) as db:
        assert db.execute("select id from structure").fetchall() == made
    db.close()
