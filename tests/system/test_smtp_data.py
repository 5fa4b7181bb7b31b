"""DATA: the sender checks, the message text into the SQLite-and-files
queue, and the refusals that end the session, driven by swaks and a line
client against the real binary."""
import errno
import os
import pathlib
import re
import shlex
import shutil
import sqlite3
import subprocess
import sys
import time

import pytest

import waits
from conftest import ROOT, VORN_BIN
from test_smtp_rcpt_auth import OUTSIDE, Client, mail, mail_domains, plain, swaks  # noqa: F401
from test_smtp_server import SERVER_NAME, start, start_server  # noqa: F401

ID = re.compile(r"250 Mail queued with id: ([0-9a-f]{32}@" + re.escape(SERVER_NAME) + ")$")
# The checks that would ask DNS, off for clients outside the trusted hosts.
QUIET = {"BlockSpfFailedSenders": False, "CheckGreylist": False, "CheckDnsbl": False}


def queued(tmp_path):
    """(message ID, sender, recipient, spool file text) of every queue item."""
    db = tmp_path / "queue" / "meta" / "smtp_queue.sqlite3"
    with sqlite3.connect(db) as conn:
        rows = conn.execute("select message_id, sender_email, rcpt_email, file_name "
                            "from queue order by rcpt_email").fetchall()
    return [(mid, sender, rcpt, (tmp_path / "queue" / "spool" / name).read_bytes())
            for mid, sender, rcpt, name in rows]


def body(spool):
    """The message after the Received header the queue put first."""
    return spool[spool.index(b"\r\n", spool.index(b"\tfor ")) + 2:]


def transaction(c, sender, rcpts, data):
    """MAIL, RCPT and DATA with `data` sent raw after the 354; the reply to
    the end of the data."""
    assert c.ask(f"MAIL FROM:<{sender}>") == "250 OK"
    for rcpt in rcpts:
        assert c.ask(f"RCPT TO:<{rcpt}>") == "250 OK"
    assert c.ask("DATA") == '354 Enter mail, end with "." on a line by itself'
    c.send(data)
    return c.line()


def inside_data(s):
    """A client of `s` past the 354 of a message for ann@local.test."""
    c = Client(s.port)
    c.ehlo()
    c.ask("MAIL FROM:<a@remote.test>")
    c.ask("RCPT TO:<ann@local.test>")
    assert c.ask("DATA").startswith("354")
    return c


def test_swaks_message_is_queued_durably_with_received_header(mail, tmp_path):
    s = mail()
    out = swaks(s.port, "--to", "ann@local.test", "--header", "Subject: hi",
                "--body", "line one\nline two")
    assert '<-  354 Enter mail, end with "." on a line by itself' in out
    mid = ID.match(re.search(r"<-  (250 Mail queued with id: \S+)", out).group(1)).group(1)
    s.vorn.wait_line(f"Message queued. Message ID: {mid}, From: sender@remote.test, "
                     "Helo: client.test, IP: 127.0.0.1")
    [(got_id, sender, rcpt, spool)] = queued(tmp_path)
    assert (got_id, sender, rcpt) == (mid, "sender@remote.test", "ann@local.test")
    assert spool.startswith(b"Received: from [127.0.0.1] (helo=client.test)\r\n")
    text = body(spool)
    assert b"Subject: hi\r\n" in text
    assert b"\r\n\r\nline one\r\nline two\r\n" in text
    assert b"\n" not in text.replace(b"\r\n", b"")


def test_second_transaction_gets_a_new_id(mail, tmp_path):
    s = mail()
    c = Client(s.port)
    c.ehlo()
    first = ID.match(transaction(c, "a@remote.test", ["ann@local.test"], "Subject: 1\r\n\r\none\r\n.\r\n"))
    assert first
    assert c.ask("RCPT TO:<ann@local.test>") == "503 You need MAIL FROM first."
    second = ID.match(transaction(c, "B@Remote.Test", ["ann@local.test"], "Subject: 2\r\n\r\ntwo\r\n.\r\n"))
    assert second and second.group(1) != first.group(1)
    assert c.ask("QUIT").startswith("221")
    items = queued(tmp_path)
    assert sorted(sender for _, sender, _, _ in items) == ["a@remote.test", "b@remote.test"]


