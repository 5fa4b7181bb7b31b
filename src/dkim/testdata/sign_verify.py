"""Signs a message with a stored DKIM key and verifies the signature against
the stored DNS TXT record line, as a receiving server would.

Usage: sign_verify.py PEM_FILE DNS_LINE_FILE SELECTOR DOMAIN; prints "ok" or
what failed.
"""

import re
import sys

import dkim

pem_file, line_file, selector, domain = sys.argv[1:5]
key = open(pem_file, "rb").read()
line = open(line_file).read()

name, klass, rtype, rdata = line.split("\t")
if (klass, rtype) != ("IN", "TXT"):
    sys.exit(f"not an IN TXT line: {line!r}")
strings = re.findall(r'"([^"]*)"', rdata)
if re.sub(r'"[^"]*"', "", rdata).strip() or any(len(s) > 255 for s in strings):
    sys.exit(f"bad character strings: {rdata!r}")
# A resolver hands over the strings of one record joined.
record = "".join(strings).encode()


def dnsfunc(qname, timeout=5):
    qname = qname.decode() if isinstance(qname, bytes) else qname
    return record if qname.rstrip(".") == name.rstrip(".") else None


message = (
    f"From: a@{domain}\r\nTo: b@example.org\r\nSubject: key check\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nHello.\r\n"
).encode()
signature = dkim.sign(
    message, selector.encode(), domain.encode(), key,
    canonicalize=(b"relaxed", b"relaxed"), include_headers=[b"from", b"subject"])
print("ok" if dkim.verify(signature + message, dnsfunc=dnsfunc) else "verify failed")
