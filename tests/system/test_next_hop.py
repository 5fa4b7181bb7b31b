"""Which failures of the next hop are final, with real peers: an LMTP
server on loopback that is away for a moment, and the MX hosts of a
remote domain in a network namespace of the test's own, whose DNS server
names them. Only a refusal of the message itself ends a delivery; a
server that does not work is tried again, or the next one is."""
import asyncio
import ctypes
import email
import email.policy
import os
import queue
import socket
import threading

import pytest
from aiosmtpd.smtp import SMTP

import waits
from netns_bridge import CLONE_NEWNET, Bridge
from settings_kit import set_list
from test_queue_delivery import server  # noqa: F401  (fixture)
from test_smtp_data import NetnsDns
from test_smtp_server import start  # noqa: F401  (fixture)

needs_root = pytest.mark.skipif(os.geteuid() != 0,
                                reason="a network namespace of the test's own needs root")


class FlakyLmtp:
    """An LMTP server on loopback. Its first connection is refused at the
    greeting (554: in maintenance), its second answers LHLO with 500 (as
    an SMTP server does), every later one takes the message."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.messages = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        n = 0
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, n), daemon=True).start()
            n += 1

    def _serve(self, conn, n):
        with conn, conn.makefile("rb") as lines:
            def reply(text):
                conn.sendall(text.encode() + b"\r\n")
            if n == 0:
                reply("554 5.3.2 lmtp.test in maintenance")
                return
            reply("220 lmtp.test LMTP")
            rcpts = 0
            for raw in lines:
                verb = raw.decode().strip().split(" ", 1)[0].upper()
                if verb == "LHLO":
                    reply("500 5.5.1 command not recognized" if n == 1 else "250 lmtp.test")
                elif verb in ("MAIL", "RCPT"):
                    rcpts += verb == "RCPT"
                    reply("250 2.1.0 OK")
                elif verb == "DATA":
                    reply("354 go ahead")
                    data = b"".join(iter(lines.readline, b".\r\n"))
                    self.messages.append(data)
                    for _ in range(rcpts):
                        reply("250 2.0.0 delivered")
                elif verb == "QUIT":
                    reply("221 2.0.0 bye")
                    return
                else:
                    reply("500 5.5.1 command not recognized")

    def close(self):
        self.listener.close()


def test_lmtp_server_away_for_a_moment_gets_the_message_once(server, configured):  # noqa: F811
    set_list(configured, "SMTPRetryStrategy", [1, 1, 1, 1])
    lmtp = FlakyLmtp()
    try:
        s = server(LMTPDelivery=True, LMTPHost="127.0.0.1", LMTPPort=lmtp.port)
        mid = s.send("sender@remote.test", ["bob@ex.com"], "Subject: once\r\n\r\nHi\r\n")
        s.vorn.wait_line(f"[SMTP queue MID={mid}] => bob@ex.com local deliver OK")
        assert s.drained()
    finally:
        lmtp.close()
    assert len(lmtp.messages) == 1
    assert b"Subject: once\r\n" in lmtp.messages[0]
    outcomes = [line.split(f"MID={mid}] ", 1)[1] for line in s.vorn.lines
                if f"MID={mid}] => bob@ex.com local deliver" in line]
    assert outcomes == [
        "=> bob@ex.com local deliver FAIL: 554 5.3.2 lmtp.test in maintenance",
        "=> bob@ex.com local deliver FAIL: 500 5.5.1 command not recognized",
        "=> bob@ex.com local deliver OK"]
    assert not [line for line in s.vorn.lines if "delivery-daemon@" in line]


class MxHost:
    """An SMTP server on port 25 of `address` inside the namespace `ns`,
    which refuses every recipient when `refuse` is set and otherwise keeps
    what it takes; it counts the connections it gets."""

    def __init__(self, ns, address, refuse):
        self.refuse = refuse
        self.connections = 0
        self.messages = []
        self.loop = asyncio.new_event_loop()
        ready = queue.Queue()
        threading.Thread(target=self._run, args=(ns, address, ready), daemon=True).start()
        failure = ready.get(timeout=waits.DEADLINE)
        if failure:
            raise failure

    async def handle_RCPT(self, server, session, envelope, address, options):
        if self.refuse:
            return f"550 5.1.1 <{address}> no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope)
        return "250 2.0.0 queued"

    def _run(self, ns, address, ready):
        # Sockets made by a thread in the namespace belong to it.
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open(f"/var/run/netns/{ns}", os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                ready.put(OSError(ctypes.get_errno(), "setns"))
                return
        finally:
            os.close(fd)
        host = self

        class Counting(SMTP):
            def connection_made(self, transport):
                host.connections += 1
                super().connection_made(transport)

        asyncio.set_event_loop(self.loop)
        try:
            listener = self.loop.run_until_complete(self.loop.create_server(
                lambda: Counting(self, hostname=address), address, 25))
        except OSError as e:
            ready.put(e)
            return
        ready.put(None)
        self.loop.run_forever()
        listener.close()

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)


@pytest.fixture
def mx_dns(tmp_path):
    """remote.test's MX hosts: mx1 (127.0.0.2) first, mx2 (127.0.0.3) its
    backup."""
    records = ["--mx-host=remote.test,mx1.remote.test,10",
               "--mx-host=remote.test,mx2.remote.test,20",
               "--host-record=mx1.remote.test,127.0.0.2",
               "--host-record=mx2.remote.test,127.0.0.3"]
    ns = NetnsDns(records, "mx1.remote.test", tmp_path)
    yield ns
    ns.close()


@needs_root
def test_refusal_from_the_first_mx_host_is_final_and_not_sent_to_the_backup(
        server, mx_dns):  # noqa: F811
    first = MxHost(mx_dns.name, "127.0.0.2", refuse=True)
    backup = MxHost(mx_dns.name, "127.0.0.3", refuse=False)
    try:
        s = server(netns=mx_dns.name)
        bridge = Bridge(s.vorn.proc.pid)
        bridge.await_port(s.port, vorn=s.vorn)
        s.port = bridge.forward(s.port)
        s.imap_port = bridge.forward(s.imap_port)
        mid = s.send("carol@ex.com", ["x@remote.test"], "Subject: for x\r\n\r\nHi\r\n")
        line = s.vorn.wait_line(f"[SMTP queue MID={mid}] => x@remote.test to ")
        assert line == (f"<6>[SMTP queue MID={mid}] => x@remote.test to mx1.remote.test "
                        "[127.0.0.2] PERMANENT ERROR: 5.1.1 <x@remote.test> no such user here")
        s.vorn.wait_line("=> carol@ex.com local deliver OK")
        assert s.drained()
        [notice] = s.inbox("carol")
    finally:
        first.stop()
        backup.stop()
    assert first.connections == 1
    assert (backup.connections, backup.messages) == (0, [])
    message = email.message_from_bytes(notice, policy=email.policy.default)
    assert message["Subject"] == "Ошибка доставки письма. Ошибка сервера получателя."
    text = "".join(part.get_content() for part in message.walk()
                   if part.get_content_maintype() == "text")
    assert "mx1.remote.test [127.0.0.2]" in text
    assert "(550) 5.1.1 <x@remote.test> no such user here" in text
    assert not [line for line in s.vorn.lines if f"MID={mid}] == Retry" in line]