def test_dots_and_line_ends(mail, tmp_path):
    s = mail()
    c = Client(s.port)
    c.ehlo()
    data = (b"Subject: dots\r\n\r\n..\r\n.x\r\n .\r\n"
            # A bare LF ends no line for the end mark, nor starts one for
            # the dot rule; it is stored as CR LF.
            b"a\n.\nb\n.\r\n"
            # CR LF "." LF and CR LF "." CR CR LF do not end the message.
            b"c\r\n.\n"
            b"d\r\n.\r\r\n"
            b"end\r\n.\r\n")
    assert ID.match(transaction(c, "a@remote.test", ["ann@local.test"], data))
    [(_, _, _, spool)] = queued(tmp_path)
    assert body(spool) == (b"Subject: dots\r\n\r\n.\r\nx\r\n .\r\n"
                           b"a\r\n.\r\nb\r\n.\r\n"
                           b"c\r\n\r\n"
                           b"d\r\n\r\n"
                           b"end\r\n")


def test_size_limit_exact_and_one_byte_over(mail, tmp_path):
    s = mail(MsgSizeLimit=1)
    line = b"x" * 1022 + b"\r\n"  # 1024 bytes stored
    exact = line * 1024
    c = Client(s.port)
    c.ehlo()
    assert ID.match(transaction(c, "a@remote.test", ["ann@local.test"], exact + b".\r\n"))
    [(_, _, _, spool)] = queued(tmp_path)
    assert body(spool) == exact

    # One byte more: the rest is read up to the end mark, then refused.
    over = exact[:-3] + b"xy\r\n" + line * 50 + b".\r\n"
    assert transaction(c, "a@remote.test", ["ann@local.test"], over) == \
        "552 Message size limit exceeded."
    assert c.closed()
    s.vorn.wait_line("Message size limit exceeded. IP(127.0.0.1) HELO(client.test) "
                     "FROM(a@remote.test) TO(ann@local.test)")
    assert len(queued(tmp_path)) == 1


def test_message_past_one_mib_is_queued_whole_and_leaves_no_temporary_file(mail, tmp_path):
    s = mail()
    text = b"Subject: big\r\n\r\n" + b"".join(b"%07d" % i + b"z" * 1000 + b"\r\n"
                                                for i in range(3000))
    c = Client(s.port)
    c.ehlo()
    assert ID.match(transaction(c, "a@remote.test", ["ann@local.test", "boss@local.test"],
                                text + b".\r\n"))
    items = queued(tmp_path)
    assert [body(spool) for _, _, _, spool in items] == [text, text]
    assert list((tmp_path / "queue" / "tmp").iterdir()) == []


def test_over_long_line_is_drained_then_refused(mail, tmp_path):
    s = mail()
    c = Client(s.port)
    c.ehlo()
    data = b"Subject: long\r\n\r\n" + b"y" * 5000 + b"\r\nmore\r\n.\r\n"
    assert transaction(c, "a@remote.test", ["ann@local.test"], data) == "500 line too big"
    assert c.closed()
    s.vorn.wait_line("Abnormally large amount of data. IP(127.0.0.1)")
    assert queued(tmp_path) == []


def test_client_closing_inside_the_message(mail, tmp_path):
    s = mail()
    c = inside_data(s)
    c.send("Subject: cut\r\n\r\nhalf")
    c.file.close()
    c.sock.close()
    s.vorn.wait_line("Connection closed while receiving message data")
    assert queued(tmp_path) == []


