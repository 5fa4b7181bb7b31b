"""A scripted SMTP or LMTP server on loopback for the client's tests.

Usage: peer.py SCENARIO [HOSTS PORT] (default 127.0.0.1, any port; HOSTS
separated by commas). Prints {"port": N} once it listens, then
one JSON line per finished connection: the bytes each side sent (after
STARTTLS the clear text inside TLS), the MAIL options and the messages
taken, and the server name the client sent in TLS ("sni"). Scenarios:
  plain      EHLO lists 8BITMIME, SMTPUTF8 and AUTH PLAIN (also in clear)
  lowercase  the same keywords in lower case
  ehlo502    EHLO refused with 502, HELO accepted
  ehlo500    EHLO and HELO refused with 500
  rcpt       RCPT answers by local part: fwd 251, unverified 252, nobody 550
  greet554   the greeting is 554
  auth334    AUTH answers with a 334 challenge
  starttls   STARTTLS with a fresh self-signed certificate for
             mx.example.test (or the certificate and key files named by
             PEER_TLS_CERT and PEER_TLS_KEY), AUTH only inside TLS
  lmtp       LMTP; after DATA one reply per recipient, 550 for "bad..."
  tls454     STARTTLS offered but refused with 454
  tls554     STARTTLS offered but refused with 554
  quitdrop   the connection closed without a reply to QUIT
  lmtpquitdrop  lmtp, and quitdrop
  lmtpaway   lmtp, but the greeting of the first connection is 554
In every scenario MAIL answers by the sender's local part: refuse 550,
later 451; so do RCPT (norcpt 550) and the end of the data (nodata 554,
over LMTP 550 for each recipient).
"""

import asyncio
import json
import logging
import os
import ssl
import subprocess
import sys
import tempfile
import warnings

from aiosmtpd.lmtp import LMTP
from aiosmtpd.smtp import SMTP, AuthResult

USER, PASSWORD = "user@example.test", "secret pass"
LMTP_SCENARIOS = ("lmtp", "lmtpquitdrop", "lmtpaway")

# The server name the client sent in its last TLS handshake.
last_sni = None
# Connections made so far, on every address.
connections = 0


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    return AuthResult(success=ok, handled=False)


class Handler:
    def __init__(self, scenario):
        self.scenario = scenario

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.scenario == "lowercase":
            return [r[:4] + r[4:].lower() if i else r for i, r in enumerate(responses)]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        local = address.split("@")[0]
        if local == "refuse":
            return "550 5.7.1 sender refused"
        if local == "later":
            return "451 4.3.0 try again later"
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        local = address.split("@")[0]
        if self.scenario == "rcpt" and local in ("fwd", "unverified", "nobody"):
            if local == "nobody":
                return "550 5.1.1 <nobody> no such user"
            envelope.rcpt_tos.append(address)
            return "251 2.1.5 will forward" if local == "fwd" else "252 2.1.5 cannot verify"
        if local == "reject" or envelope.mail_from.split("@")[0] == "norcpt":
            return "550 5.1.1 rejected at RCPT"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        server.messages.append(
            {
                "from": envelope.mail_from,
                "options": envelope.mail_options,
                "rcpts": envelope.rcpt_tos,
                "content": envelope.original_content.decode("latin-1"),
            }
        )
        refused = envelope.mail_from.split("@")[0] == "nodata"
        if self.scenario in LMTP_SCENARIOS:
            return "\r\n".join(
                f"550 5.1.1 <{r}> failed" if refused or r.startswith("bad")
                else f"250 2.0.0 <{r}> delivered"
                for r in envelope.rcpt_tos
            )
        return "554 5.7.1 message refused" if refused else "250 2.0.0 queued as 1234"


class Recording:
    """Records both directions of one connection and reports at its end."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.c2s = bytearray()
        self.s2c = bytearray()
        self.messages = []

    def connection_made(self, transport):
        global connections
        self.number = connections
        connections += 1
        super().connection_made(transport)

    def data_received(self, data):
        self.c2s += data
        super().data_received(data)

    async def push(self, status):
        raw = status.encode() if isinstance(status, str) else status
        scenario = self.event_handler.scenario
        if not self.s2c and (scenario == "greet554" or (scenario == "lmtpaway" and self.number == 0)):
            raw = b"554 5.3.2 no service here"
        self.s2c += raw + b"\r\n"
        await super().push(raw)

    async def smtp_QUIT(self, arg):
        if self.event_handler.scenario in ("quitdrop", "lmtpquitdrop"):
            self.transport.close()
            return
        await super().smtp_QUIT(arg)

    def connection_lost(self, error):
        emit(
            {
                "c2s": self.c2s.decode("latin-1"),
                "s2c": self.s2c.decode("latin-1"),
                "messages": self.messages,
                "tls": self._tls_protocol is not None,
                "sni": last_sni if self._tls_protocol is not None else None,
            }
        )
        super().connection_lost(error)


class RecordingSMTP(Recording, SMTP):
    async def smtp_EHLO(self, hostname):
        if self.event_handler.scenario == "ehlo502":
            await self.push("502 5.5.1 EHLO not implemented")
            return
        if self.event_handler.scenario == "ehlo500":
            await self.push("500 5.5.2 no greeting here")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        if self.event_handler.scenario == "ehlo500":
            await self.push("500 5.5.2 no greeting here")
            return
        await super().smtp_HELO(hostname)

    async def smtp_AUTH(self, arg):
        if self.event_handler.scenario == "auth334":
            await self.challenge_auth("more, please")
            return
        await super().smtp_AUTH(arg)


    async def smtp_STARTTLS(self, arg):
        if self.event_handler.scenario == "tls454":
            await self.push("454 4.7.0 TLS not available now")
            return
        if self.event_handler.scenario == "tls554":
            await self.push("554 5.7.0 TLS refused")
            return
        await super().smtp_STARTTLS(arg)


class RecordingLMTP(Recording, LMTP):
    pass


async def main():
    # The server's own complaints (a refused handshake, deprecations) are
    # expected here and would only clutter the test output.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    scenario = sys.argv[1]
    handler = Handler(scenario)
    tls = None
    if scenario in ("starttls", "tls454", "tls554"):
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        if os.environ.get("PEER_TLS_CERT"):
            tls.load_cert_chain(os.environ["PEER_TLS_CERT"], os.environ["PEER_TLS_KEY"])
        else:
            with tempfile.TemporaryDirectory() as tmp:
                cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
                subprocess.run(
                    ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                     "-subj", "/CN=mx.example.test", "-keyout", key, "-out", cert],
                    check=True, capture_output=True)
                tls.load_cert_chain(cert, key)
    if tls is not None:
        def remember_sni(sslobj, name, context):
            global last_sni
            last_sni = name

        tls.sni_callback = remember_sni
    kinds = {scenario: RecordingLMTP for scenario in LMTP_SCENARIOS}

    def factory():
        return kinds.get(scenario, RecordingSMTP)(
            handler,
            hostname="peer.test",
            enable_SMTPUTF8=True,
            tls_context=tls,
            auth_require_tls=scenario == "starttls",
            authenticator=authenticate,
        )

    hosts, port = (sys.argv[2].split(","), int(sys.argv[3])) if len(sys.argv) > 3 else (["127.0.0.1"], 0)
    server = await asyncio.get_running_loop().create_server(factory, hosts, port)
    emit({"port": server.sockets[0].getsockname()[1]})
    # Ends when the test closes our standard input.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
