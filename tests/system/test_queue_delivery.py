"""Delivery from the queue through the real binary: mail sent in by SMTP
for bob and carol of ex.com reaches their maildir inboxes (or an LMTP
server) in the queue pass, with the envelope fields on top, duplicates,
full mailboxes and retries handled as the journal says."""
import contextlib
import email.header
import imaplib
import json
import re
import smtplib
import sqlite3
import time

import pytest
from aiosmtpd.controller import Controller
from aiosmtpd.lmtp import LMTP

import waits
from conftest import free_port
from settings_kit import add_json_userdb, bind_maildir, set_list, setting
from test_listeners import accepts
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import SERVER_NAME, start  # noqa: F401  (fixture)

DOMAIN = "ex.com"
QUEUED = re.compile(r"Mail queued with id: ([0-9a-f]{32}@" + re.escape(SERVER_NAME) + ")")
DATE = r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}"
# A queue pass every 200 ms instead of every 10 seconds.
FAST_PASSES = {"VORN_TEST_QUEUE_PERIOD_MS": "200"}


def set_quota(data, email_address, megabytes):
    """Gives a user of the JSON user database a quota (0: none)."""
    path = data / "udb" / f"jsonUserDB_{LOCAL_ID}.gob"
    db = json.loads(path.read_text())
    for user in db["Users"]:
        if user["Email"] == email_address:
            user["Quota"] = megabytes
    path.write_text(json.dumps(db))


class Server:
    def __init__(self, started, data, queue_dir):
        self.vorn = started.vorn
        self.port = started.port
        self.imap_port = setting(data, "IMAPListenPort")
        self.data = data
        self.queue_dir = queue_dir

    def send(self, sender, rcpts, text):
        """One SMTP transaction from 127.0.0.1; the queue message ID."""
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="client.test",
                          timeout=waits.DEADLINE) as c:
            code, reply = c.ehlo("client.test")
            assert code == 250
            c.mail(sender)
            for rcpt in rcpts:
                assert c.rcpt(rcpt)[0] == 250
            code, reply = c.data(text)
        assert code == 250, reply
        return QUEUED.search(reply.decode()).group(1)

    def send_again(self, first_text, again_text):
        """Sends first_text to bob, then again_text, which is the same
        message: the first is delivered, the second dropped as its
        duplicate."""
        first = self.send("sender@remote.test", ["bob@ex.com"], first_text)
        self.vorn.wait_line(f"[SMTP queue MID={first}] => bob@ex.com local deliver OK")
        again = self.send("sender@remote.test", ["bob@ex.com"], again_text)
        self.vorn.wait_line(f"[SMTP queue MID={again}] ** => bob@ex.com Discard message "
                            "duplicate (possibly redirect loop).")

    def queue_rows(self):
        db = self.queue_dir / "meta" / "smtp_queue.sqlite3"
        with sqlite3.connect(db) as conn:
            return conn.execute("select rcpt_email, retry_count, last_try_time, sender_email "
                                "from queue order by recv_time").fetchall()

    def drained(self, timeout=None):
        """Waits until the queue has no row and its spool no file."""
        deadline = waits.deadline(timeout)
        while (self.queue_rows() or self.spool_files()) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.queue_rows() == [] and self.spool_files() == []

    def spool_files(self):
        spool = self.queue_dir / "spool"
        return sorted(p.name for p in spool.iterdir()) if spool.exists() else []

    def maildir(self, lp):
        return self.data / "mail" / DOMAIN / lp / ".maildir"

    def inbox(self, lp):
        """The messages of a user's INBOX, oldest first, fetched over IMAP."""
        return self.folder(lp, "INBOX")

    def folder(self, lp, name):
        """The messages of a user's folder, oldest first, fetched over IMAP."""
        imap = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=waits.DEADLINE)
        try:
            assert imap.login(f"{lp}@{DOMAIN}", "pw")[0] == "OK"
            assert imap.select(name, readonly=True)[0] == "OK"
            typ, data = imap.fetch("1:*", "(BODY.PEEK[])")
            assert typ == "OK", data
            return [part[1] for part in data if isinstance(part, tuple)]
        finally:
            imap.logout()