# A silent client times out inside the message, also while the rest of a
# refused message is being read and dropped.
@pytest.mark.parametrize("sent", [b"Subject: t\r\n\r\nhalf",
                                  b"x" * 5000 + b"\r\nthen silence\r\n"])
def test_silent_client_inside_the_message_times_out(mail, tmp_path, sent):
    s = mail(env={"VORN_TEST_SMTP_LINE_TIMEOUT": "1"})
    c = inside_data(s)
    c.send(sent)
    assert c.line() == "421 Error: timeout exceeded"
    assert c.closed()
    assert queued(tmp_path) == []


@pytest.mark.parametrize("source, settings, sender, auth, reply, line", [
    ("127.0.0.1", {}, "", None, "510 Empty sender address not allowed",
     "Empty sender address not allowed. IP(127.0.0.1) HELO(client.test) FROM()"),
    (OUTSIDE, {"AllowEmptySenderForFullallowedHosts": True}, "", None,
     "510 Empty sender address not allowed", None),
    ("127.0.0.1", {}, "not an address@", None, "510 Bad sender address", None),
    (OUTSIDE, {}, "ann@local.test", None, "550 Authentication required",
     "An attempt to send from email (ann@local.test) without authentication. "
     "IP(127.0.0.2) HELO(client.test)"),
    # Ownership holds even for a trusted host.
    ("127.0.0.1", {}, "boss@local.test", ("ann@local.test", "pw"),
     "550 You (ann@local.test) can't send from boss@local.test",
     "An attempt to send from email (boss@local.test) not ownded by user "
     "(ann@local.test). IP(127.0.0.1) HELO(client.test)"),
    (OUTSIDE, {}, "x@remote.test", ("ann@local.test", "pw"),
     "550 You (ann@local.test) can't send from x@remote.test", None),
])
def test_sender_refusals_end_the_session(mail, tmp_path, source, settings, sender, auth,
                                         reply, line):
    s = mail(**QUIET, **settings)
    c = Client(s.port, source)
    c.ehlo()
    if auth:
        assert c.ask("AUTH PLAIN " + plain(*auth)).startswith("235")
    assert c.ask(f"MAIL FROM:<{sender}>") == "250 OK"
    assert c.ask("RCPT TO:<ann@local.test>") == "250 OK"
    assert c.ask("DATA") == reply
    assert c.closed()
    if line:
        s.vorn.wait_line(line)
    assert queued(tmp_path) == []


@pytest.mark.parametrize("source, sender, auth, envelope", [
    ("127.0.0.1", "", None, "not-exist-sender@vorn.invalid"),
    (OUTSIDE, "Ann@Local.Test", ("ann@local.test", "pw"), "ann@local.test"),
    (OUTSIDE, "x@remote.test", None, "x@remote.test"),
])
def test_senders_accepted(mail, tmp_path, source, sender, auth, envelope):
    s = mail(AllowEmptySenderForFullallowedHosts=True, **QUIET)
    c = Client(s.port, source)
    c.ehlo()
    if auth:
        assert c.ask("AUTH PLAIN " + plain(*auth)).startswith("235")
    assert ID.match(transaction(c, sender, ["ann@local.test"], "Subject: s\r\n\r\nx\r\n.\r\n"))
    [(_, got, _, _)] = queued(tmp_path)
    assert got == envelope


def test_greylisting_refuses_the_first_attempt_only(mail, tmp_path):
    s = mail(**dict(QUIET, CheckGreylist=True))
    for reply in ["421 Temporary error. Try again later", None]:
        c = Client(s.port, OUTSIDE)
        c.ehlo()
        if reply:
            c.ask("MAIL FROM:<x@remote.test>")
            c.ask("RCPT TO:<ann@local.test>")
            assert c.ask("DATA") == reply
            assert c.closed()
        else:
            assert ID.match(transaction(c, "x@remote.test", ["ann@local.test"],
                                        "Subject: g\r\n\r\nx\r\n.\r\n"))
    s.vorn.wait_line("Sender greylisted. x@remote.test [127.0.0.2]")
    assert len(queued(tmp_path)) == 1


