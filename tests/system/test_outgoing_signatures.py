"""DKIM signatures of the mail that leaves the server, through the real
binary: mail relayed through the smart host or sent to the MX hosts, mail
that a rule forwards or answers, and a delivery notice to a sender
outside. Over a table of the bodies and headers mail carries, every
message the peer takes verifies with two verifiers of their own
(python3-dkim and Perl's Mail::DKIM), and the peer finds its body where
the server does."""
import json
import subprocess
import sys

import pytest
from aiosmtpd.controller import Controller

import waits
from conftest import ROOT, free_port
from netns_bridge import Bridge
from settings_kit import add_json_userdb, set_setting
from test_next_hop import MxHost, mx_dns, needs_root  # noqa: F401  (fixture)
from test_queue_delivery import DOMAIN, Keep, server, set_quota  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import LOCAL_ID
from test_smtp_server import start  # noqa: F401  (fixture)

sys.path.insert(0, str(ROOT / "tests" / "dkim"))
from verify import on_the_wire, verify  # noqa: E402

BOTH = {"python3-dkim": "ok", "Mail::DKIM": "ok"}
MULTIPART = (b"From: carol@ex.com\r\nMIME-Version: 1.0\r\n"
             b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
             b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
             b"Content-Transfer-Encoding: quoted-printable\r\n\r\n"
             b"  =D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82 =\r\n\tsoft break=20\r\n"
             b"--b\r\nContent-Type: application/octet-stream\r\n"
             b"Content-Transfer-Encoding: base64\r\n\r\n"
             b"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
             b"MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n"
             b"--b--\r\n")
NO_FIELD_BODY = b"no field here\r\nTo: b@remote.test\r\n\r\nbody\r\n"
MBOX = (b"From ann@x.test Mon Jan  1 00:00:00 2024\r\n"
        b"From: Ann <ann@x.test>\r\nSubject: mbox\r\n\r\nbody\r\n")
REFERENCES = b"References: " + b"\r\n\t".join(b"<%d@ex.com>" % n for n in range(30))
# (name, message, what the peer must read as its body when it is not what
# follows the message's own first empty line)
TABLE = [
    ("leading blanks and tabs",
     b"From: Carol <carol@ex.com>\r\nSubject: indented\r\n\r\n  two blanks\r\n"
     b"\tone tab\r\n \t mixed  runs\there\r\n>  quoted\r\n", None),
    ("space-stuffed flowed text and indented HTML",
     b"From: carol@ex.com\r\nContent-Type: text/plain; format=flowed\r\n\r\n"
     b" From the start \r\nflowed \r\n<html>\r\n  <body>\r\n    <p>x</p>\r\n"
     b"  </body>\r\n</html>\r\n", None),
    ("blanks at line ends",
     b"From: carol@ex.com\r\nSubject: trailing \t\r\n\r\nline one  \r\nline two\t\r\n", None),
    ("empty lines at the end", b"From: carol@ex.com\r\n\r\nx\r\n\r\n \t\r\n\r\n", None),
    ("an empty body", b"From: carol@ex.com\r\nSubject: nothing\r\n\r\n", None),
    ("bare LFs", b"From: carol@ex.com\nSubject: lf\n\tfolded\n\n  indented\nend \n\n", None),
    ("long and folded fields",
     b"From: carol@ex.com\r\nSubject: " + b"x" * 900 + b"\r\n" + REFERENCES +
     b"\r\nTo: b@remote.test,\r\n \t c@remote.test\r\n\r\nx\r\n", None),
    ("a line of no field",
     b"From: carol@ex.com\r\nSubject: d\r\n" + NO_FIELD_BODY, NO_FIELD_BODY),
    ("an mbox From line", MBOX, MBOX),
    ("8-bit text", "From: Кэрол <carol@ex.com>\r\nSubject: Привет  мир\r\n\r\n"
     "  Текст с отступом \r\n".encode(), None),
    ("base64 and quoted-printable parts", MULTIPART, None),
    ("header fields alone", b"From: carol@ex.com\r\nSubject: alone\r\n", None),
]


def body_of(message):
    """What follows the first empty line of a message in its form on the
    wire; None when it has none."""
    parts = on_the_wire(message).split(b"\r\n\r\n", 1)
    return parts[1] if len(parts) == 2 else None


@pytest.fixture
def dkim_key(configured, tmp_path):
    """A DKIM key of ex.com in the key store, as the console makes one;
    its DNS TXT record line."""
    pem = subprocess.run(["openssl", "genrsa", "-traditional", "2048"], check=True,
                         capture_output=True).stdout
    (tmp_path / "key.pem").write_bytes(pem)
    der = subprocess.run(["openssl", "rsa", "-in", str(tmp_path / "key.pem"), "-pubout",
                          "-outform", "DER"], check=True, capture_output=True).stdout
    public = subprocess.run(["base64", "-w0"], input=der, check=True,
                            capture_output=True).stdout.decode()
    line = f'sel._domainkey.{DOMAIN}.\tIN\tTXT\t"v=DKIM1; h=sha256; k=rsa; p={public}"'
    for name, value in (("privateKeyPem", pem.decode()), ("selector", "sel"),
                        ("dnsTxt", line)):
        set_setting(configured, f"dkim|{DOMAIN}|{name}", value)
    return line


