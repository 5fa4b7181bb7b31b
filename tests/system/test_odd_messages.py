"""Messages no sender should make, through the real binary: a message of
just "From " and blanks, a multipart cut short, an inner multipart ended by
the outer delimiter, a carried message after an mbox "From " line or of
header fields alone, a carried multipart whose last delimiter line ends in
a lone CR, a multipart without a boundary (also one whose Content-Type does
not parse and is written in capitals). Each arrives by APPEND and as a file
put into new/ by hand. Every one is stored and answered, and so are the
messages after it; every size BODYSTRUCTURE states is that of the bytes
FETCH returns; the header and text of a carried message make up its part;
and SEARCH finds the text of every part."""
import imaplib
import re

import waits
from test_imap_sections import children, crlf, is_multipart, parse_list
from test_malformed_mail import append_raw, fetch
from test_queue_delivery import server  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)


MIXED = "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
# (name, message, the words of its text parts, its Subject as ENVELOPE
# shows it). A word is in no other message's text.
ODD = [
    ("From alone", b"From ", ["from"], "NIL"),
    ("From and blanks", b"From \t ", ["from"], "NIL"),
    ("a last part cut short",
     crlf("Subject: cut\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\n"
          "alpha one\n--b\nContent-Type: text/plain\n\nbravo cut off"),
     ["alpha", "bravo"], '"cut"'),
    ("a last part cut short after its line break",
     crlf("Subject: cut again\nContent-Type: multipart/mixed; boundary=b\n\n"
          "--b\nContent-Type: text/plain\n\nkilo cut\n"),
     ["kilo"], '"cut again"'),
    ("an inner multipart ended by the outer delimiter",
     crlf("Subject: inner\nContent-Type: multipart/mixed; boundary=o\n\n--o\n"
          "Content-Type: multipart/mixed; boundary=i\n\n--i\n\ncharlie inner\n"
          "--o\n\ndelta outer\n--o--\n"),
     ["charlie", "delta"], '"inner"'),
    ("a carried message after an mbox From line",
     crlf("Subject: carried\n" + MIXED + "\necho first\n--o\n"
          "Content-Type: message/rfc822\n\n"
          "From ann@x.test Mon Jan  1 00:00:00 2024\nFrom: Ann <ann@x.test>\n"
          "Subject: in\n\nfoxtrot carried\n--o--\n"),
     ["echo", "foxtrot"], '"carried"'),
    ("a carried message of header fields alone",
     crlf("Subject: alone\n" + MIXED + "\ngolf first\n--o\n"
          "Content-Type: message/rfc822\n\nSubject: only fields\n\n--o--\n"),
     ["golf"], '"alone"'),
    ("a carried message of header fields without a line break",
     crlf("Subject: fields\n" + MIXED + "\nlima first\n--o\n"
          "Content-Type: message/rfc822\n\nSubject: no break\n--o--\n"),
     ["lima"], '"fields"'),
    # Where the outer delimiter's CR LF follows it, that last line is no
    # delimiter: the carried multipart's last part holds it.
    ("a carried multipart whose last delimiter line ends in a lone CR",
     crlf("Subject: lone\n" + MIXED + "\njuliet first\n--o\n"
          "Content-Type: message/rfc822\n\n"
          "Content-Type: multipart/mixed; boundary=i\n\n--i\n\nmike inner\n"
          "--i\n\n--i") + b"\r" + crlf("\n--o--\n"),
     ["juliet", "mike"], '"lone"'),
    ("a multipart without a boundary",
     crlf("Subject: unbounded\nContent-Type: multipart/mixed\n\n--\n\n"
          "hotel text\n"),
     ["hotel"], '"unbounded"'),
    ("a multipart in capitals whose Content-Type does not parse",
     crlf('Subject: capitals\nContent-Type: Multipart/Mixed; boundary="x\n\n'
          "november text\n"),
     ["november"], '"capitals"'),
    ("a plain message after them",
     crlf("From: Ann <ann@x.test>\nSubject: plain\n\nindia plain\n"),
     ["india"], '"plain"'),
]


def drop(maildir, messages):
    """The messages as files put into new/ of the folder by hand, named so
    that they take their UIDs in this order."""
    new = maildir / "new"
    new.mkdir(parents=True, exist_ok=True)
    for n, message in enumerate(messages, 1):
        (new / f"{1700000000 + n}.M{n}P1.test").write_bytes(message)