def test_queue_failing_on_the_second_of_three_recipients(mail, tmp_path):
    s = mail()
    db = tmp_path / "queue" / "meta" / "smtp_queue.sqlite3"
    with sqlite3.connect(db) as conn:
        conn.execute("create trigger full before insert on queue "
                     "when (select count(*) from queue) >= 1 "
                     "begin select raise(abort, 'queue full'); end")
    c = Client(s.port)
    c.ehlo()
    reply = transaction(c, "a@remote.test", ["ann@local.test", "boss@local.test", "x@remote.test"],
                        "Subject: q\r\n\r\nx\r\n.\r\n")
    assert re.fullmatch(r"451 Service is currently unavailable\. Please try again later\. "
                        r"[0-9a-f]{32}@" + re.escape(SERVER_NAME), reply)
    assert c.closed()
    s.vorn.wait_line("Add message to queue failed with error: ")
    assert queued(tmp_path) == []
    assert list((tmp_path / "queue" / "spool").iterdir()) == []


@pytest.mark.parametrize("verdict", ["reject", "accept"])
def test_milter_verdicts(mail, tmp_path, verdict):
    sys.path.insert(0, str(ROOT / "tests" / "milter"))
    from fixture import TestMilter

    script = {"eom": verdict, "eom_actions": [["addheader", "X-Scanned", "yes"]]}
    with TestMilter(script, tmp_path / "milter") as milter:
        s = mail(MilterScan=True, MilterHostPort=milter.addr)
        c = Client(s.port)
        c.ehlo()
        reply = transaction(c, "a@remote.test", ["ann@local.test"],
                            "Subject: m\r\n\r\nbody\r\n.\r\n")
        if verdict == "reject":
            assert reply == "554 Can't accept message."
            assert c.closed()
            s.vorn.wait_line("Antivirus/antispam discard message: IP(127.0.0.1) "
                             "HELO(client.test) FROM(a@remote.test) TO(ann@local.test)")
            s.vorn.wait_line("was not accepted.")
            assert queued(tmp_path) == []
        else:
            assert ID.match(reply)
            [(_, _, _, spool)] = queued(tmp_path)
            assert body(spool) == b"Subject: m\r\nX-Scanned: yes\r\n\r\nbody\r\n"


