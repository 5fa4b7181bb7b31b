"""The usage that the quota checks of APPEND and delivery read, through the
real binary: reading it makes no folder, however its checks race the
folder commands of another session."""
import imaplib
import threading

import pytest

import waits
from settings_kit import add_json_userdb, bind_maildir
from test_queue_delivery import DOMAIN, FAST_PASSES, Server, set_quota
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import start  # noqa: F401  (fixture)


@pytest.fixture
def users(start, configured, tmp_path):  # noqa: F811
    """Starts vorn with the users `quotas` names at ex.com (password "pw"),
    each with its quota in megabytes; answers the server."""
    def go(quotas):
        bind_maildir(configured, [DOMAIN])
        add_json_userdb(configured, LOCAL_ID, DOMAIN,
                        [(f"{lp}@{DOMAIN}", "pw") for lp in quotas])
        for lp, mb in quotas.items():
            set_quota(configured, f"{lp}@{DOMAIN}", mb)
        return Server(start(env=FAST_PASSES), configured, tmp_path / "queue")
    return go


def login(s, lp):
    m = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    assert m.login(f"{lp}@{DOMAIN}", "pw")[0] == "OK"
    return m


def listed(m):
    typ, data = m.list()
    assert typ == "OK", data
    return {line.decode().rsplit(' "." ', 1)[1].strip('"') for line in data}


def test_folders_deleted_and_renamed_under_quota_checks_stay_gone(users):
    s = users({"bob": 100})
    stop = threading.Event()
    replies = []  # every reply that is not OK, of any of the clients

    def appending():
        m = login(s, "bob")
        while not stop.is_set():
            typ, data = m.append("INBOX", None, None, b"Subject: a\r\n\r\n" + b"x" * 1024)
            if typ != "OK":
                replies.append(("APPEND", data))
        m.logout()

    def sending():
        while not stop.is_set():
            s.send("sender@remote.test", [f"bob@{DOMAIN}"], "Subject: d\r\n\r\nHi\r\n")

    others = [threading.Thread(target=appending), threading.Thread(target=sending)]
    for t in others:
        t.start()
    m = login(s, "bob")
    before = listed(m)
    rounds = 40
    try:
        for n in range(rounds):
            steps = [("CREATE", lambda: m.create(f"D{n}")),
                     ("APPEND", lambda: m.append(f"D{n}", None, None, b"Subject: d\r\n\r\nd\r\n")),
                     ("SELECT", lambda: m.select(f"D{n}")),
                     ("STORE", lambda: m.store("1", "+FLAGS.SILENT", "(\\Deleted)")),
                     ("EXPUNGE", m.expunge),
                     ("CLOSE", m.close),
                     ("DELETE", lambda: m.delete(f"D{n}")),
                     ("CREATE", lambda: m.create(f"E{n}")),
                     ("RENAME", lambda: m.rename(f"E{n}", f"F{n}"))]
            for name, step in steps:
                typ, data = step()
                if typ != "OK":
                    replies.append((f"{name} {n}", data))
    finally:
        stop.set()
        for t in others:
            t.join()
    assert replies == []
    want = before | {f"F{n}" for n in range(rounds)}
    assert listed(m) == want
    m.logout()
    assert {p.name for p in s.maildir("bob").iterdir() if p.name.startswith(".")} == \
        {"." + name for name in want - {"INBOX"}}

