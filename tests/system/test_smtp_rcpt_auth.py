"""Recipients and AUTH of the SMTP server, with users in the JSON-file user
database, driven by swaks and a line client from 127.0.0.1 (a fully allowed
host) and 127.0.0.2 (an outside client)."""
import base64
import socket
import subprocess

import pytest

import waits
from settings_kit import MAILDIR, add_json_userdb, bind_storages
from test_smtp_server import Raw, start  # noqa: F401  (fixture)

LOCAL_ID = "0123456789abcdef0123456789abcdef"
OTHER_ID = "fedcba9876543210fedcba9876543210"
OUTSIDE = "127.0.0.2"


def mail_domains(data):
    """Two local domains in the settings of `data`: local.test with ann, a
    master user and an alias, other.test with a master user of its own."""
    bind_storages(data, {"local.test": MAILDIR, "other.test": MAILDIR}, desc="Maildir")
    add_json_userdb(data, LOCAL_ID, "local.test",
                    [("ann@local.test", "pw"), ("boss@local.test", "mpw")],
                    groups=[("Masters", ["boss@local.test"])],
                    redirects=[("team@local.test", ["ann@local.test", "x@remote.test"])])
    add_json_userdb(data, OTHER_ID, "other.test", [("chief@other.test", "opw")],
                    groups=[("Masters", ["chief@other.test"])])


@pytest.fixture
def mail(start, configured):  # noqa: F811
    """The server with the two local domains of mail_domains."""
    def go(**settings):
        mail_domains(configured)
        return start(**settings)
    return go


def swaks(port, *args, source=None):
    cmd = ["swaks", "--server", f"127.0.0.1:{port}", "--helo", "client.test",
           "--from", "sender@remote.test"] + list(args)
    if source:
        cmd += ["--local-interface", source]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=waits.DEADLINE).stdout


def plain(user, password):
    return base64.b64encode(f"\0{user}\0{password}".encode()).decode()