class NetnsDns:
    """A network namespace of the test's own whose resolver is a dnsmasq on
    its 127.0.0.1 answering only from `records` (dnsmasq options)."""

    def __init__(self, records, probe, workdir):
        self.name = f"vorn-data-{os.getpid()}"
        self.etc = pathlib.Path("/etc/netns") / self.name
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.run("ip link set lo up", check=True)
        self.etc.mkdir(parents=True, exist_ok=True)
        (self.etc / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:2 attempts:1\n")
        self.dns = subprocess.Popen(
            ["ip", "netns", "exec", self.name, "dnsmasq", "--keep-in-foreground",
             "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--no-poll",
             "--bind-interfaces", "--listen-address=127.0.0.1", "--port=53", "--user=root",
             f"--log-facility={workdir / 'dnsmasq.log'}"] + records)
        waits.until(lambda: self.run(f"getent hosts {probe}").returncode == 0,
                    "dnsmasq does not answer", interval=0.1)

    def run(self, command, **kwargs):
        return subprocess.run(["ip", "netns", "exec", self.name] + command.split(),
                              capture_output=True, text=True, timeout=waits.DEADLINE,
                              **kwargs)

    def close(self):
        self.dns.kill()
        self.dns.wait()
        subprocess.run(["ip", "netns", "del", self.name])
        shutil.rmtree(self.etc, ignore_errors=True)


@pytest.fixture
def listing_dns(tmp_path):
    """127.0.0.2 listed in the first two block-list zones; the others
    answer that no such name exists."""
    listed = ["zen.spamhaus.org", "bl.spamcop.net"]
    others = ["b.barracudacentral.org", "dnsbl.sorbs.net", "psbl.surriel.com",
              "bl.mailspike.net", "dnsbl-1.uceprotect.net"]
    records = ([f"--host-record=2.0.0.127.{zone},127.0.0.2" for zone in listed]
               + [f"--local=/{zone}/" for zone in others] + ["--host-record=probe.test,127.0.0.9"])
    ns = NetnsDns(records, "probe.test", tmp_path)
    yield ns
    ns.close()


@pytest.mark.parametrize("threshold", [2, 3])
def test_dns_block_lists(mail, tmp_path, listing_dns, threshold):
    s = mail(netns=listing_dns.name, DnsblListedAtThreshold=threshold,
             **dict(QUIET, CheckDnsbl=True))
    ns_swaks = (f"swaks --server 127.0.0.1:{s.port} --local-interface {OUTSIDE} "
                "--helo client.test --from x@remote.test --to ann@local.test")
    waits.until(lambda: "220 " in listing_dns.run(ns_swaks + " --quit-after CONNECT").stdout,
                "no SMTP listener in the namespace", s.vorn, interval=0.1)
    out = listing_dns.run(ns_swaks).stdout
    if threshold == 2:
        assert "<** 550 Your IP listed in DNSBL: zen.spamhaus.org, bl.spamcop.net" in out
        s.vorn.wait_line("Sender IP(127.0.0.2) listed in DNSBL: zen.spamhaus.org, "
                         "bl.spamcop.net")
        assert queued(tmp_path) == []
    else:
        assert ID.match(re.search(r"<-  (250 Mail queued.*)", out).group(1))
        [(_, _, _, spool)] = queued(tmp_path)
        assert b"\r\nX-Blacklisted-At: zen.spamhaus.org, bl.spamcop.net\r\n" in spool


def test_temporary_file_of_a_killed_server_goes_at_the_next_start(mail, start, tmp_path):
    s = mail()
    c = inside_data(s)
    # Past the 1 MiB kept in memory, without the end mark.
    c.send(b"Subject: cut\r\n\r\n" + (b"z" * 998 + b"\r\n") * 1200)
    tmp = tmp_path / "queue" / "tmp"
    waits.until(lambda: any(f.stat().st_size > 1048576 for f in tmp.glob("*")),
                "no temporary file", s.vorn)
    s.vorn.kill()
    assert list(tmp.iterdir())
    start()
    assert list(tmp.iterdir()) == []


def test_spool_file_without_a_row_goes_at_the_next_start(mail, start, tmp_path):
    # No queue pass: the queued item stays.
    s = mail(env={"VORN_TEST_QUEUE_PERIOD_MS": "3600000"})
    c = Client(s.port)
    c.ehlo()
    assert ID.match(transaction(c, "a@remote.test", ["ann@local.test"],
                                b"Subject: kept\r\n\r\nbody\r\n.\r\n"))
    spool = tmp_path / "queue" / "spool"
    kept = sorted(spool.iterdir())
    # Left by a kill between deleting an item's row and removing its file.
    orphan = spool / "0123456789abcdef0123456789abcdef"
    orphan.write_bytes(b"Subject: gone\r\n\r\nbody\r\n")
    os.utime(orphan, (time.time() - 60, time.time() - 60))
    s.vorn.kill()
    start(env={"VORN_TEST_QUEUE_PERIOD_MS": "3600000"})
    assert sorted(spool.iterdir()) == kept


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a file system needs root")
def test_message_over_a_full_disk_is_refused_for_now(home, configured, tmp_path, run_vorn):
    # The queue directory on a small file system of the server's own mount
    # namespace, seen from here through the server's root.
    queue = tmp_path / "queue"
    queue.mkdir()
    wrapper = tmp_path / "small_queue.sh"
    mount = f"mount -t tmpfs -o size=8m none {shlex.quote(str(queue))}"
    wrapper.write_text("#!/bin/sh\nexec unshare -m sh -c "
                       + shlex.quote(f"{mount} && exec {shlex.quote(VORN_BIN)}") + "\n")
    wrapper.chmod(0o755)
    mail_domains(configured)
    s = start_server(home, configured, tmp_path,
                     lambda h, **kw: run_vorn(h, binary=str(wrapper), **kw))
    seen = pathlib.Path(f"/proc/{s.vorn.proc.pid}/root") / tmp_path.relative_to("/")
    fill = seen / "queue" / "fill"
    fd = os.open(fill, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 65536)
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)

    # Past the 1 MiB a message may keep in memory.
    data = b"Subject: big\r\n\r\n" + (b"z" * 998 + b"\r\n") * 1500
    c = Client(s.port)
    c.ehlo()
    reply = transaction(c, "a@remote.test", ["ann@local.test"], data + b".\r\n")
    assert reply == "451 Service is currently unavailable. Please try again later."
    assert c.closed()
    s.vorn.wait_line("Unexpected error while write message data")
    for kept in ("spool", "tmp"):
        d = seen / "queue" / kept
        assert not d.exists() or list(d.iterdir()) == []

    fill.unlink()
    c = Client(s.port)
    c.ehlo()
    assert ID.match(transaction(c, "a@remote.test", ["ann@local.test"], data + b".\r\n"))
    # Only the second attempt was queued. SQLite would resolve the path
    # through the server's root to this namespace's own: read a copy.
    view = tmp_path / "view"
    for part in ("meta", "spool"):
        shutil.copytree(seen / "queue" / part, view / "queue" / part)
    [(_, _, _, spool)] = queued(view)
    assert body(spool) == data


