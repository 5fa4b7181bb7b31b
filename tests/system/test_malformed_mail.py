"""Mail whose header holds a line that is no field, through the real
binary: its header ends at that line, which begins its body. Sent by SMTP
it is delivered from the queue; APPENDed it is stored; either way IMAP
gives its bytes back as they came and reads its header, text, envelope and
structure up to that line."""
import imaplib
import re

import waits
from test_queue_delivery import server  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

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
# The fields a local delivery writes in front of a message.
TRACE = re.compile(rb"Return-Path: <sender@remote\.test>\r\nEnvelope-to: bob@ex\.com\r\n"
                   rb"Delivery-date: [^\r\n]+\r\nReceived: from \[127\.0\.0\.1\][^\r\n]*\r\n"
                   rb"(\t[^\r\n]*\r\n)+")


def login(s):
    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert imap.login("bob@ex.com", "pw")[0] == "OK"
    assert imap.select("INBOX", readonly=True)[0] == "OK"
    return imap


def fetch(imap, n, item):
    """One item of message `n`: a literal's bytes, or the response line."""
    typ, data = imap.fetch(str(n), f"({item})")
    assert typ == "OK", (item, data)
    return data[0][1] if isinstance(data[0], tuple) else data[0]


def check_read(imap, n, header, text, subject, message_id):
    """Message `n` is `header` and `text`, and its envelope and structure
    are those of that header and a plain text body."""
    assert fetch(imap, n, "BODY.PEEK[]") == header + text
    # No empty line ends this header: none is shown after it.
    assert fetch(imap, n, "BODY.PEEK[HEADER]") == header
    assert fetch(imap, n, "BODY.PEEK[TEXT]") == text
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


def test_sent_by_smtp_it_is_delivered_as_it_came(server):  # noqa: F811
    s = server()
    sent = {}
    for name, text, header in MALFORMED:
        mid = s.send("sender@remote.test", ["bob@ex.com"], text)
        sent[mid] = (text, header)
    for mid in sent:
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    assert s.drained()

    imap = login(s)
    try:
        for n, mid in enumerate(sent, start=1):
            text, header = sent[mid]
            body = text[len(header):]
            got = fetch(imap, n, "BODY.PEEK[]")
            # The delivery's fields go in front, and a Message-ID after the
            # message's own fields when they hold none; nothing else moves.
            own_id = re.search(rb"^Message-ID: (<[^>]*>)", header, re.M)
            added = b"" if own_id else f"Message-ID: <{mid}>\r\n".encode()
            assert got.endswith(header + added + body), (mid, got)
            assert TRACE.fullmatch(got[:-len(header + added + body)]), got
            check_read(imap, n, got[:-len(body)], body, subject_of(header),
                       f'"{own_id[1].decode()}"' if own_id else f'"<{mid}>"')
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
