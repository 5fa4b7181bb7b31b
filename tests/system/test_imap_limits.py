"""What an IMAP client or a stored message can do to the server: deeply
nested messages (appended, mailed and copied, or read again into a lost
index), connection slots per address and the login time, a client that
never reads, and commands at the descriptor limit. One server serves the
module, with its time limits shortened."""
import itertools
import os
import re
import resource
import socket
import subprocess
import time

import pytest

import waits
from conftest import needs_plain_server
from imap_grammar import check_bodystructure
from settings_kit import setting
from test_imap_expunge_copy import SELECTED, maildir
from test_imap_folders import login
from test_imap_idle_index import await_indexes_closed, server_pid
from test_imap_messages import ask
from test_imap_session import Imap, maildir_storage
from test_listeners import accepts, await_sessions_ended
from test_smtp_data import ID
from test_smtp_rcpt_auth import OUTSIDE, Client, mail_domains
from test_smtp_server import start_server

pytestmark = pytest.mark.alone

LOGIN_MS = 3000
ENV = {"VORN_TEST_IMAP_LOGIN_LIMIT_MS": str(LOGIN_MS),
       "VORN_TEST_WRITE_STALL_MS": "1000",
       "VORN_TEST_IMAP_INDEX_IDLE_MS": "300",
       "VORN_TEST_QUEUE_PERIOD_MS": "200"}
BUSY = "a NO [UNAVAILABLE] Server busy. Try again later"


@pytest.fixture(scope="module")
def server(module_vorn):
    home, data, tmp, run = module_vorn
    mail_domains(data)
    maildir_storage(data)
    s = start_server(home, data, tmp, run, env=ENV)
    s.data = data
    s.imap = setting(data, "IMAPListenPort")
    assert accepts(s.imap, vorn=s.vorn)
    return s


def nested(depth):
    """A message of `depth` message/rfc822 parts, each inside the last."""
    return ("Content-Type: message/rfc822\r\n\r\n" * depth +
            f"Subject: leaf {depth}\r\n\r\nleaf\r\n").encode()


def append(c, folder, message):
    c.send(f"a APPEND {folder} {{{len(message)}}}\r\n")
    assert c.line() == "+ Ready for literal data"
    c.send(message + b"\r\n")
    assert re.fullmatch(r"a OK \[APPENDUID \d+ \d+\] APPEND completed\.", c.line())


def structures(c, folder):
    """The BODYSTRUCTURE texts of the folder's messages, each checked
    against the IMAP grammar."""
    assert ask(c, f"a SELECT {folder}")[-1] == SELECTED
    got = ask(c, "a FETCH 1:* BODYSTRUCTURE")
    assert got[-1] == "a OK FETCH completed.", got
    texts = [re.match(r"\* \d+ FETCH \(BODYSTRUCTURE (.*)\)$", line, re.S)[1]
             for line in got[:-1]]
    for text in texts:
        check_bodystructure(text.encode())
    return texts


def test_nested_messages_by_append_mail_copy_and_lost_index(server):
    depths = (49, 50, 100, 1000)
    c = login(server.imap)
    for depth in depths:
        append(c, "INBOX", nested(depth))
    # By mail: the queue pass stores it in the inbox.
    smtp = Client(server.port)
    smtp.ehlo()
    assert smtp.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert smtp.ask("RCPT TO:<ann@local.test>") == "250 OK"
    assert smtp.ask("DATA").startswith("354")
    smtp.send(nested(1000) + b".\r\n")
    assert ID.match(smtp.line())
    waits.until(lambda: "MESSAGES 5" in ask(c, "a STATUS INBOX (MESSAGES)")[0],
                "not delivered", server.vorn, interval=0.1)

    assert len(structures(c, "INBOX")) == 5
    assert ask(c, "a CREATE Copies")[-1] == "a OK CREATE completed."
    assert ask(c, "a COPY 1:* Copies")[-1] == "a OK COPY completed."
    assert ask(c, "a LOGOUT")[-1] == "a OK Logout completed."

    # Lost indexes are read again from the message files.
    for folder in ("INBOX", "Copies"):
        for f in maildir(server.data, folder).glob("vorn_info.sqlite3*"):
            f.unlink()
    c = login(server.imap)
    for folder in ("INBOX", "Copies"):
        texts = structures(c, folder)
        assert len(texts) == 5
        # Past 50 levels an inner message is an opaque part (a rebuilt
        # index numbers the messages in no fixed order).
        assert sorted('"application" "octet-stream"' in t for t in texts) == [
            False, False, True, True, True]
    assert server.vorn.proc.poll() is None


