"""A logged-in IMAP session whose client stays quiet past the (shortened)
index idle limit closes its folders' indexes and opens them again at the
next command, which still reports what other sessions changed meanwhile;
against the real binary with imaplib and a line client."""
import imaplib
import os
import socket
import ssl
import time

import pytest

import waits
from test_imap_expunge_copy import SELECTED, put
from test_imap_folders import login
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

pytestmark = pytest.mark.alone

IDLE_MS = 300
QUIET = 3 * IDLE_MS / 1000


def server_pid(pid):
    """The vorn process itself: it may run at the end of a chain (unshare)."""
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    return server_pid(int(children[-1])) if children else pid


def open_indexes(pid):
    """The folder index files the server holds open."""
    fds = f"/proc/{pid}/fd"
    names = set()
    for fd in os.listdir(fds):
        try:
            target = os.readlink(f"{fds}/{fd}")
        except FileNotFoundError:
            continue
        if "vorn_info.sqlite3" in target:
            names.add(target)
    return names


def await_indexes_closed(pid):
    """Waits past the idle limit until the server holds no index open: a
    loaded host may run its sweep late."""
    time.sleep(QUIET)
    waits.until(lambda: not open_indexes(pid), "indexes still open")


@pytest.mark.parametrize("folder,tls", [("INBOX", False), ("Work", True)])
def test_quiet_session_reopens_its_folder_and_hears_of_changes(
        imap, folder, tls):
    s, port, tls_port = imap(env={"VORN_TEST_IMAP_INDEX_IDLE_MS": str(IDLE_MS)})
    pid = server_pid(s.vorn.proc.pid)
    other = login(port)
    if folder != "INBOX":
        assert other.ask(f"a CREATE {folder}") == ["a OK CREATE completed."]
    for n in (1, 2, 3):
        put(other, folder, n)
    assert other.ask(f"a SELECT {folder}")[-1] == SELECTED

    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        quiet = imaplib.IMAP4_SSL("127.0.0.1", tls_port, ssl_context=ctx)
    else:
        quiet = imaplib.IMAP4("127.0.0.1", port)
    quiet.login("ann@local.test", "pw")
    assert quiet.select(folder) == ("OK", [b"3"])
    quiet.untagged_responses.clear()
    assert open_indexes(pid)
    # Both sessions are quiet: no index stays open.
    await_indexes_closed(pid)

    # The other session expunges m1, adds m4 and flags m3.
    assert other.ask("a STORE 1 +FLAGS.SILENT (\\Deleted)")[-1] == \
        "a OK STORE completed."
    assert other.ask("a EXPUNGE") == ["* 1 EXPUNGE", "a OK EXPUNGE completed."]
    put(other, folder, 4)
    assert other.ask("a STORE 2 +FLAGS.SILENT (\\Flagged)")[-1] == \
        "a OK STORE completed."

    # Any command hears of them before its completion.
    assert quiet.create("Play") == ("OK", [b"CREATE completed."])
    assert quiet.untagged_responses.pop("EXPUNGE") == [b"1"]
    assert quiet.untagged_responses.pop("EXISTS") == [b"3"]
    # And NOOP after another quiet while.
    await_indexes_closed(pid)
    put(other, folder, 5)
    assert quiet.noop() == ("OK", [b"NOOP completed"])
    assert quiet.untagged_responses.pop("EXISTS") == [b"4"]
    typ, data = quiet.fetch("1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    assert typ == "OK"
    got = [(meta.decode(), body.strip().decode())
           for meta, body in (d for d in data if isinstance(d, tuple))]
    assert got == [
        ("1 (UID 2 FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {15}", "Subject: m2"),
        ("2 (UID 3 FLAGS (\\Flagged) BODY[HEADER.FIELDS (SUBJECT)] {15}",
         "Subject: m3"),
        ("3 (UID 4 FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {15}", "Subject: m4"),
        ("4 (UID 5 FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {15}", "Subject: m5"),
    ]
    quiet.logout()


def test_quiet_selected_session_still_times_out_on_the_line_limit(imap):
    # The line's time counts from the start of the wait, not from the
    # moment the indexes closed.
    _, port, _ = imap(env={"VORN_TEST_IMAP_INDEX_IDLE_MS": "1500",
                           "VORN_TEST_IMAP_LINE_TIMEOUT": "2"})
    c = login(port)
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    c.sock.settimeout(3)
    try:
        assert c.line() == "* BYE Disconnected for inactivity."
    except socket.timeout:
        pytest.fail("no BYE within the line limit")
    assert c.closed()


def test_quiet_session_ends_at_the_session_limit(imap):
    # A quiet session waits on its connection's thread alone; the end of
    # its time still reaches it there.
    _, port, _ = imap(env={"VORN_TEST_IMAP_INDEX_IDLE_MS": str(IDLE_MS),
                           "VORN_TEST_IMAP_SESSION_LIMIT": "2"})
    # The limit counts from the connection, so the clock starts before it:
    # a slow login must not eat into the quiet part being measured.
    began = time.monotonic()
    c = login(port)
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    c.sock.settimeout(10)
    assert c.line() == ""  # closed without BYE
    assert 1.9 < time.monotonic() - began < 10


def test_server_stops_at_once_with_quiet_sessions(imap):
    s, port, _ = imap(env={"VORN_TEST_IMAP_INDEX_IDLE_MS": str(IDLE_MS)})
    quiet = [login(port) for _ in range(3)]
    for q in quiet:
        assert q.ask("a SELECT INBOX")[-1] == SELECTED
    await_indexes_closed(server_pid(s.vorn.proc.pid))
    began = time.monotonic()
    assert s.vorn.stop() == 0
    assert time.monotonic() - began < 2
    for q in quiet:
        q.sock.settimeout(5)
        assert q.closed()