@pytest.fixture
def server(start, configured, tmp_path):  # noqa: F811
    """Starts vorn with bob and carol (password "pw") at ex.com on maildir
    folders and passes every 200 ms; further settings are written first."""
    data = configured
    bind_maildir(data, [DOMAIN])
    add_json_userdb(data, LOCAL_ID, DOMAIN, [("bob@ex.com", "pw"), ("carol@ex.com", "pw")])

    def go(**settings):
        s = Server(start(env=FAST_PASSES, **settings), data, tmp_path / "queue")
        # The start waits for SMTP alone; IMAP may open a moment later.
        # Inside a namespace the caller waits in there.
        assert settings.get("netns") or accepts(s.imap_port, vorn=s.vorn)
        return s
    return go


def header_names(message):
    head = message.split(b"\r\n\r\n", 1)[0]
    return [line.split(b":", 1)[0].lower() for line in head.split(b"\r\n")
            if line and line[:1] not in (b" ", b"\t")]


def test_message_lands_in_the_inbox_with_the_envelope_fields_on_top(server):
    s = server()
    # The old form, with blanks before the colon, names the same fields.
    text = ("Return-Path: <forged@x.test>\r\nDelivered-To: someone@x.test\r\n"
            "envelope-to: other@x.test\r\nDELIVERY-DATE: Mon, 01 Jan 2001 00:00:00 +0000\r\n"
            "\tcontinued\r\nReturn-Path : <forged@evil.test>\r\n"
            "Delivered-To\t: forged@evil.test\r\nSubject: hello\r\n\r\nBody line\r\n")
    mid = s.send("sender@remote.test", ["bob@ex.com"], text)
    s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    s.vorn.wait_line(f"[SMTP queue MID={mid}] <= sender@remote.test from [127.0.0.1] "
                     "HELO=client.test ESMTP")
    assert s.drained()

    [got] = s.inbox("bob")
    assert re.match(rb"Return-Path: <sender@remote\.test>\r\nEnvelope-to: bob@ex\.com\r\n"
                    rb"Delivery-date: " + DATE.encode() + rb"\r\nReceived: from \[127\.0\.0\.1\]",
                    got), got[:300]
    names = header_names(got)
    for name in (b"return-path", b"envelope-to", b"delivery-date"):
        assert names.count(name) == 1, names
    assert b"delivered-to" not in names
    assert b"forged@x.test" not in got and b"2001" not in got and b"continued" not in got
    assert b"evil.test" not in got
    # Without a Message-ID of its own the message gets the queue's, last.
    assert got.endswith(f"Subject: hello\r\nMessage-ID: <{mid}>\r\n\r\nBody line\r\n".encode())


def test_same_message_id_is_discarded_for_bob_and_delivered_for_carol(server):
    s = server()
    text = "Message-ID: <Once@Remote.Test>\r\nSubject: once\r\n\r\nHi\r\n"
    first = s.send("sender@remote.test", ["bob@ex.com"], text)
    s.vorn.wait_line(f"[SMTP queue MID={first}] => bob@ex.com local deliver OK")
    again = s.send("sender@remote.test", ["bob@ex.com", "carol@ex.com"], text)
    s.vorn.wait_line(f"[SMTP queue MID={again}] ** => bob@ex.com Discard message duplicate "
                     "(possibly redirect loop).")
    s.vorn.wait_line(f"[SMTP queue MID={again}] => carol@ex.com local deliver OK")
    # The run's files reach cur/ together at its end, before the queue
    # lets their items go.
    assert s.drained()
    assert len(s.inbox("bob")) == 1
    assert len(s.inbox("carol")) == 1


def test_a_message_id_in_another_form_is_the_same_message(server):
    """The duplicate check reads a Message-ID as the reader does: a blank
    before the colon names the field, a fold before the value or within it
    gives the value written on one line, and no second Message-ID is added
    to a message that has one."""
    s = server()
    pairs = [
        ("Message-Id : <spaced@remote.test>\r\nSubject: spaced\r\n\r\nHi\r\n",
         "Message-Id : <spaced@remote.test>\r\nSubject: spaced\r\n\r\nHi\r\n"),
        ("Message-ID:\r\n <folded@remote.test>\r\nSubject: folded\r\n\r\nHi\r\n",
         "Message-ID: <folded@remote.test>\r\nSubject: folded\r\n\r\nHi\r\n"),
    ]
    for first_text, again_text in pairs:
        s.send_again(first_text, again_text)
    assert s.drained()
    stored = s.inbox("bob")
    assert len(stored) == len(pairs)
    for got in stored:
        assert len(re.findall(rb"(?im)^message-id[ \t]*:", got)) == 1, got


