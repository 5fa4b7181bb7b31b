"""The SMTP server's sessions: greeting, commands, limits and TLS, driven by
real clients against the real binary."""
import smtplib
import socket
import sqlite3
import ssl
import subprocess

import pytest

import waits
from settings_kit import set_setting, setting
from test_listeners import accepts

QUEUE = "sqliteFilesSmtpQueue"
SERVER_NAME = "mx.vorn.test"
SIZE = 30 * 1048576


def make_cert(tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=vorn-smtp-test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


class Server:
    def __init__(self, vorn, data):
        self.vorn = vorn
        self.port = setting(data, "SMTPListenPort")
        self.tls_port = setting(data, "SMTPSListenPort")


def start_server(home, data, tmp_path, run, cert=True, env=None, netns=None, **settings):
    """Starts vorn (through `run`) with the queue open; `cert` puts
    certificate and key in place, further settings are written first."""
    set_setting(data, "SmtpQueue", QUEUE)
    set_setting(data, f"plugins|3|{QUEUE}|SMTPQueueDir", str(tmp_path / "queue"))
    set_setting(data, "ServerName", SERVER_NAME)
    if cert:
        c, k = make_cert(tmp_path)
    else:
        c, k = tmp_path / "none.pem", tmp_path / "none.key"
    set_setting(data, "SslCert", str(c))
    set_setting(data, "SslKey", str(k))
    for key, value in settings.items():
        set_setting(data, key, value)
    server = Server(run(home, extra_env=env, netns=netns), data)
    # Inside a namespace the caller waits in there.
    assert netns or accepts(server.port, vorn=server.vorn)
    return server


@pytest.fixture
def start(home, configured, tmp_path, run_vorn):
    """Starts vorn with the queue open (see start_server)."""
    def go(**kwargs):
        return start_server(home, configured, tmp_path, run_vorn, **kwargs)
    return go


class Raw:
    """A line-level client over a plain socket."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=waits.DEADLINE)
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("utf-8", "replace").rstrip("\r\n")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def ask(self, command):
        self.send(command + "\r\n")
        return self.line()

    def reply(self):
        """All lines of one reply."""
        lines = [self.line()]
        while len(lines[-1]) > 3 and lines[-1][3] == "-":
            lines.append(self.line())
        return lines

    def closed(self):
        return self.file.readline() == b""


def ehlo_lines(auth, starttls):
    return ([f"250-{SERVER_NAME}", "250-8BITMIME", f"250-SIZE {SIZE}"]
            + (["250-AUTH"] if auth else []) + (["250-STARTTLS"] if starttls else [])
            + ["250 PIPELINING"])


def normalise(lines):
    # The mechanisms come in no fixed order.
    return ["250-AUTH" if l.startswith("250-AUTH ") and
            sorted(l.split()[1:]) == ["LOGIN", "PLAIN"] else l for l in lines]


@pytest.mark.parametrize("cert, need_tls, auth, starttls", [
    (True, False, True, True),
    (True, True, False, True),
    (False, False, True, False),
])
def test_greeting_and_ehlo_capabilities(start, cert, need_tls, auth, starttls):
    s = start(cert=cert, AuthNeedTLS=need_tls)
    c = Raw(s.port)
    assert c.line() == f"220 {SERVER_NAME} ESMTP"
    c.send("EHLO client.test\r\n")
    assert normalise(c.reply()) == ehlo_lines(auth, starttls)
    assert c.ask("HELO again.test") == f"250 {SERVER_NAME}"
    assert c.ask("QUIT") == "221 Goodbye"
    assert c.closed()


def test_commands_order_errors_and_syntax_error_count(start):
    s = start()
    c = Raw(s.port)
    c.line()
    assert c.ask("MAIL FROM:<a@b.test>") == "503 You need HELO/EHLO first."
    assert c.ask("RCPT TO:<a@b.test>") == "503 You need MAIL FROM first."
    assert c.ask("NOOP") == "250 OK"
    # Two syntax errors, then RSET starts the count again.
    assert c.ask("VRFY user") == "500 Syntax error."
    assert c.ask("HELO") == "500 Syntax error."
    assert c.ask("RSET") == "250 OK"
    assert c.ask("EXPN list") == "500 Syntax error."
    assert c.ask("   ") == "500 Syntax error."
    assert c.ask("helo client.test") == f"250 {SERVER_NAME}"
    assert c.ask("Mail From : <a@b.test> BODY=8BITMIME") == "250 OK"
    assert c.ask("MAILFROM:<a@b.test>") == "500 Syntax error."
    assert c.line() == "501 Too many syntax errors."
    assert c.closed()


def test_line_limit(start):
    s = start()
    c = Raw(s.port)
    c.line()
    # 65535 bytes before the line feed, the carriage return counted.
    line = "NOOP " + "x" * (65535 - 5 - 1)
    assert c.ask(line) == "250 OK"
    # 65536 bytes: too long, and refused once: its tail never runs as a
    # command of its own.
    c.send("NOOP " + "y" * (65536 - 5) + "zQUIT\r\n")
    assert c.line() == "500 Syntax error."
    assert c.ask("QUIT") == "221 Goodbye"
    assert c.closed()


def test_mail_sender_forms_with_smtplib(start):
    s = start()
    with smtplib.SMTP("127.0.0.1", s.port, timeout=waits.DEADLINE) as client:
        assert client.ehlo("client.test")[0] == 250
        for sender in ("<>", "", "<a@b.test> BODY=8BITMIME", "'<a@b.test>'"):
            assert client.docmd("MAIL FROM:" + sender) == (250, b"OK")
        assert client.docmd("RSET") == (250, b"OK")
        assert client.docmd("MAIL FROM:<a@b.test>") == (250, b"OK")  # HELO kept
        assert client.docmd("DATA") == (503, b"Bad command sequence")


def test_swaks_session(start):
    s = start()
    out = subprocess.run(["swaks", "--server", f"127.0.0.1:{s.port}", "--to", "x@y.test",
                          "--from", "a@b.test", "--quit-after", "MAIL", "--helo", "c.test"],
                         capture_output=True, text=True, timeout=waits.DEADLINE).stdout
    assert f"<-  220 {SERVER_NAME} ESMTP" in out
    assert "<-  250 PIPELINING" in out
    assert "<-  250 OK" in out
    assert "<-  221 Goodbye" in out


def test_starttls_resets_session_and_drops_injected_commands(start):
    s = start()
    c = Raw(s.port)
    c.line()
    c.send("EHLO client.test\r\n")
    c.reply()
    assert c.ask("MAIL FROM:<a@b.test>") == "250 OK"
    # A command sent with STARTTLS in one packet must not survive the switch.
    c.send("STARTTLS\r\nRSET\r\n")
    assert c.line() == "220 Ready to start TLS"
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    t = ctx.wrap_socket(c.sock, server_hostname="vorn")
    f = t.makefile("rb")

    def ask(cmd):
        t.sendall((cmd + "\r\n").encode())
        return f.readline().decode().rstrip("\r\n")

    assert ask("NOOP") == "250 OK"  # not the answer to the injected RSET
    assert ask("RCPT TO:<x@y.test>") == "503 You need MAIL FROM first."
    assert ask("MAIL FROM:<a@b.test>") == "503 You need HELO/EHLO first."
    t.sendall(b"EHLO client.test\r\n")
    lines = [f.readline().decode().rstrip("\r\n")]
    while lines[-1][3] == "-":
        lines.append(f.readline().decode().rstrip("\r\n"))
    assert normalise(lines) == ehlo_lines(auth=True, starttls=False)
    assert ask("STARTTLS") == "554 TLS already active"
    assert ask("QUIT") == "221 Goodbye"


def test_starttls_with_smtplib_and_openssl(start):
    s = start(AuthNeedTLS=True)
    with smtplib.SMTP("127.0.0.1", s.port, timeout=waits.DEADLINE) as client:
        client.ehlo("client.test")
        assert "starttls" in client.esmtp_features and "auth" not in client.esmtp_features
        ctx = ssl._create_unverified_context()
        assert client.starttls(context=ctx)[0] == 220
        client.ehlo("client.test")
        assert "auth" in client.esmtp_features and "starttls" not in client.esmtp_features
    shown = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{s.port}",
                            "-starttls", "smtp", "-quiet"],
                           input=b"EHLO c.test\r\nQUIT\r\n", capture_output=True,
                           timeout=waits.DEADLINE).stdout.decode()
    assert "250 PIPELINING" in shown and "250-STARTTLS" not in shown
    assert "221 Goodbye" in shown


def test_starttls_without_certificate_is_a_syntax_error(start):
    s = start(cert=False)
    c = Raw(s.port)
    c.line()
    assert c.ask("STARTTLS") == "500 Syntax error."


def test_smtps_speaks_tls_from_the_first_byte(start):
    s = start()
    # start() waits for the plain listener; this one starts beside it.
    assert accepts(s.tls_port, vorn=s.vorn)
    ctx = ssl._create_unverified_context()
    with socket.create_connection(("127.0.0.1", s.tls_port), timeout=waits.DEADLINE) as raw:
        with ctx.wrap_socket(raw, server_hostname="vorn") as t:
            f = t.makefile("rb")
            assert f.readline() == f"220 {SERVER_NAME} ESMTP\r\n".encode()
            t.sendall(b"EHLO c.test\r\n")
            lines = [f.readline().decode().rstrip("\r\n")]
            while lines[-1][3] == "-":
                lines.append(f.readline().decode().rstrip("\r\n"))
            assert normalise(lines) == ehlo_lines(auth=True, starttls=False)
            t.sendall(b"STARTTLS\r\n")
            assert f.readline() == b"554 TLS already active\r\n"


def test_idle_client_times_out(start):
    s = start(env={"VORN_TEST_SMTP_LINE_TIMEOUT": "1"})
    c = Raw(s.port)
    c.line()
    c.sock.settimeout(10)
    assert c.line() == "421 Error: timeout exceeded"
    assert c.closed()


def test_connection_lines_and_closing_client(start):
    s = start(LogConnOpenClose=True)
    c = Raw(s.port)
    c.line()
    c.file.close()
    c.sock.close()  # no reply, no debug line; the session ends
    # The readiness probe made a session of its own: each session writes one
    # line of each kind.
    def ended():
        return [l for l in s.vorn.lines if l.endswith("] Session finished.")]
    waits.until(lambda: len(ended()) >= 2, "two sessions finished", s.vorn)
    finished = ended()
    opened = [l for l in s.vorn.lines if l.endswith("] Incoming connection from 127.0.0.1")]
    sid = lambda l: l.split("]")[0]
    assert sorted(map(sid, opened)) == sorted(map(sid, finished)), s.vorn.lines
    assert len(set(map(sid, opened))) == 2
    assert all(l.startswith("<6>[SMTP session SID=") for l in opened)
    assert not any("SMTP_LINE" in l for l in s.vorn.lines)


def test_debug_lines_never_carry_credentials(start, home):
    conf = home / "vorn.conf"
    conf.write_text(conf.read_text().replace("debug = false", "debug = true"))
    s = start()
    c = Raw(s.port)
    c.line()
    c.send("EHLO c.test\r\n")
    c.reply()
    assert c.ask("AUTH PLAIN c2VjcmV0 extra") == "500 Syntax error."
    assert c.ask("NOSUCH command") == "500 Syntax error."
    s.vorn.wait_line("NOSUCH command")
    debug = [l for l in s.vorn.lines if "SMTP_LINE" in l]
    # The line's own break is escaped as every control byte of a line is.
    assert any(r"SMTP_LINE: AUTH PLAIN\nERROR: " in l for l in debug), s.vorn.lines
    assert not any("c2VjcmV0" in l for l in s.vorn.lines)
