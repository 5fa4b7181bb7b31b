"""Text from outside in the journal lines on the server's standard error:
a login name with line breaks forges no line, and a spam-score field
without a number gives one short warning for its message, whatever its
size, its count and the rules and recipients that read it."""
import json
import re

from test_imap_session import Imap, imap  # noqa: F401  (fixture)
from test_queue_delivery import DOMAIN, server  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)


def test_a_login_literal_forges_no_line(imap):
    s, port, _ = imap()
    c = Imap(port)
    c.line()
    user = b"x\r\n<3>[System] forged\r\n<6>[System] \x1b[2Jagain"
    assert c.ask("a LOGIN {%d}" % len(user)) == ["+"]
    c.send(user + b" pw\r\n")
    assert c.line() == "a NO Authentication failed."
    escaped = "x\\r\\n<3>[System] forged\\r\\n<6>[System] \\x1B[2Jagain"
    line = s.vorn.wait_line("Incorrect authentication data")
    assert line.startswith("<4>") and line.endswith(f"Username: {escaped}"), line
    told = [line for line in s.vorn.lines if "forged" in line or "again" in line]
    assert len(told) >= 2 and all(escaped in line for line in told), told


def test_a_spam_score_without_a_number_is_told_once_a_message(server, configured):
    (configured / "mail" / DOMAIN).mkdir(parents=True, exist_ok=True)
    (configured / "mail" / DOMAIN / "vorn_rules.json").write_text(json.dumps([
        {"Name": name, "Condition": {"Op": "and", "Conditions": [["spam_score", op, "5"]]},
         "Action": {"Actions": [action]}}
        for name, op, action in [("spam", ">=", ["to_folder", "Junk"]),
                                 ("ham", "<=", ["mark_as_seen"])]]))
    s = server(SpamScoreMimeHeader="X-Spam-Score")
    folded = "\r\n\t".join(["*" * 900] * 2400)  # 2 MB unfolded
    headers = {
        "huge": f"X-Spam-Score: {folded}\r\n",
        "many": "X-Spam-Score: none\r\n" * 5000,
        "mixed": "X-Spam-Score: n/a\r\nX-Spam-Score: 7.5\r\nX-Spam-Score: ????\r\n",
    }
    mids = {kind: s.send("sender@remote.test", ["bob@ex.com", "carol@ex.com"],
                         f"{head}Subject: {kind}\r\n\r\nHi\r\n")
            for kind, head in headers.items()}
    for mid in mids.values():
        for rcpt in ("bob@ex.com", "carol@ex.com"):
            s.vorn.wait_line(f"[SMTP queue MID={mid}] => {rcpt} local deliver OK")
    assert s.drained()
    want = {"huge": r'"\*{256}"\.\.\. \(2\d{6} bytes\)', "many": '"none"', "mixed": '"n/a"'}
    for kind, mid in mids.items():
        warned = [line for line in s.vorn.lines if f"MID={mid}] spam score field" in line]
        assert len(warned) == 1, (kind, warned)
        assert re.fullmatch(re.escape(f"<4>[SMTP queue MID={mid}] spam score field X-Spam-Score "
                                      "gives no number: ") + want[kind], warned[0]), warned
