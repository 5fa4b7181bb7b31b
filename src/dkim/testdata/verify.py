"""Verifies the DKIM signature of a signed message against a DNS TXT record
line, as a receiving server would.

Usage: verify.py MESSAGE_FILE DNS_LINE_FILE; prints "ok" or what failed.
"""

import re
import sys

import dkim

message_file, line_file = sys.argv[1:3]
message = open(message_file, "rb").read()
name, _, _, rdata = open(line_file).read().split("\t")
record = "".join(re.findall(r'"([^"]*)"', rdata)).encode()


def dnsfunc(qname, timeout=5):
    qname = qname.decode() if isinstance(qname, bytes) else qname
    return record if qname.rstrip(".") == name.rstrip(".") else None


try:
    print("ok" if dkim.DKIM(message).verify(dnsfunc=dnsfunc) else "verify failed")
except dkim.ValidationError as e:
    print(f"verify failed: {e}")