def listed(node, path):
    """(path, node) of every part BODYSTRUCTURE's `node`, shown at `path`,
    lists that is no multipart; a carried message's parts go on from its
    path, and when it is no multipart its body is part 1."""
    if is_multipart(node):
        for n, child in enumerate(children(node), 1):
            yield from listed(child, path + [n])
        return
    yield path, node
    if (node[0] + b"/" + node[1]).lower() == b"message/rfc822":
        inner = node[8]
        yield from listed(inner, path if is_multipart(inner) else path + [1])


def check_sections(imap, n, name):
    """Every part message `n` lists has the bytes and lines it states, and
    every carried message's header and text make up its part."""
    whole = fetch(imap, n, "BODY.PEEK[]")
    header = fetch(imap, n, "BODY.PEEK[HEADER]")
    assert header + fetch(imap, n, "BODY.PEEK[TEXT]") == whole, name
    line = fetch(imap, n, "BODYSTRUCTURE")
    root = parse_list(line[line.index(b"BODYSTRUCTURE ") + 14:])
    parts = list(listed(root, [] if is_multipart(root) else [1]))
    assert parts, name
    for path, node in parts:
        p = ".".join(map(str, path))
        where = (name, p)
        body = fetch(imap, n, f"BODY.PEEK[{p}]")
        assert len(body) == int(node[6]), where
        media = (node[0] + b"/" + node[1]).lower()
        if node[0].lower() == b"text":
            assert body.count(b"\n") == int(node[7]), where
        if media == b"message/rfc822":
            assert body.count(b"\n") == int(node[9]), where
            carried = fetch(imap, n, f"BODY.PEEK[{p}.HEADER]")
            assert carried + fetch(imap, n, f"BODY.PEEK[{p}.TEXT]") == body, where
    return whole, header


def count(data):
    """How many messages a FETCH answered."""
    lines = [d[0] if isinstance(d, tuple) else d for d in data]
    return sum(1 for line in lines if re.match(rb"\d+ \(", line))


def test_odd_messages_are_stored_and_answered_whole(server):  # noqa: F811
    s = server()
    messages = [message for _, message, _, _ in ODD]
    for message in messages:
        append_raw(s, message)
    drop(s.maildir("bob"), messages)
    total = 2 * len(ODD)
    imap = imaplib.IMAP4("127.0.0.1", s.imap_port, timeout=waits.DEADLINE)
    try:
        assert imap.login("bob@ex.com", "pw")[0] == "OK"
        assert imap.select("INBOX", readonly=True) == ("OK", [str(total).encode()])
        # No message stops a FETCH of them all.
        for item in ("ENVELOPE", "BODYSTRUCTURE", "BODY.PEEK[HEADER]", "BODY"):
            typ, data = imap.fetch("1:*", f"({item})")
            assert typ == "OK" and count(data) == total, (item, data)
        for n in range(1, total + 1):
            name, message, _, subject = ODD[(n - 1) % len(ODD)]
            whole, header = check_sections(imap, n, name)
            assert whole == message, name
            envelope = fetch(imap, n, "ENVELOPE").decode()
            assert re.search(r"ENVELOPE \((NIL|\"[^\"]*\") " + re.escape(subject) + " ",
                             envelope), (name, envelope)
            if subject == "NIL":
                # No field: empty header sections, NIL envelope fields.
                assert header == b"", name
                assert fetch(imap, n, "BODY.PEEK[HEADER.FIELDS (SUBJECT)]") == b""
                assert "ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)" in envelope
        # SEARCH finds the text of every part, in both copies.
        for key in ("BODY", "TEXT"):
            for i, (name, _, words, _) in enumerate(ODD):
                for word in words:
                    want = sorted({i + 1, i + 1 + len(ODD)} |
                                  {j + 1 + k * len(ODD) for j, (_, _, w, _) in enumerate(ODD)
                                   if word in w for k in (0, 1)})
                    typ, data = imap.search(None, key, word)
                    assert typ == "OK", (key, word, data)
                    assert sorted(map(int, data[0].split())) == want, (key, word, name)
        typ, data = imap.search(None, "SUBJECT", "cut")
        want = [str(n).encode() for n in (3, 4, 3 + len(ODD), 4 + len(ODD))]
        assert typ == "OK" and data[0].split() == want, data
    finally:
        imap.logout()

