"""What one SMTP client may hold of the server: recipients per message,
commands without a transaction, connection slots per address; and the
refusals of MAIL and RCPT parameters and of HELO names with control
characters. One server serves the module; it never runs a queue pass, so
nothing queued here leaves the machine."""
import sqlite3
import time

import pytest

from test_imap_idle_index import server_pid
from test_listeners import await_sessions_ended
from test_smtp_data import ID
from test_smtp_rcpt_auth import OUTSIDE, Client, mail_domains
from test_smtp_server import SIZE, start_server

pytestmark = pytest.mark.alone

NO_PASSES = {"VORN_TEST_QUEUE_PERIOD_MS": "3600000"}
TOO_MANY = "421 Too many commands without a transaction"


@pytest.fixture(scope="module")
def server(module_vorn):
    home, data, tmp, run = module_vorn
    mail_domains(data)
    s = start_server(home, data, tmp, run, env=NO_PASSES)
    s.queue_db = tmp / "queue" / "meta" / "smtp_queue.sqlite3"
    return s


def client(server, source="127.0.0.1"):
    c = Client(server.port, source)
    assert c.ehlo()[-1] == "250 PIPELINING"
    return c


def pipelined(c, commands):
    """Sends the commands in one write; answers their replies' last lines."""
    c.send("".join(f"{command}\r\n" for command in commands))
    return [c.reply()[-1] for _ in commands]


def closed(c):
    try:
        return c.file.readline() == b""
    except ConnectionResetError:
        return True


def test_one_address_holds_half_the_slots(server):
    # The fixture's probe connection ends first: it holds a slot.
    await_sessions_ended(server_pid(server.vorn.proc.pid), server.port)
    # 100 slots: 50 for 127.0.0.1; the other 70 are told so and closed.
    slow, refused = [], 0
    try:
        for _ in range(120):
            c = Client(server.port)
            greeting = c.line()
            if greeting.startswith("220 "):
                slow.append(c)
            else:
                assert greeting == "421 Too many connections. Try again later"
                assert closed(c)
                refused += 1
        assert (len(slow), refused) == (50, 70)
        start = time.monotonic()
        other = Client(server.port, OUTSIDE)
        assert other.ehlo()[-1] == "250 PIPELINING"
        assert other.ask("QUIT") == "221 Goodbye"
        assert time.monotonic() - start < 1
    finally:
        for c in slow:
            c.sock.close()


def test_recipients_of_one_message_stop_at_1000(server):
    c = client(server)
    c.sock.settimeout(60)  # 1,000 copies are flushed to disk
    rcpts = [f"r{i}@remote.test" for i in range(1001)]
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    replies = pipelined(c, [f"RCPT TO:<{r}>" for r in rcpts])
    assert replies == ["250 OK"] * 1000 + ["452 4.5.3 Too many recipients"]
    assert c.ask("DATA").startswith("354")
    c.send("Subject: many\r\n\r\nbody\r\n.\r\n")
    mid = ID.match(c.line()).group(1)
    with sqlite3.connect(server.queue_db) as db:
        got = {r for (r,) in db.execute(
            "select rcpt_email from queue where message_id = ?", (mid,))}
    assert got == set(rcpts[:1000])
    # The next transaction starts its count anew.
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert c.ask("RCPT TO:<r0@remote.test>") == "250 OK"


def test_commands_without_a_transaction_stop_at_100(server):
    c = client(server)  # EHLO is the first
    assert pipelined(c, ["NOOP"] * 90) == ["250 OK"] * 90
    # A queued message starts the count anew; RCPT does not count.
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert pipelined(c, ["RCPT TO:<r@remote.test>"] * 20) == ["250 OK"] * 20
    assert c.ask("DATA").startswith("354")
    c.send("Subject: one\r\n\r\nbody\r\n.\r\n")
    assert ID.match(c.line())
    assert pipelined(c, ["NOOP", "RSET", "HELO x", "XYZZY"] * 25)[-2:] == [
        "250 mx.vorn.test", "500 Syntax error."]
    assert c.ask("NOOP") == TOO_MANY
    assert closed(c)

    # RCPT counts once the transaction had 1,000 of them, refused or not.
    c = client(server)
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert pipelined(c, ["RCPT TO:<nobody@local.test>"] * 1000) == [
        "550 Unknown mailbox"] * 1000
    replies = pipelined(c, ["RCPT TO:<r@remote.test>"] * 99)
    assert replies == ["452 4.5.3 Too many recipients"] * 98 + [TOO_MANY]
    assert closed(c)


REFUSED_PARAMS = "555 MAIL FROM/RCPT TO parameters not recognized or not implemented"


@pytest.mark.parametrize("command, reply", [
    (f"MAIL FROM:<s@remote.test> SIZE={SIZE}", "250 OK"),
    (f"MAIL FROM:<s@remote.test> SIZE={SIZE + 1}",
     "552 Message size exceeds fixed maximum message size"),
    ("MAIL FROM:<s@remote.test> SIZE=99999999999999999999999",
     "552 Message size exceeds fixed maximum message size"),
    ("MAIL FROM:<s@remote.test> SIZE=1k", "501 Syntax error in parameters or arguments"),
    ("MAIL FROM:<s@remote.test> body=8bitmime AUTH=<>", "250 OK"),
    ("MAIL FROM:<s@remote.test> BODY=BINARYMIME", REFUSED_PARAMS),
    ("MAIL FROM:<s@remote.test> RET=HDRS", REFUSED_PARAMS),
])
def test_mail_parameters(server, command, reply):
    c = client(server)
    assert c.ask(command) == reply
    # A refused MAIL starts no transaction.
    assert c.ask("RCPT TO:<r@remote.test>") == (
        "250 OK" if reply == "250 OK" else "503 You need MAIL FROM first.")


@pytest.mark.parametrize("command, reply", [
    ("HELO a\x01b", "501 Syntax: HELO hostname"),
    ("EHLO a\x1bb", "501 Syntax: EHLO hostname"),
    ("EHLO a\x00b", "501 Syntax: EHLO hostname"),
])
def test_names_with_control_characters(server, command, reply):
    c = client(server)
    assert c.ask(command) == reply
    # The name of the accepted EHLO stays.
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert c.ask("RCPT TO:<r@remote.test>") == "250 OK"
    assert c.ask("DATA").startswith("354")
    c.send("Subject: name\r\n\r\nbody\r\n.\r\n")
    mid = ID.match(c.line()).group(1)
    server.vorn.wait_line(f"Message queued. Message ID: {mid}, From: s@remote.test, "
                          "Helo: client.test, IP: 127.0.0.1")


def test_rcpt_parameters_refused(server):
    c = client(server)
    assert c.ask("MAIL FROM:<s@remote.test>") == "250 OK"
    assert c.ask("RCPT TO:<r@remote.test> NOTIFY=NEVER") == REFUSED_PARAMS
    # A blank inside a quoted local part is part of the address.
    assert c.ask('RCPT TO:<"r s"@remote.test>') == "250 OK"