def test_full_mailbox_refuses_with_a_notice_and_takes_the_resend_later(server, configured):
    set_quota(configured, "bob@ex.com", 1)
    s = server()
    # Two megabytes that another program put into bob's inbox.
    new = s.maildir("bob") / "new"
    new.mkdir(parents=True)
    (new / "1700000000.M1P1.other:2,").write_bytes(
        b"Subject: big\r\n\r\n" + b"x" * (2 << 20) + b"\r\n")
    text = "Message-ID: <resend@ex.com>\r\nSubject: for bob\r\n\r\nHi\r\n"
    mid = s.send("carol@ex.com", ["bob@ex.com"], text)
    s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver FAIL. Quota exceeded.")
    notice = s.vorn.wait_line("=> carol@ex.com local deliver OK")
    assert mid not in notice
    assert s.drained()
    assert all(rcpt != "bob@ex.com" or sender != "carol@ex.com"
               for rcpt, _, _, sender in s.queue_rows())
    [got] = s.inbox("carol")
    subject = email.message_from_bytes(got)["Subject"]
    assert str(email.header.make_header(email.header.decode_header(subject))) == \
        "Ошибка доставки письма. Ящик получателя полон."

    # The owner made room: the same message sent again arrives.
    set_quota(configured, "bob@ex.com", 0)
    resent = s.send("carol@ex.com", ["bob@ex.com"], text)
    s.vorn.wait_line(f"[SMTP queue MID={resent}] => bob@ex.com local deliver OK")
    assert s.drained()
    assert any(b"Subject: for bob" in m for m in s.inbox("bob"))


class LmtpServer(Controller):
    def factory(self):
        return LMTP(self.handler)


@contextlib.contextmanager
def lmtp_peer(handler, kind=LmtpServer):
    """An LMTP server on a free loopback port while the block runs; gives
    the settings that hand local delivery to it."""
    port = free_port()
    lmtp = kind(handler, hostname="127.0.0.1", port=port)
    lmtp.start()
    try:
        yield {"LMTPDelivery": True, "LMTPHost": "127.0.0.1", "LMTPPort": port}
    finally:
        lmtp.stop()


class Keep:
    def __init__(self):
        self.envelopes = []

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.append(envelope)
        return "250 2.0.0 OK"


def test_lmtp_delivery_hands_the_edited_message_over(server):
    keep = Keep()
    with lmtp_peer(keep) as lmtp:
        s = server(**lmtp)
        mid = s.send("sender@remote.test", ["bob@ex.com"],
                     "Envelope-to: x@x.test\r\nSubject: via lmtp\r\n\r\nHi\r\n")
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    [env] = keep.envelopes
    assert (env.mail_from, env.rcpt_tos) == ("sender@remote.test", ["bob@ex.com"])
    assert re.match(rb"Return-Path: <sender@remote\.test>\r\nEnvelope-to: bob@ex\.com\r\n"
                    rb"Delivery-date: ", env.original_content)
    assert b"x@x.test" not in env.original_content
    assert f"Subject: via lmtp\r\nMessage-ID: <{mid}>\r\n".encode() in env.original_content
    assert not s.maildir("bob").exists()
    assert s.drained()


def test_retries_follow_the_strategy_then_the_item_goes_with_notices(server, configured):
    set_list(configured, "SMTPRetryStrategy", [1, 1])
    # Nothing listens on the LMTP port: every hand-off fails for a while.
    s = server(RetryBeforeNotify=0, LMTPDelivery=True, LMTPHost="127.0.0.1",
               LMTPPort=free_port())
    mid = s.send("carol@ex.com", ["bob@ex.com"], "Subject: s\r\n\r\nHi\r\n")
    seen = []  # (count, last try time) of bob's item as it changes
    deadline = waits.deadline()
    while time.monotonic() < deadline:
        rows = [(count, last) for rcpt, count, last, sender in s.queue_rows()
                if rcpt == "bob@ex.com"]
        if not rows:
            break
        if rows[0] != (seen[-1] if seen else (0, None)) and rows[0][0] > 0:
            # A retry only comes once the wait after the last failure passed.
            if seen:
                assert time.time() >= seen[-1][1] + 1
            seen.append(rows[0])
        time.sleep(0.02)
    assert [count for count, _ in seen] == [1, 2]
    s.vorn.wait_line(f"[SMTP queue MID={mid}] ** => bob@ex.com Discard message due to "
                     "retry limit exceeded.")
    assert len([line for line in s.vorn.lines
                if f"MID={mid}] == Retry carol@ex.com => bob@ex.com" in line]) == 2
    # The waiting notice after the first failure, the exhausted one at the
    # end, each a queue message of its own to carol.
    def notices():
        return {re.search(r"MID=(\S+)\]", line).group(1) for line in list(s.vorn.lines)
                if "<= delivery-daemon@ex.com from [127.0.0.1]" in line}
    waits.until(lambda: len(notices()) >= 2, "two notices", s.vorn)
    assert len(notices()) == 2, s.vorn.lines


