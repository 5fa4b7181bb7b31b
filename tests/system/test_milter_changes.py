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
        first = s.send("sender@remote.test", ["bob@ex.com"], SENT)
        s.vorn.wait_line(f"[SMTP queue MID={first}] => bob@ex.com local deliver OK")
        # The same message again, changed alike: the sender's Message-ID is
        # the one the first delivery recorded.
        again = s.send("sender@remote.test", ["bob@ex.com"], SENT)
        s.vorn.wait_line(f"[SMTP queue MID={again}] ** => bob@ex.com Discard message "
                         "duplicate (possibly redirect loop).")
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