def rules(data, local, actions):
    """`local`'s own rules: one that takes every message and does `actions`."""
    path = data / "mail" / DOMAIN / local / "vorn_rules.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps([{"Name": "all", "Condition": {"Op": "and",
                                                              "Conditions": [["all"]]},
                                 "Action": {"Actions": actions}}]))


class SmartHost:
    """The smart host of ex.com: an SMTP server on loopback that keeps what
    it takes."""

    def __init__(self, data):
        self.keep = Keep()
        port = free_port()
        self.controller = Controller(self.keep, hostname="127.0.0.1", port=port)
        self.controller.start()
        root = f"plugins|2|maildirStorage|{DOMAIN}|SmartHost"
        for name, value in (("Host", "127.0.0.1"), ("Port", port), ("User", ""), ("Pass", "")):
            set_setting(data, f"{root}|{name}", value)
        self.settings = {}

    def taken(self):
        return list(self.keep.envelopes)

    def reach(self, s):
        pass

    def stop(self):
        self.controller.stop()


class MxHosts:
    """remote.test's first MX host, in the test's own network namespace."""

    def __init__(self, ns):
        self.host = MxHost(ns.name, "127.0.0.2", refuse=False)
        self.settings = {"netns": ns.name}

    def taken(self):
        return list(self.host.messages)

    def reach(self, s):
        bridge = Bridge(s.vorn.proc.pid)
        bridge.await_port(s.port, vorn=s.vorn)
        s.port = bridge.forward(s.port)

    def stop(self):
        self.host.stop()


@pytest.mark.parametrize("route", ["smart host", pytest.param("MX", marks=needs_root)])
def test_every_message_that_leaves_is_signed_so_that_receivers_verify_it(
        server, configured, dkim_key, route, request):  # noqa: F811
    # carol's mail leaves by the route; bob forwards all his, dave's mailbox
    # is full, so that a notice goes to a sender outside, and carol answers
    # all hers.
    add_json_userdb(configured, LOCAL_ID, DOMAIN,
                    [(f"{lp}@{DOMAIN}", "pw") for lp in ("bob", "carol", "dave")])
    set_quota(configured, f"dave@{DOMAIN}", 1)
    new = configured / "mail" / DOMAIN / "dave" / ".maildir" / "new"
    new.mkdir(parents=True)
    (new / "1700000000.M1P1.other:2,").write_bytes(
        b"Subject: big\r\n\r\n" + b"x" * (2 << 20) + b"\r\n")
    rules(configured, "bob", [["redirect_to", "fwd@remote.test"]])
    rules(configured, "carol", [["reply_msg", "Away until Monday."]])
    peer = (SmartHost(configured) if route == "smart host"
            else MxHosts(request.getfixturevalue("mx_dns")))
    try:
        s = server(AllowNotifyExternalUsers=True, **peer.settings)
        peer.reach(s)
        for n, (_, text, _) in enumerate(TABLE):
            s.send(f"carol@{DOMAIN}", [f"x{n}@remote.test", f"bob@{DOMAIN}"], text)
            s.send("far@remote.test", [f"carol@{DOMAIN}", f"dave@{DOMAIN}"], text)
        waits.until(lambda: len(peer.taken()) >= 4 * len(TABLE), "all mail at the peer", s.vorn)
        assert s.drained()
        taken = peer.taken()
    finally:
        peer.stop()

    sent = {}  # (way, recipient) -> the messages the peer took
    for envelope in taken:
        way = {f"carol@{DOMAIN}": "relay or reply", f"bob@{DOMAIN}": "forward",
               f"delivery-daemon@{DOMAIN}": "notice"}[envelope.mail_from]
        [rcpt] = envelope.rcpt_tos
        sent.setdefault((way, rcpt), []).append(envelope.original_content)
    relayed = {rcpt: sent.pop((way, rcpt)) for way, rcpt in list(sent)
               if rcpt.startswith("x")}
    assert sorted(relayed) == sorted(f"x{n}@remote.test" for n in range(len(TABLE)))
    assert {key: len(messages) for key, messages in sent.items()} == {
        ("forward", "fwd@remote.test"): len(TABLE),
        ("relay or reply", "far@remote.test"): len(TABLE),
        ("notice", "far@remote.test"): len(TABLE)}

    for n, (name, text, body) in enumerate(TABLE):
        [message] = relayed[f"x{n}@remote.test"]
        assert verify(message, dkim_key) == BOTH, (name, message[:600])
        # smtplib ends the data with CR LF where it does not end so.
        sent_text = text if text.endswith(b"\r\n") else text + b"\r\n"
        assert body_of(message) == (body if body is not None else body_of(sent_text)), \
            (name, message)
    for key, messages in sent.items():
        for message in messages:
            assert verify(message, dkim_key) == BOTH, (key, message[:600])
