"""Mail end to end: sent by SMTP, queued, delivered by the queue pass that
the queued mail starts into the recipient's maildir inbox and read back over
IMAP with imaplib."""
import imaplib
import re
import smtplib
import time

import waits
from conftest import WAKING_QUEUE
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_data import ID, queued
from test_smtp_rcpt_auth import mail, swaks  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)


def until_in_inbox(m, seconds, why):
    """Selects INBOX read-only until it holds a message."""
    deadline = time.monotonic() + seconds
    while True:
        typ, data = m.select("INBOX", readonly=True)
        assert typ == "OK"
        if int(data[0]) > 0:
            return
        assert time.monotonic() < deadline, why
        time.sleep(0.02)


def until_unqueued(tmp_path):
    """The pass removes the item just after the delivery that IMAP saw."""
    waits.until(lambda: not queued(tmp_path), "delivered but still queued", interval=0.1)


def test_message_sent_by_swaks_is_read_with_imaplib_within_two_seconds(imap, tmp_path):  # noqa: F811
    # The queue timer at its own period of 10 seconds: the queued message
    # itself must start the pass.
    s, port, _ = imap(env=WAKING_QUEUE)
    m = imaplib.IMAP4("127.0.0.1", port)
    assert m.login("ann@local.test", "pw")[0] == "OK"
    out = swaks(s.port, "--to", "ann@local.test", "--header", "Subject: end to end",
                "--body", "over the queue\n.dot line")
    mid = ID.match(re.search(r"<-  (250 Mail queued with id: \S+)", out).group(1)).group(1)
    until_in_inbox(m, 2, "not readable within 2 s of the 250")
    typ, data = m.fetch("1", "(BODY.PEEK[])")
    assert typ == "OK"
    text = data[0][1]
    assert text.startswith(b"Return-Path: <sender@remote.test>\r\nEnvelope-to: ann@local.test\r\n")
    assert b"\r\nReceived: from [127.0.0.1] (helo=client.test)\r\n" in text
    assert f"\tid {mid}\r\n\tfor ann@local.test; ".encode() in text
    assert b"\r\nSubject: end to end\r\n" in text
    assert b"\r\n\r\nover the queue\r\n.dot line\r\n" in text
    assert m.logout()[0] == "BYE"
    until_unqueued(tmp_path)


def test_message_of_header_fields_alone_reaches_the_inbox(imap, tmp_path):  # noqa: F811
    # No empty line after the fields, which a message may leave out when it
    # has no body: delivery must not leave it in the queue.
    s, port, _ = imap(env=WAKING_QUEUE)
    with smtplib.SMTP("127.0.0.1", s.port, local_hostname="client.test") as c:
        assert c.ehlo()[0] == 250
        assert c.mail("sender@remote.test")[0] == 250
        assert c.rcpt("ann@local.test")[0] == 250
        code, reply = c.data(b"Subject: alone\r\n")
    assert code == 250
    mid = ID.match(f"250 {reply.decode()}").group(1)
    m = imaplib.IMAP4("127.0.0.1", port)
    assert m.login("ann@local.test", "pw")[0] == "OK"
    until_in_inbox(m, waits.DEADLINE, "not in INBOX")
    typ, data = m.fetch("1", "(ENVELOPE BODY.PEEK[])")
    assert typ == "OK"
    envelope, text = data[0][0], data[0][1]
    # No Date or address fields; the delivery added the Message-ID.
    assert envelope.decode() == (f'1 (ENVELOPE (NIL "alone" NIL NIL NIL NIL NIL NIL NIL "<{mid}>") '
                                 f"BODY[] {{{len(text)}}}")
    assert text.startswith(b"Return-Path: <sender@remote.test>\r\n")
    assert text.endswith(f"\r\nSubject: alone\r\nMessage-ID: <{mid}>\r\n".encode())
    assert b"\r\n\r\n" not in text
    assert m.logout()[0] == "BYE"
    until_unqueued(tmp_path)
