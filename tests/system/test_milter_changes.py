"""Fields a milter adds and changes on the way in, through the real binary,
a real milter and the queue to bob's maildir: values folded as milters fold
them (a bare LF and a tab) stay fields of the stored header, where the
rules, the duplicate check and IMAP read them."""
import imaplib
import json
import re
import sys

import waits
from conftest import ROOT
from test_queue_delivery import DOMAIN, server  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

sys.path.insert(0, str(ROOT / "tests" / "milter"))
from fixture import TestMilter  # noqa: E402

SENT = ("From: sender@remote.test\r\nSubject: probe\r\n"
        "Message-ID: <probe@remote.test>\r\n\r\nHi\r\n")
SCRIPT = {"eom_actions": [
    ["addheader", "X-Spam-Score", "7.1\n\t(required 5.0)"],
    ["addheader", "X-Scan", "ok"],
    ["chgheader", "Subject", 1, "[SPAM] probe\n\tfolded"],
]}


def fetch(imap, items):
    typ, data = imap.fetch("1", items)
    assert typ == "OK", data
    return data


def test_folded_fields_of_a_milter_stay_in_the_header(server, configured, tmp_path):  # noqa: F811
    (configured / "mail" / DOMAIN).mkdir(parents=True, exist_ok=True)
    (configured / "mail" / DOMAIN / "vorn_rules.json").write_text(json.dumps([{
        "Name": "spam",
        "Condition": {"Op": "and", "Conditions": [["spam_score", ">=", "5"]]},
        "Action": {"Actions": [["to_folder", "Junk"]]}}]))
    with TestMilter(SCRIPT, tmp_path / "milter") as milter:
        s = server(SpamScoreMimeHeader="X-Spam-Score", MilterScan=True,
                   MilterHostPort=milter.addr)
        # The same message again, changed alike: the sender's Message-ID is
        # the one the first delivery recorded.
        s.send_again(SENT, SENT)
        assert s.drained()
    assert s.inbox("bob") == []

    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert imap.login(f"bob@{DOMAIN}", "pw")[0] == "OK"
    try:
        assert imap.select("Junk", readonly=True)[0] == "OK"
        assert imap.search(None, "ALL")[1] == [b"1"]
        header = fetch(imap, "(BODY.PEEK[HEADER])")[0][1]
        text = fetch(imap, "(BODY.PEEK[TEXT])")[0][1]
        envelope = fetch(imap, "(ENVELOPE)")[0]
    finally:
        imap.logout()
    assert header.endswith(
        b"From: sender@remote.test\r\nSubject: [SPAM] probe\r\n\tfolded\r\n"
        b"Message-ID: <probe@remote.test>\r\n"
        b"X-Spam-Score: 7.1\r\n\t(required 5.0)\r\nX-Scan: ok\r\n\r\n"), header
    assert header.count(b"Message-ID") == 1, header
    assert text == b"Hi\r\n"
    # No date: the message has none.
    assert re.fullmatch(rb'1 \(ENVELOPE \(NIL "\[SPAM\] probe folded" .* '
                        rb'"<probe@remote\.test>"\)\)', envelope), envelope


def imap_session(s, folder):
    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert imap.login(f"bob@{DOMAIN}", "pw")[0] == "OK"
    assert imap.select(folder, readonly=True)[0] == "OK"
    return imap


def test_a_milter_changes_and_removes_fields_named_in_the_old_form(server, tmp_path):  # noqa: F811
    """A field written with a blank before its colon is the field of that
    name to the milter's change and removal, as it is to the reader: the
    sender's forged result goes and the changed subject is the only one."""
    sent = ("From: sender@remote.test\r\n"
            "Authentication-Results : mx.ex.com; dkim=pass header.d=bank.test\r\n"
            "Subject : forged\r\nMessage-ID: <old-form@remote.test>\r\n\r\nHi\r\n")
    script = {"eom_actions": [
        ["chgheader", "Authentication-Results", 1, ""],
        ["chgheader", "Subject", 1, "[SPAM] forged"],
    ]}
    with TestMilter(script, tmp_path / "milter") as milter:
        s = server(MilterScan=True, MilterHostPort=milter.addr)
        mid = s.send("sender@remote.test", ["bob@ex.com"], sent)
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
        headers = [step["args"] for step in milter.steps() if step["step"] == "header"]
    assert s.drained()
    assert ["Authentication-Results", "mx.ex.com; dkim=pass header.d=bank.test"] in headers
    assert ["Subject", "forged"] in headers

    imap = imap_session(s, "INBOX")
    try:
        header = fetch(imap, "(BODY.PEEK[HEADER])")[0][1]
        envelope = fetch(imap, "(ENVELOPE)")[0]
    finally:
        imap.logout()
    assert b"dkim=pass" not in header and b"Authentication-Results" not in header, header
    assert header.endswith(b"From: sender@remote.test\r\nSubject: [SPAM] forged\r\n"
                           b"Message-ID: <old-form@remote.test>\r\n\r\n"), header
    assert b'"[SPAM] forged"' in envelope, envelope


def test_a_milters_fields_on_mail_that_begins_with_an_mbox_line_are_the_headers(
        server, configured, tmp_path):  # noqa: F811
    """Queued behind its trace field, an mbox "From " line first begins the
    body with the sender's fields after it. The milter is shown that header,
    so its score and subject are stored as fields: the spam rule and the
    rule on Subject both act, and the sender's fields stay body text."""
    (configured / "mail" / DOMAIN).mkdir(parents=True, exist_ok=True)
    (configured / "mail" / DOMAIN / "vorn_rules.json").write_text(json.dumps([
        {"Name": "spam",
         "Condition": {"Op": "and", "Conditions": [["spam_score", ">=", "5"]]},
         "Action": {"Actions": [["to_folder", "Junk"]]}},
        {"Name": "copy",
         "Condition": {"Op": "and", "Conditions": [["header", "Subject", "=", "[spam]"]]},
         "Action": {"Actions": [["copy_to", "carol@ex.com"]]}}]))
    sent = ("From sender@remote.test Mon Jan  1 00:00:00 2024\r\n"
            "From: sender@remote.test\r\nSubject: probe\r\n\r\nHi\r\n")
    script = {"eom_actions": [
        ["addheader", "X-Spam-Score", "7.1"],
        ["chgheader", "Subject", 1, "[SPAM] probe"],
    ]}
    with TestMilter(script, tmp_path / "milter") as milter:
        s = server(SpamScoreMimeHeader="X-Spam-Score", MilterScan=True,
                   MilterHostPort=milter.addr)
        mid = s.send("sender@remote.test", ["bob@ex.com"], sent)
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
        s.vorn.wait_line("=> carol@ex.com local deliver OK")
        steps = milter.steps()
    assert s.drained()
    assert [step for step in steps if step["step"] == "header"] == []
    assert "".join(step["args"][0] for step in steps if step["step"] == "body") == sent

    assert s.inbox("bob") == []
    imap = imap_session(s, "Junk")
    try:
        header = fetch(imap, "(BODY.PEEK[HEADER])")[0][1]
        text = fetch(imap, "(BODY.PEEK[TEXT])")[0][1]
    finally:
        imap.logout()
    assert header.endswith(b"X-Spam-Score: 7.1\r\nSubject: [SPAM] probe\r\n"
                           + f"Message-ID: <{mid}>\r\n\r\n".encode()), header
    assert text == sent.encode()
    # The copy carries the milter's fields too, and lands in carol's Junk.
    [copy] = s.folder("carol", "Junk")
    assert b"\r\nSubject: [SPAM] probe\r\n" in copy.split(b"\r\n\r\n", 1)[0], copy