class ClosingAtQuit(LMTP):
    """An LMTP server that answers the data and then closes instead of
    answering QUIT."""

    async def smtp_QUIT(self, arg):
        self.transport.close()


class ClosingLmtpServer(Controller):
    def factory(self):
        return ClosingAtQuit(self.handler)


def test_lmtp_hand_off_that_the_server_took_is_not_made_again(server, configured):
    # Short waits, so that a hand-off taken for failed would come again soon.
    set_list(configured, "SMTPRetryStrategy", [1, 1])
    keep = Keep()
    with lmtp_peer(keep, ClosingLmtpServer) as lmtp:
        s = server(**lmtp)
        mids = [s.send("sender@remote.test", ["bob@ex.com"],
                       f"Subject: hand-off {n}\r\n\r\nHi\r\n") for n in range(5)]
        assert s.drained()
    subjects = sorted(re.search(rb"Subject: (hand-off \d)", env.original_content)[1]
                      for env in keep.envelopes)
    assert subjects == [f"hand-off {n}".encode() for n in range(5)]
    for mid in mids:
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    assert not [line for line in s.vorn.lines if "local deliver FAIL" in line]


class RefusingBob(Keep):
    """Takes the message for anyone but bob, whom RCPT refuses for good."""

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address == "bob@ex.com":
            return "550 5.1.1 <bob@ex.com> no such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"


def test_delivery_that_fails_for_good_goes_at_once_and_says_why(server, configured):
    """The LMTP server refuses the recipient: that holds for every attempt,
    so it is not retried for days, the journal names the cause and the
    sender is told (through the same LMTP server)."""
    keep = RefusingBob()
    with lmtp_peer(keep) as lmtp:
        s = server(**lmtp)
        mid = s.send("carol@ex.com", ["bob@ex.com"], "Subject: refused\r\n\r\nHi\r\n")
        line = s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver ")
        assert line == (f"<6>[SMTP queue MID={mid}] => bob@ex.com local deliver PERMANENT ERROR: "
                        "550 5.1.1 <bob@ex.com> no such mailbox here"), line
        s.vorn.wait_line("=> carol@ex.com local deliver OK")
        assert s.drained()
    assert not [line for line in s.vorn.lines if f"MID={mid}] == Retry" in line]
    [notice] = keep.envelopes
    assert notice.rcpt_tos == ["carol@ex.com"]
    subject = email.message_from_bytes(notice.original_content)["Subject"]
    assert str(email.header.make_header(email.header.decode_header(subject))) == \
        "Ошибка доставки письма. Ошибка сервера получателя."


def test_spam_scores_in_other_formats_are_read_and_never_cost_the_message(server, configured):
    """The scores other filters write: each message is delivered, the rule
    decides on the first number of the field, and a field without one is
    passed over with a warning naming it."""
    (configured / "mail" / DOMAIN).mkdir(parents=True, exist_ok=True)
    (configured / "mail" / DOMAIN / "vorn_rules.json").write_text(json.dumps([{
        "Name": "spam",
        "Condition": {"Op": "and", "Conditions": [["spam_score", ">=", "5"]]},
        "Action": {"Actions": [["to_folder", "Junk"]]}}]))
    s = server(SpamScoreMimeHeader="X-Spam-Score")
    scores = ["4.2/5.0", "****", "-0.1 (required 5.0)", "7"]
    mids = [s.send("sender@remote.test", ["bob@ex.com"],
                   f"X-Spam-Score: {score}\r\nSubject: scored {n}\r\n\r\nHi\r\n")
            for n, score in enumerate(scores)]
    for mid in mids:
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
    assert s.drained()
    warning = s.vorn.wait_line("spam score field")
    assert warning == (f"<4>[SMTP queue MID={mids[1]}] spam score field "
                       'X-Spam-Score gives no number: "****"'), warning

    def subjects(folder):
        return sorted(email.message_from_bytes(m)["Subject"] for m in s.folder("bob", folder))
    assert subjects("INBOX") == ["scored 0", "scored 1", "scored 2"]
    assert subjects("Junk") == ["scored 3"]
    assert not [line for line in s.vorn.lines if "PERMANENT" in line or "FAIL" in line]
