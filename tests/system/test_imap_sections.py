"""FETCH sections by part number, read off each message's BODYSTRUCTURE,
through message/rfc822 parts at any depth, checked against the bytes that
Python's email package finds at the same place of the message as stored;
and FETCH items that break the IMAP grammar, refused whole. imaplib against
the real binary on ann's maildir."""
import imaplib
import io
import re
from email import policy
from email.generator import BytesGenerator
from email.parser import BytesParser

import pytest

from test_imap_expunge_copy import port  # noqa: F401  (fixture)
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

# Messages and parts nested deeper than this are opaque leaves.
BOUND = 50


def crlf(text):
    return text.replace("\n", "\r\n").encode()


def rfc822(inner, subject="outer"):
    """A message whose body is the message `inner`."""
    return crlf(f"From: user@domain.org\nSubject: {subject}\n"
                "Mime-Version: 1.0\nContent-Type: message/rfc822\n\n") + inner


TEXT = crlf("From: sub@domain.org\nSubject: submsg\n\nHello world\n")
MIXED = crlf("""Subject: inner mixed
Content-Type: multipart/mixed; boundary="in"

--in
Content-Type: text/plain

first inner part
--in
Content-Type: text/html; charset=us-ascii

<p>second inner part</p>
--in--
""")
DIGEST = crlf("""Subject: the digest
Content-Type: multipart/digest; boundary="d"

--d

From: one@domain.org
Subject: digest one

first digested
--d
Content-Type: message/rfc822

Subject: digest two
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain

two plain
--alt
Content-Type: text/html

<b>two</b>
--alt--

--d
Content-Type: text/plain

not a message
--d--
""")
# A forwarded message inside a forwarded message inside multipart/mixed:
# part 2 is message/rfc822 around a multipart, as forwarding clients send.
FORWARDED = crlf("""From: a@domain.org
Subject: fwd fwd
Mime-Version: 1.0
Content-Type: multipart/mixed; boundary="top"

--top
Content-Type: text/plain

see below
--top
Content-Type: message/rfc822
Content-Description: forwarded

From: b@domain.org
Subject: fwd
Content-Type: multipart/mixed; boundary="mid"

--mid
Content-Type: text/plain

first forward
--mid
Content-Type: message/rfc822

From: c@domain.org
Subject: original

the original text
--mid--

--top--
""")


def nested(depth):
    """`depth` message/rfc822 entities, each the body of the one around."""
    out = TEXT
    for level in range(depth):
        out = crlf(f"Subject: level {level}\n"
                   "Content-Type: message/rfc822\n\n") + out
    return out


SHAPES = {
    "message/rfc822 around a text": rfc822(TEXT),
    "message/rfc822 around a multipart": rfc822(MIXED),
    "two levels of message/rfc822": rfc822(rfc822(TEXT, "middle")),
    "three levels of message/rfc822": rfc822(rfc822(rfc822(MIXED, "3"), "2")),
    "multipart/digest in message/rfc822": rfc822(DIGEST),
    "forwarded in forwarded in multipart/mixed": FORWARDED,
    "past the nesting bound": nested(BOUND + 5),
}

PARSER = BytesParser(policy=policy.compat32)
SERIAL = policy.compat32.clone(linesep="\r\n")


def serialized(entity):
    out = io.BytesIO()
    BytesGenerator(out, mangle_from_=False, maxheaderlen=0,
                   policy=SERIAL).flatten(entity)
    return out.getvalue()


def split(entity):
    """(header, body) of `entity` as stored: its fields each ended by CR LF
    and the empty line after them, then its body."""
    data = serialized(entity)
    if data.startswith(b"\r\n"):
        return b"\r\n", data[2:]
    head, body = data.split(b"\r\n\r\n", 1)
    return head + b"\r\n\r\n", body


def step(entity, n, top):
    """Part `n` inside `entity` as RFC 3501 numbers parts."""
    if entity.get_content_maintype() == "multipart":
        return entity.get_payload()[n - 1]
    if top:  # a message that is no multipart is its own part 1
        assert n == 1
        return entity
    assert entity.get_content_type() == "message/rfc822"
    inner = entity.get_payload()[0]
    if inner.get_content_maintype() == "multipart":
        return inner.get_payload()[n - 1]
    assert n == 1
    return inner


# BODYSTRUCTURE read into nested lists of bytes, None for NIL.
TOKEN = re.compile(rb'\s*(?:(\()|(\))|"((?:[^"\\]|\\.)*)"|([^\s()"]+))')


def parse_list(data):
    """The first parenthesised list of `data`."""
    stack = [[]]
    pos = 0
    while True:
        m = TOKEN.match(data, pos)
        assert m and m.end() > pos, data[pos:pos + 30]
        pos = m.end()
        if m[1]:
            stack.append([])
        elif m[2]:
            done = stack.pop()
            if len(stack) == 1:
                return done
            stack[-1].append(done)
        elif m[3] is not None:
            stack[-1].append(re.sub(rb"\\(.)", rb"\1", m[3]))
        else:
            stack[-1].append(None if m[4] == b"NIL" else m[4])


def is_multipart(node):
    return isinstance(node[0], list)


def children(node):
    """The parts of a multipart node: the lists before its subtype."""
    out = []
    for item in node:
        if not isinstance(item, list):
            return out
        out.append(item)
    return out