def test_one_address_holds_half_the_slots_and_logins_have_a_time(server):
    # The sessions of the test before end first: they hold slots.
    await_sessions_ended(server_pid(server.vorn.proc.pid), server.imap)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    silent = []
    try:
        # 1,000 slots: 500 for 127.0.0.1; the other 500 are told so.
        for _ in range(1000):
            silent.append(Imap(server.imap))
        greetings = [c.line() for c in silent]
        refused = [c for c, g in zip(silent, greetings)
                   if g == "* BYE Too many connections. Try again later"]
        admitted = [c for c, g in zip(silent, greetings) if g.startswith("* OK ")]
        assert (len(admitted), len(refused)) == (500, 500)
        assert all(c.closed() for c in refused)

        start = time.monotonic()
        other = Imap(server.imap, OUTSIDE)
        assert other.line().startswith("* OK ")
        assert other.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
        assert time.monotonic() - start < 1

        # Whatever they send, those not logged in go at the login time.
        admitted[0].send("a NOOP\r\n")
        assert admitted[0].line() == "a OK NOOP completed"
        for c in admitted:
            c.sock.settimeout(LOGIN_MS / 1000 + 10)
            assert c.line() == "* BYE Login time exceeded."
            assert c.closed()
        assert other.ask("a NOOP") == ["a OK NOOP completed"]
    finally:
        for c in silent:
            c.sock.close()


def test_client_that_never_reads_is_closed(server):
    c = login(server.imap)
    big = b"Subject: big\r\n\r\n" + (b"y" * 78 + b"\r\n") * (1 << 14)  # 1.3 MB
    assert ask(c, "a CREATE Big")[-1] == "a OK CREATE completed."
    append(c, "Big", big)
    assert ask(c, "a SELECT Big")[-1].startswith("a OK ")
    # The replies to a few short commands are far more than the client's
    # small receive buffer and the server's send buffer hold: the server's
    # write then waits for good, while the client's own sending stays small
    # (a flood of commands can stall in the client's retransmissions
    # before the server's buffers fill).
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.send(b"a FETCH 1 BODY.PEEK[]\r\n" * 32)
    # No time limit on the client's side: only the server's close (a reset
    # or a broken pipe) fails the sends.
    c.sock.settimeout(None)
    deadline = time.monotonic() + 30
    try:
        while time.monotonic() < deadline:
            c.sock.sendall(b"a NOOP\r\n")
            time.sleep(0.1)
        pytest.fail("the connection stayed open")
    except (BrokenPipeError, ConnectionResetError):
        pass
    # What the server sent before it gave up, then the end, soon: a server
    # that went on answering the NOOPs it holds would not have closed.
    c.sock.settimeout(1)
    deadline = time.monotonic() + 10
    got = 0
    try:
        while time.monotonic() < deadline:
            data = c.sock.recv(65536)
            if not data:
                break
            got += len(data)
        else:
            pytest.fail(f"the connection still sent after 10 s ({got} bytes)")
    except ConnectionResetError:
        pass
    except socket.timeout:
        pytest.fail(f"the connection stayed open ({got} bytes read)")
    assert server.vorn.proc.poll() is None


def descriptor_limit(pid, free=0):
    """The descriptor number below which the process has `free` numbers
    free, once its open descriptors have stayed the same for a second. The
    kernel gives out the lowest free number, so a limit at the lowest
    leaves it nothing to open, even where earlier closes left holes below
    its highest descriptor."""
    def limit():
        held = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
        unheld = (n for n in itertools.count() if n not in held)
        return next(itertools.islice(unheld, free, None)), held

    last, since = None, time.monotonic()

    def settled():
        nonlocal last, since
        number, held = limit()
        if held != last:
            last, since = held, time.monotonic()
            return None
        return time.monotonic() - since >= 1 and number

    return waits.until(settled, "the open descriptors to settle",
                       interval=0.1)


