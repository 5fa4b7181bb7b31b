"""Verifies the DKIM signature of a message as receiving servers do, with
two verifiers of their own: python3-dkim and Perl's Mail::DKIM
(verify.pl beside this file). The public key comes from the DNS TXT record
line that the server's key store keeps, instead of from DNS.

As a module (system tests put this folder on sys.path):

    from verify import verify
    assert verify(message, dns_line) == {"python3-dkim": "ok", "Mail::DKIM": "ok"}

As a script: verify.py MESSAGE_FILE DNS_LINE_FILE prints "ok", or each
verifier's failure on a line of its own.
"""
import pathlib
import re
import subprocess
import sys

import dkim

HERE = pathlib.Path(__file__).resolve().parent


def on_the_wire(message):
    """`message` as the server's SMTP client sends it: every bare LF made
    CR LF, and a last line ended."""
    wire = re.sub(rb"(?<!\r)\n", b"\r\n", message)
    return wire if wire.endswith(b"\r\n") or not wire else wire + b"\r\n"


def key_of(dns_line):
    """The name and the record of a key store's DNS TXT record line: the
    quoted strings joined, as a resolver hands them over."""
    name, _, _, rdata = dns_line.split("\t")
    return name.rstrip("."), "".join(re.findall(r'"([^"]*)"', rdata))


def verify(message, dns_line):
    """Each verifier's verdict on `message`'s first signature: "ok" or
    what failed."""
    name, record = key_of(dns_line)
    wire = on_the_wire(message)

    def dnsfunc(qname, timeout=5):
        qname = qname.decode() if isinstance(qname, bytes) else qname
        return record.encode() if qname.rstrip(".").lower() == name.lower() else None

    try:
        python = "ok" if dkim.DKIM(wire).verify(dnsfunc=dnsfunc) else "verify failed"
    except dkim.DKIMException as e:
        python = f"verify failed: {e}"
    perl = subprocess.run(["perl", str(HERE / "verify.pl"), name, record], input=wire,
                          capture_output=True)
    return {"python3-dkim": python,
            "Mail::DKIM": perl.stdout.decode().strip() or perl.stderr.decode().strip()}


if __name__ == "__main__":
    message_file, line_file = sys.argv[1:3]
    verdicts = verify(open(message_file, "rb").read(), open(line_file).read())
    failed = [f"{name}: {verdict}" for name, verdict in verdicts.items() if verdict != "ok"]
    print("\n".join(failed) if failed else "ok")