def listed(node, path, out):
    """(path, media type) of `node`, which BODYSTRUCTURE shows at `path`,
    and of every part inside it."""
    if is_multipart(node):
        parts = children(node)
        if path:
            subtype = node[len(parts)].decode().lower()
            out.append((path, "multipart/" + subtype))
        for n, child in enumerate(parts, 1):
            listed(child, path + [n], out)
        return out
    media = (node[0] + b"/" + node[1]).decode().lower()
    out.append((path, media))
    if media == "message/rfc822":
        # The carried message's parts go on from this path; when it is no
        # multipart its body is part 1.
        inner = node[8]
        if is_multipart(inner):
            for n, child in enumerate(children(inner), 1):
                listed(child, path + [n], out)
        else:
            listed(inner, path + [1], out)
    return out


def fetch(c, items):
    """The literals of one FETCH of message 1, by item name."""
    typ, data = c.fetch("1", "(" + " ".join(items) + ")")
    assert typ == "OK", data
    got = {}
    for piece in data:
        if isinstance(piece, tuple):
            m = re.search(rb"(BODY\[[^\]]*\](?:<\d+>)?) \{\d+\}$", piece[0])
            assert m, piece[0]
            got[m[1].decode()] = piece[1]
    return got


@pytest.mark.parametrize("shape", SHAPES)
def test_every_listed_section_answers_its_bytes(port, shape):
    raw = SHAPES[shape]
    root = PARSER.parsebytes(raw)
    # The model reads the stored bytes exactly, or it proves nothing.
    assert serialized(root) == raw
    c = imaplib.IMAP4("127.0.0.1", port)
    c.login("ann@local.test", "pw")
    assert c.append("INBOX", None, None, raw)[0] == "OK"
    c.select("INBOX")
    typ, data = c.fetch("1", "(BODYSTRUCTURE)")
    assert typ == "OK"
    text = data[0]
    assert isinstance(text, bytes), "a literal in the structure"
    structure = parse_list(text[text.index(b"BODYSTRUCTURE ") + 14:])
    paths = listed(structure, [] if is_multipart(structure) else [1], [])
    assert len(paths) > 1
    opaque = 0
    for path, media in paths:
        part = root
        for i, n in enumerate(path):
            part = step(part, n, i == 0)
        p = ".".join(map(str, path))
        where = f"{shape}: {p}"
        header, body = split(part)
        if path == [1] and root.get_content_maintype() != "multipart":
            header = b""  # no MIME header of its own
        want = {f"BODY[{p}]": body, f"BODY[{p}.MIME]": header,
                f"BODY[{p}]<0>": body[:10]}
        carried = part.get_content_type() == "message/rfc822"
        if media == "application/octet-stream" and carried:
            # Past the bound: an opaque leaf, and no part inside it.
            opaque += 1
            assert len(path) == BOUND + 1, where
            want[f"BODY[{p}.1]"] = b""
            want[f"BODY[{p}.1.MIME]"] = b""
        else:
            assert media == part.get_content_type(), where
        if media == "message/rfc822":
            inner_header, inner_body = split(part.get_payload()[0])
            subject = part.get_payload()[0].get_all("Subject", [])
            want.update({
                f"BODY[{p}.HEADER]": inner_header,
                f"BODY[{p}.TEXT]": inner_body,
                f"BODY[{p}.HEADER.FIELDS (Subject)]": "".join(
                    f"Subject: {s}\r\n" for s in subject).encode() + b"\r\n",
            })
        items = [k.replace("BODY[", "BODY.PEEK[").replace("]<0>", "]<0.10>")
                 for k in want]
        got = fetch(c, items)
        for name, data in want.items():
            assert got.get(name) == data, (where, name)
    assert opaque == (1 if shape == "past the nesting bound" else 0)
    # The message is still unseen, and the session goes on.
    assert c.fetch("1", "(FLAGS)")[1] == [b"1 (FLAGS ())"]
    c.logout()


MALFORMED = [
    "BODY[TEXT",                     # the section does not close
    "BODY.PEEK[]<-1.5>",             # no negative origin
    "BODY.PEEK[99999999999999999999]",  # no nz-number
    "BODY.PEEK[TEXT]<0.",            # a partial needs both numbers
    "BODY.PEEK[0]",                  # parts count from 1
    "BODY.PEEK[4294967296.HEADER]",  # past nz-number
]


@pytest.mark.parametrize("uid", [False, True], ids=["FETCH", "UID FETCH"])
def test_malformed_fetch_items_are_refused_whole(port, uid):
    c = imaplib.IMAP4("127.0.0.1", port)
    c.login("ann@local.test", "pw")
    assert c.append("INBOX", None, None, rfc822(TEXT))[0] == "OK"
    c.select("INBOX")
    for item in MALFORMED:
        c.untagged_responses.clear()
        with pytest.raises(imaplib.IMAP4.error, match="BAD"):
            if uid:
                c.uid("FETCH", "1", item)
            else:
                c.fetch("1", item)
        assert "FETCH" not in c.untagged_responses, item
        # A well-formed FETCH still answers. Five BADs end a session, so a
        # fresh one takes over after four.
        typ, data = c.fetch("1", "(BODY.PEEK[1.1])")
        assert typ == "OK" and data[0][1] == b"Hello world\r\n", (item, data)
        if MALFORMED.index(item) % 4 == 3:
            c.logout()
            c = imaplib.IMAP4("127.0.0.1", port)
            c.login("ann@local.test", "pw")
            c.select("INBOX")
    c.logout()