@pytest.fixture
def spf_dns(tmp_path):
    """SPF records of the senders' domains; questions about slow.test and
    local.test go to an address where nothing answers."""
    records = ["--txt-record=fail.test,v=spf1 -all", "--txt-record=perm.test,v=spf1 foo",
               "--server=/slow.test/127.0.0.1#5399", "--server=/local.test/127.0.0.1#5399",
               "--host-record=probe.test,127.0.0.9"]
    ns = NetnsDns(records, "probe.test", tmp_path)
    yield ns
    ns.close()


TEMPERROR = "451 4.4.3 SPF check failed temporarily. Try again later"


def test_spf_time_out_is_refused_for_now(mail, tmp_path, spf_dns):
    # Migration mode on: a sender of a local domain from outside passes
    # only by SPF, which times out as well.
    s = mail(netns=spf_dns.name, MigrationMode=True, **dict(QUIET, BlockSpfFailedSenders=True))
    ns_swaks = (f"swaks --server 127.0.0.1:{s.port} --local-interface {OUTSIDE} "
                "--helo client.test --to ann@local.test --from")
    waits.until(lambda: "220 " in spf_dns.run(ns_swaks + " x@fail.test --quit-after CONNECT").stdout,
                "an SMTP listener in the namespace", vorn=s.vorn, interval=0.1)
    for sender, reply, result in [("x@slow.test", TEMPERROR, "temperror"),
                                  ("x@local.test", TEMPERROR, "temperror"),
                                  ("x@fail.test", "550 SPF failed", "fail"),
                                  ("x@perm.test", "550 SPF failed", "permerror")]:
        out = spf_dns.run(f"{ns_swaks} {sender}").stdout
        assert f"<** {reply}" in out, (sender, out)
        s.vorn.wait_line(f"SPF check failed. Host: ({OUTSIDE}), sender: ({sender}), "
                         f"helo: (client.test), result: ({result})")
    assert queued(tmp_path) == []
