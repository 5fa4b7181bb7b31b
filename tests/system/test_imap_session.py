"""The IMAP server's sessions: greeting, state gates, the limit of invalid
commands, logins (LOGIN, AUTHENTICATE PLAIN and LOGIN, master users, bans)
in the clear, after STARTTLS and over implicit TLS, driven by imaplib, a
line client and openssl s_client against the real binary."""
import base64
import imaplib
import socket
import ssl
import subprocess
import time

import pytest

import test_smtp_rcpt_auth
import waits
from settings_kit import bind_maildir, setting
from test_listeners import accepts
from test_smtp_rcpt_auth import OUTSIDE, mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

pytestmark = pytest.mark.alone

CAPS_AUTHED = "* CAPABILITY IMAP4rev1 ID QUOTA NAMESPACE"
CAPS_AUTHED_PLAIN = CAPS_AUTHED + " STARTTLS"
NO_PLAINTEXT = "Plaintext authentication not allowed without SSL/TLS"
UNAVAILABLE = "a NO [UNAVAILABLE] The mailbox cannot be opened now. Try again later"


class Imap:
    """A line client over a plain socket, from a chosen loopback address."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=waits.DEADLINE,
                                             source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("utf-8", "replace").rstrip("\r\n")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def ask(self, command, tag="a"):
        """The lines up to the tagged reply (or the end of the stream)."""
        self.send(command + "\r\n")
        lines = []
        while True:
            line = self.line()
            lines.append(line)
            if line == "" or line.startswith(tag + " ") or line == "+" or \
                    line.startswith("+ "):
                return lines

    def wrap_tls(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        self.sock = ctx.wrap_socket(self.sock)
        self.file = self.sock.makefile("rb")

    def closed(self):
        try:
            return self.file.readline() == b""
        except (ConnectionResetError, ssl.SSLError):
            return True


def plain(user, password, urlsafe=False):
    encode = base64.urlsafe_b64encode if urlsafe else base64.b64encode
    return encode(f"\0{user}\0{password}".encode()).decode()


def maildir_storage(data):
    """The maildir storage for the domains of mail_domains, under "mail" of
    the data directory `data`."""
    bind_maildir(data, ["local.test", "other.test"])


@pytest.fixture
def imap(mail, configured):  # noqa: F811
    """The server of the SMTP tests' users (ann and the master boss at
    local.test), answering IMAP; returns (server, plain port, TLS port)."""
    maildir_storage(configured)

    def go(**settings):
        s = mail(**settings)
        ports = (setting(configured, "IMAPListenPort"),
                 setting(configured, "IMAPSListenPort"))
        assert all(accepts(p, vorn=s.vorn) for p in ports)
        return (s,) + ports
    return go


def test_greeting_and_commands_of_every_state(imap):
    s, port, _ = imap()
    c = Imap(port)
    assert c.line() == "* OK [CAPABILITY IMAP4rev1 ID STARTTLS]"
    assert c.ask("a CAPABILITY") == ["* CAPABILITY IMAP4rev1 ID STARTTLS",
                                     "a OK Capabilities listed"]
    assert c.ask("a NOOP") == ["a OK NOOP completed"]
    assert c.ask('a ID ("name" "test")') == [
        '* ID ("name" "Vorn" "version" "v1.36.7" "vendor" "Zorvane" '
        '"support-url" "https://zorvane.com/support")',
        "a OK ID command completed"]
    # Gates before login: NAMESPACE is counted, FETCH's NO is not.
    assert c.ask("a NAMESPACE") == ["a BAD Error in IMAP command"]
    assert c.ask("a LOGIN ann@local.test pw") == [
        CAPS_AUTHED_PLAIN, "a OK Logged in."]
    s.vorn.wait_line("User (ann@local.test) logged in from host (127.0.0.1)")
    assert c.ask("a NAMESPACE") == ['* NAMESPACE (("" ".")) NIL NIL',
                                    "a OK NAMESPACE command completed"]
    assert c.ask("a LOGIN ann@local.test pw") == ["a BAD Error in IMAP command"]
    assert c.ask("a LOGOUT") == ["* BYE Logging out", "a OK Logout completed."]
    assert c.closed()


def test_five_invalid_commands_end_the_session(imap):
    _, port, _ = imap()
    c = Imap(port)
    c.line()
    # A good command between them does not reset the count. A line with a
    # tag is answered with it.
    assert c.ask("", tag="*") == ["* BAD Error in IMAP command"]
    for line in ["a XYZZY", "a NOOP extra"]:
        assert c.ask(line) == ["a BAD Error in IMAP command"]
    assert c.ask("a NOOP") == ["a OK NOOP completed"]
    assert c.ask("a UID LIST x y") == ["a BAD Error in IMAP command"]
    assert c.ask("a NAMESPACE") == ["a BAD Error in IMAP command"]
    assert c.line() == "* BYE Too many invalid IMAP commands"
    assert c.closed()


def test_quoted_credentials_are_taken_verbatim(imap, monkeypatch):
    # Passwords that whitespace folding or quote trimming would change.
    add = test_smtp_rcpt_auth.add_json_userdb

    def with_more_users(data, source_id, domain, users, **kw):
        if domain == "local.test":
            users = users + [("two@local.test", "a  b"), ("quo@local.test", '"q"')]
        add(data, source_id, domain, users, **kw)
    monkeypatch.setattr(test_smtp_rcpt_auth, "add_json_userdb", with_more_users)
    _, port, _ = imap()
    for line in ['a LOGIN "two@local.test" "a  b"',
                 'a LOGIN `quo@local.test` "\\"q\\""',
                 "a login 'ann@local.test' pw"]:
        c = Imap(port)
        c.line()
        assert c.ask(line) == [CAPS_AUTHED_PLAIN, "a OK Logged in."], line


def test_plaintext_logins_refused_until_starttls(imap, home):
    conf = home / "vorn.conf"
    conf.write_text(conf.read_text().replace("debug = false", "debug = true"))
    s, port, _ = imap(AuthNeedTLS=True)
    c = Imap(port)
    assert c.line() == "* OK [CAPABILITY IMAP4rev1 ID STARTTLS LOGINDISABLED]"
    for command in ["a LOGIN ann@local.test pw", "a AUTHENTICATE PLAIN"]:
        assert c.ask(command) == ["* BAD " + NO_PLAINTEXT, "a NO " + NO_PLAINTEXT]
    # The credentials a client sends after its refused AUTHENTICATE are
    # an invalid line, and are kept out of the journal.
    secret = plain("ann@local.test", "pw")
    assert c.ask(secret, tag="*") == ["* BAD Error in IMAP command"]
    # A command sent in the clear behind STARTTLS is dropped, not run
    # inside the encrypted session.
    c.send("a STARTTLS\r\nb NOOP\r\n")
    assert c.line() == "a OK Begin TLS negotiation now"
    c.wrap_tls()
    caps = c.ask("a CAPABILITY")
    assert caps[0].startswith("* CAPABILITY IMAP4rev1 ID AUTH=")
    assert sorted(caps[0].split()[4:]) == ["AUTH=LOGIN", "AUTH=PLAIN"]
    assert c.ask("a STARTTLS") == ["a BAD Error in IMAP command"]
    assert c.ask("a LOGIN ann@local.test pw") == [CAPS_AUTHED, "a OK Logged in."]
    assert secret not in "\n".join(s.vorn.lines)
    assert "pw" not in [w for l in s.vorn.lines for w in l.split()]


def test_implicit_tls_with_openssl(imap):
    _, _, tls_port = imap()
    out = subprocess.run(
        ["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{tls_port}"],
        input=b"a LOGIN ann@local.test pw\r\na LOGOUT\r\n", capture_output=True,
        timeout=waits.DEADLINE).stdout.decode()
    lines = out.splitlines()
    assert lines[0] == "* OK [CAPABILITY IMAP4rev1 ID AUTH=LOGIN AUTH=PLAIN]" or \
        lines[0] == "* OK [CAPABILITY IMAP4rev1 ID AUTH=PLAIN AUTH=LOGIN]"
    assert lines[1:] == [CAPS_AUTHED, "a OK Logged in.", "* BYE Logging out",
                         "a OK Logout completed."]


def test_starttls_with_openssl_and_imaplib(imap):
    _, port, _ = imap(AuthNeedTLS=True)
    out = subprocess.run(
        ["openssl", "s_client", "-quiet", "-starttls", "imap", "-connect",
         f"127.0.0.1:{port}"],
        input=b"a AUTHENTICATE PLAIN " + plain("ann@local.test", "pw").encode()
        + b"\r\na LOGOUT\r\n", capture_output=True, timeout=waits.DEADLINE).stdout.decode()
    assert out.splitlines()[-4:] == [CAPS_AUTHED, "a OK Logged in.",
                                     "* BYE Logging out", "a OK Logout completed."]
    m = imaplib.IMAP4("127.0.0.1", port)
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    m.starttls(ssl_context=ctx)
    assert m.login("ann@local.test", "pw")[0] == "OK"
    assert m.logout()[0] == "BYE"


@pytest.mark.parametrize("steps", [
    [("a AUTHENTICATE PLAIN " + plain("ann@local.test", "pw"), None)],
    [("a authenticate plain " + plain("ann@local.test", "pw", urlsafe=True), None)],
    [("a AUTHENTICATE PLAIN", "+"), (plain("ann@local.test", "pw"), None)],
    [("a AUTHENTICATE LOGIN xyz", "+ VXNlcm5hbWU6"),
     (base64.b64encode(b"ann@local.test").decode(), "+ UGFzc3dvcmQ6"),
     (base64.b64encode(b"pw").decode(), None)],
    [("a AUTHENTICATE PLAIN " + plain("ann@local.test*boss@local.test", "mpw"), None)],
])
def test_authenticate_logs_in(imap, steps):
    _, port, _ = imap()
    c = Imap(port)
    c.line()
    for send, prompt in steps:
        got = c.ask(send)
        assert got == ([prompt] if prompt else [CAPS_AUTHED_PLAIN, "a OK Logged in."])


def test_unknown_mechanism_keeps_the_session(imap):
    _, port, _ = imap()
    c = Imap(port)
    c.line()
    reply = c.ask("a AUTHENTICATE CRAM-MD5")
    assert reply[0] in ["a NO CRAM-MD5 authentication mechanism not supported. "
                        f"Use {m}." for m in ("PLAIN or LOGIN", "LOGIN or PLAIN")]
    assert c.ask("a NOOP") == ["a OK NOOP completed"]


@pytest.mark.parametrize("command", [
    "a LOGIN ann@local.test wrong",
    "a LOGIN nobody@local.test pw",
    "a AUTHENTICATE PLAIN " + base64.b64encode(b"\0ann@local.test").decode(),
    "a AUTHENTICATE PLAIN !!!",
    "a LOGIN ann@local.test*chief@other.test opw",
])
def test_failed_login_closes(imap, command):
    _, port, _ = imap()
    c = Imap(port)
    c.line()
    assert c.ask(command) == ["a NO Authentication failed."]
    assert c.closed()


@pytest.mark.parametrize("command", [
    "a LOGIN ann@local.test pw",
    "a AUTHENTICATE PLAIN " + plain("ann@local.test", "pw"),
])
def test_login_whose_mailbox_cannot_be_opened_keeps_the_session(
        imap, configured, command):
    """The right password for a mailbox that cannot be opened is no failed
    login: the NO says the mailbox is the cause, no ban counts it, and the
    session stays for a login once the mailbox opens."""
    _, port, _ = imap()
    mailbox = configured / "mail" / "local.test" / "ann"
    mailbox.parent.mkdir(parents=True, exist_ok=True)
    mailbox.write_text("")  # a file where the mailbox's directory goes
    c = Imap(port, OUTSIDE)
    c.line()
    # More tries than a ban of the address takes.
    for _ in range(3):
        assert c.ask(command) == [UNAVAILABLE]
    assert c.ask("a NAMESPACE") == ["a BAD Error in IMAP command"]
    mailbox.unlink()
    assert c.ask(command) == [CAPS_AUTHED_PLAIN, "a OK Logged in."]
    assert c.ask("a SELECT INBOX")[-1] == "a OK [READ-WRITE] Select completed"


def test_failures_ban_an_outside_client_and_master_users(imap):
    s, port, _ = imap()
    for _ in range(2):
        c = Imap(port, OUTSIDE)
        c.line()
        assert c.ask("a LOGIN ann@local.test bad") == ["a NO Authentication failed."]
        assert c.closed()
    s.vorn.wait_line("Incorrect authentication data. Client IP: 127.0.0.2. "
                     "Username: ann@local.test")
    c = Imap(port, OUTSIDE)
    c.line()
    assert c.ask("a LOGIN ann@local.test bad") == [
        "a NO Authentication failed. You have banned."]
    assert c.closed()
    s.vorn.wait_line("Incorrect authentication data (banned). Client IP: 127.0.0.2. "
                     "Username: ann@local.test")
    assert Imap(port, OUTSIDE).closed()
    c = Imap(port)
    c.line()
    assert c.ask("a LOGIN ann@local.test*boss@local.test mpw") == [
        CAPS_AUTHED_PLAIN, "a OK Logged in."]
    s.vorn.wait_line("Master-user (boss@local.test) logged in to mailbox "
                     "(ann@local.test) from host (127.0.0.1)")


def test_literals(imap):
    _, port, _ = imap()
    c = Imap(port)
    c.line()
    # An oversized SEARCH literal is refused before any "+" (and counted).
    assert c.ask("a SEARCH TEXT {100000}") == ["a BAD Error in IMAP command"]
    # A small one is read after one "+", then the line goes on to the
    # state gate.
    assert c.ask("a SEARCH TEXT {5}") == ["+"]
    assert c.ask("he\r\nl") == ["a NO mailbox selected"]
    assert c.ask("a NOOP") == ["a OK NOOP completed"]


def test_silent_client_is_disconnected(imap):
    _, port, _ = imap(env={"VORN_TEST_IMAP_LINE_TIMEOUT": "1"})
    c = Imap(port)
    c.line()
    assert c.line() == "* BYE Disconnected for inactivity."
    assert c.closed()


def test_busy_client_is_cut_off_at_the_session_limit(imap):
    _, port, _ = imap(env={"VORN_TEST_IMAP_SESSION_LIMIT": "2"})
    c = Imap(port)
    c.line()
    began = time.monotonic()
    while time.monotonic() - began < 10:
        reply = c.ask("a NOOP")
        if reply != ["a OK NOOP completed"]:
            break
        time.sleep(0.2)
    assert reply == [""]  # closed without BYE
    assert 1.5 < time.monotonic() - began < 5