def limit_descriptors(pid, free=0):
    """Sets the process's limit to leave it `free` descriptors, again
    while a descriptor freed below it meanwhile leaves it more."""
    def limited():
        limit = descriptor_limit(pid, free)
        subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={limit}:"],
                       check=True)
        return descriptor_limit(pid, free) == limit

    waits.until(limited, "a descriptor limit that holds")


def soft_descriptor_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        return next(line.split()[3] for line in f
                    if line.startswith("Max open files"))


@needs_plain_server
def test_descriptor_shortage_answers_no_and_the_session_goes_on(server):
    pid = server_pid(server.vorn.proc.pid)
    quiet = login(server.imap)
    assert ask(quiet, "a SELECT INBOX")[-1] == SELECTED
    leaving = login(server.imap)
    c = login(server.imap)
    assert ask(c, "a SELECT INBOX")[-1] == SELECTED
    # Until the folders have closed their indexes and the index connections
    # they left for their next use: every command below must open an index
    # of its own. On a loaded machine those closes come late, and a
    # descriptor freed after the limit is set would let a command through.
    await_indexes_closed(pid)
    soft = soft_descriptor_limit(pid)
    try:
        limit_descriptors(pid)
        assert ask(c, "a CREATE Other") == [BUSY]
        assert ask(c, "a COPY 1 Trash") == [BUSY]
        # A folder this process has not opened yet. A SELECT that fails
        # leaves no folder selected, wherever the shortage struck.
        assert ask(c, "a SELECT Trash") == [BUSY]
        assert ask(c, "a FETCH 1 FLAGS") == ["a NO mailbox selected"]
        # The quiet session's inbox must be opened again first; its failed
        # EXAMINE ends its selection too.
        assert ask(quiet, "a FETCH 1 FLAGS") == [BUSY]
        assert ask(quiet, "a NOOP") == [BUSY]
        assert ask(quiet, "a EXAMINE INBOX") == [BUSY]
        assert ask(quiet, "a FETCH 1 FLAGS") == ["a NO mailbox selected"]
        assert ask(leaving, "a LOGOUT") == ["* BYE Logging out",
                                            "a OK Logout completed."]
    finally:
        subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={soft}:"], check=True)
    assert ask(quiet, "a NOOP")[-1] == "a OK NOOP completed"
    assert ask(c, "a SELECT INBOX")[-1] == SELECTED
    assert ask(c, "a CREATE Other") == ["a OK CREATE completed."]


@needs_plain_server
def test_append_short_of_descriptors_anywhere_answers_busy(server):
    """An APPEND left one descriptor more each time, until it stores:
    wherever it runs short (the folder, its index, the message file, its
    storing), it answers BUSY, stores nothing and the session goes on."""
    pid = server_pid(server.vorn.proc.pid)
    c = login(server.imap)
    inbox = maildir(server.data, "INBOX")
    stored = len(list((inbox / "cur").iterdir()))
    message = b"Subject: short\r\n\r\nof descriptors\r\n"
    await_indexes_closed(pid)
    soft = soft_descriptor_limit(pid)
    answers = []
    try:
        for free in range(40):
            limit_descriptors(pid, free)
            c.send(f"a APPEND INBOX {{{len(message)}}}\r\n")
            line = c.line()
            if line == "+ Ready for literal data":
                c.send(message + b"\r\n")
                line = c.line()
            answers.append(line)
            if line != BUSY:
                break
            assert len(list((inbox / "cur").iterdir())) == stored
            assert not any((inbox / "tmp").iterdir())
    finally:
        subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={soft}:"], check=True)
    assert re.fullmatch(r"a OK \[APPENDUID \d+ \d+\] APPEND completed\.",
                        answers[-1]), answers
    assert answers[0] == BUSY
    assert len(list((inbox / "cur").iterdir())) == stored + 1
    assert ask(c, "a NOOP") == ["a OK NOOP completed"]