class Client(Raw):
    """A line client that may connect from another loopback address."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=waits.DEADLINE,
                                             source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def ehlo(self):
        self.line()
        self.send("EHLO client.test\r\n")
        return self.reply()


def test_open_relay_refused_to_outside_clients(mail):
    s = mail()
    out = swaks(s.port, "--to", "x@remote.test", "--quit-after", "RCPT", source=OUTSIDE)
    assert "<** 554 Not open relay" in out
    s.vorn.wait_line("Trying to use us as an open relay. IP(127.0.0.2) HELO(client.test) "
                     "FROM(<sender@remote.test>) TO(<x@remote.test>)")
    out = swaks(s.port, "--to", "x@remote.test", "--quit-after", "RCPT")
    assert "<-  250 OK" in out.split("RCPT TO")[1]


def test_recipients_of_local_domains(mail):
    s = mail()
    c = Client(s.port, OUTSIDE)
    c.ehlo()
    assert c.ask("MAIL FROM:<sender@remote.test>") == "250 OK"
    for rcpt, reply in [
        ("<nobody@local.test>", "550 Unknown mailbox"),
        ("<ANN@Local.Test>", "250 OK"),
        ("<ann@local.test> NOTIFY=NEVER",
         "555 MAIL FROM/RCPT TO parameters not recognized or not implemented"),
        ("<>", "510 Bad address"),
        ("  ''", "501 Syntax: RCPT TO:<address>"),
        # The domain follows the last "@": this is local.test's, unknown.
        ('<"x@remote.test"@local.test>', "550 Unknown mailbox"),
        ('<"ann@local.test"@remote.test>', "554 Not open relay"),
        ("<team@local.test>", "250 OK"),  # only its local target is kept
    ]:
        assert c.ask("RCPT TO:" + rcpt) == reply, rcpt
    assert c.ask("QUIT") == "221 Goodbye"
    s.vorn.wait_line("Unknown mailbox. IP(127.0.0.2) HELO(client.test) "
                     "FROM(<sender@remote.test>) TO(<nobody@local.test>)")


def test_auth_plain_and_its_refusals(mail):
    s = mail()
    out = swaks(s.port, "--to", "x@remote.test", "--auth", "PLAIN", "--auth-user",
                "ann@local.test", "--auth-password", "pw", "--quit-after", "RCPT",
                source=OUTSIDE)
    assert "<-  235 Authentication successful" in out
    assert "<-  250 OK" in out.split("RCPT TO")[1]  # relaying after AUTH
    s.vorn.wait_line("User (ann@local.test) logged in from host (127.0.0.2)")

    c = Client(s.port)
    c.line()
    assert c.ask("AUTH PLAIN " + plain("ann@local.test", "pw")) == \
        "503 AUTH command used before EHLO"
    c.send("EHLO client.test\r\n")
    c.reply()
    assert c.ask("AUTH CRAM-MD5") == "504 CRAM-MD5 authentication mechanism not supported"
    # A lower-case name, credentials in the URL-safe alphabet (the unused
    # authorisation identity makes the "_").
    creds = base64.urlsafe_b64encode(b"???\0ann@local.test\0pw").decode()
    assert "_" in creds
    assert c.ask("auth plain " + creds) == "235 Authentication successful"
    assert c.ask("AUTH PLAIN " + plain("ann@local.test", "pw")) == \
        "503 Already authenticated."
    assert c.ask("RSET") == "250 OK"
    assert c.ask("AUTH LOGIN") == "503 Already authenticated."

    # Without an initial response, the bare prompt.
    c = Client(s.port)
    c.ehlo()
    assert c.ask("AUTH PLAIN") == "334"
    assert c.ask(plain("ann@local.test", "wrong")) == "535 Incorrect authentication data"
    assert c.closed()
    s.vorn.wait_line("Incorrect authentication data. Client IP: 127.0.0.1. "
                     "Username: ann@local.test")


@pytest.mark.parametrize("answer", ["=", "+/+/-_A=", "AGFubkBsb2NhbC50ZXN0"])
def test_undecodable_or_short_credentials(mail, answer):
    s = mail()
    c = Client(s.port)
    c.ehlo()
    assert c.ask("AUTH PLAIN " + answer) == "535 Incorrect authentication data"
    assert c.closed()


def test_auth_login_prompts_and_cancel(mail):
    s = mail()
    out = swaks(s.port, "--to", "ann@local.test", "--auth", "LOGIN", "--auth-user",
                "ann@local.test", "--auth-password", "pw", "--quit-after", "AUTH")
    assert "<-  334 VXNlcm5hbWU6" in out
    assert "<-  334 UGFzc3dvcmQ6" in out
    assert "<-  235 Authentication successful" in out

    c = Client(s.port)
    c.ehlo()
    # An initial response is not used: the user name is still asked for.
    assert c.ask("AUTH LOGIN " + base64.b64encode(b"ann@local.test").decode()) == \
        "334 VXNlcm5hbWU6"
    assert c.ask("*") == "535 Incorrect authentication data"
    assert c.closed()


def test_failed_logins_ban_an_outside_client(mail):
    s = mail()
    for _ in range(2):
        out = swaks(s.port, "--to", "ann@local.test", "--auth", "PLAIN", "--auth-user",
                    "ann@local.test", "--auth-password", "bad", "--quit-after", "AUTH",
                    source=OUTSIDE)
        assert "<** 535 Incorrect authentication data\n" in out + "\n", out
    out = swaks(s.port, "--to", "ann@local.test", "--auth", "PLAIN", "--auth-user",
                "ann@local.test", "--auth-password", "bad", "--quit-after", "AUTH",
                source=OUTSIDE)
    assert "<** 535 Incorrect authentication data. You have banned." in out
    s.vorn.wait_line("Incorrect authentication data (banned). Client IP: 127.0.0.2. "
                     "Username: ann@local.test")
    c = Client(s.port, OUTSIDE)
    assert c.closed()  # no greeting
    # The fully allowed host is not counted and still gets in.
    c = Client(s.port)
    assert c.line().startswith("220 ")


def test_auth_needs_tls_when_asked(mail):
    s = mail(AuthNeedTLS=True)
    c = Client(s.port)
    assert not any(l.startswith("250-AUTH") for l in c.ehlo())
    assert c.ask("AUTH PLAIN " + plain("ann@local.test", "pw")) == "538 Encryption required"
    out = swaks(s.port, "--to", "ann@local.test", "--tls", "--auth", "PLAIN", "--auth-user",
                "ann@local.test", "--auth-password", "pw", "--quit-after", "AUTH")
    assert "<~  250-AUTH" in out
    assert "<~  235 Authentication successful" in out


@pytest.mark.parametrize("login, password, reply", [
    ("ann@local.test*boss@local.test", "mpw", "235 Authentication successful"),
    ("ann@local.test*chief@other.test", "opw", "535 Incorrect authentication data"),
    ("ann@local.test*boss@local.test", "pw", "535 Incorrect authentication data"),
])
def test_master_user_logins(mail, login, password, reply):
    s = mail()
    c = Client(s.port)
    c.ehlo()
    assert c.ask("AUTH PLAIN " + plain(login, password)) == reply
    if reply.startswith("235"):
        s.vorn.wait_line("Master-user (boss@local.test) logged in to mailbox "
                         "(ann@local.test) from host (127.0.0.1)")
    else:
        assert c.closed()
