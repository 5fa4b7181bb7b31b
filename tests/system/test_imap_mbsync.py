"""A real mail client syncing a whole inbox with the real binary: mbsync
pulls 1,000 messages with their flags into a local maildir over plain IMAP
on loopback, pushes flag changes and deletions back, and a further sync
changes nothing on either side; a message written locally goes up too."""
import email
import imaplib
import re
import subprocess

import pytest

import waits
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

COUNT = 1000
# The flags mbsync keeps in a maildir file name, by their letters.
LETTERS = {"D": "\\Draft", "F": "\\Flagged", "R": "\\Answered", "S": "\\Seen",
           "T": "\\Deleted"}


def message(mid, n):
    return (f"From: Sender {n} <s{n}@x.test>\r\nTo: ann@local.test\r\n"
            f"Subject: message {n}\r\nMessage-ID: <{mid}>\r\n"
            f"Date: Tue, 5 Mar 2024 09:05:00 +0300\r\n\r\n"
            f"line one of {n}\r\n" + "y" * (n % 300) + "\r\n").encode()


def first_flags(n):
    """Assorted flags of message n on the server at the start; none deleted."""
    letters = ""
    if n % 7 == 0:
        letters += "F"
    if n % 5 == 0:
        letters += "R"
    if n % 3:
        letters += "S"
    return letters


def fill_server(configured, count=COUNT):
    """Writes ann's inbox as a delivery agent would: one file a message,
    its flags in the file name; answers {Message-ID: (flags, bytes)}."""
    cur = configured / "mail" / "local.test" / "ann" / ".maildir" / "cur"
    cur.mkdir(parents=True)
    want = {}
    for n in range(1, count + 1):
        mid, letters = f"m{n}@x.test", first_flags(n)
        body = message(mid, n)
        (cur / f"{1700000000 + n}.M{n}P1.test:2,{letters}").write_bytes(body)
        want[mid] = (flag_set(letters), body)
    return want


def flag_set(letters):
    return frozenset(LETTERS[c] for c in letters if c in LETTERS)


def message_id(data):
    return email.message_from_bytes(data)["Message-ID"].strip("<>")


def near_side(box):
    """The local maildir: {file name: (Message-ID, flags, bytes)}."""
    found = {}
    for sub in ("cur", "new"):
        for f in (box / sub).iterdir():
            data = f.read_bytes()
            letters = f.name.split(":2,")[1] if ":2," in f.name else ""
            found[f"{sub}/{f.name}"] = (message_id(data), flag_set(letters), data)
    return found


def far_side(port):
    """The server's inbox over IMAP: {UID: (Message-ID, flags)}, with
    UIDVALIDITY and UIDNEXT."""
    m = imaplib.IMAP4("127.0.0.1", port, timeout=waits.DEADLINE)
    m.login("ann@local.test", "pw")
    typ, _ = m.select("INBOX", readonly=True)
    assert typ == "OK"
    status = {k: m.untagged_responses[k][-1] for k in ("UIDVALIDITY", "UIDNEXT")}
    typ, data = m.uid("FETCH", "1:*",
                      "(FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
    assert typ == "OK", data
    found = {}
    for i, item in enumerate(data):
        if not isinstance(item, tuple):
            continue
        # FLAGS may come before or after the header's literal.
        head = item[0].decode() + data[i + 1].decode()
        uid = int(re.search(r"UID (\d+)", head)[1])
        flags = re.search(r"FLAGS \(([^)]*)\)", head)
        found[uid] = (message_id(item[1]),
                      frozenset(f for f in flags[1].split() if f != "\\Recent"))
    m.logout()
    return found, status


def text(data):
    """A message as mbsync keeps it: LF line ends, with its own X-TUID
    header line dropped."""
    return re.sub(rb"(?m)^X-TUID: .*\n", b"", data.replace(b"\r\n", b"\n"), count=1)


@pytest.fixture
def mbsync(tmp_path):
    """Runs mbsync with a configuration for ann's inbox and the local
    maildir tmp_path/near/INBOX; the sync must succeed unless `check` is
    false. Answers the maildir and mbsync's output."""
    conf = tmp_path / "mbsyncrc"
    near = tmp_path / "near"
    near.mkdir()

    def run(port, check=True):
        conf.write_text(
            f"IMAPAccount ann\nHost 127.0.0.1\nPort {port}\n"
            "User ann@local.test\nPass pw\nSSLType None\nAuthMechs LOGIN\n\n"
            "IMAPStore far\nAccount ann\n\n"
            f"MaildirStore near\nPath {near}/\nInbox {near}/INBOX\n\n"
            "Channel inbox\nFar :far:\nNear :near:\nPatterns INBOX\n"
            "Sync All\nCreate Near\nExpunge Both\nSyncState *\n")
        done = subprocess.run(["mbsync", "-c", str(conf), "-q", "inbox"],
                              capture_output=True, text=True, timeout=waits.DEADLINE)
        assert done.returncode == 0 or not check, done.stdout + done.stderr
        return near / "INBOX", done
    return run


def test_mbsync_pulls_pushes_and_settles(imap, configured, mbsync):  # noqa: F811
    want = fill_server(configured)
    _, port, _ = imap()

    # The pull: every message arrives whole with its flags.
    box, _ = mbsync(port)
    near = near_side(box)
    assert len(near) == COUNT
    for mid, flags, data in near.values():
        assert (flags, text(data)) == (want[mid][0], text(want[mid][1])), mid
    far, _ = far_side(port)
    assert {mid: flags for mid, flags in far.values()} == \
        {mid: w[0] for mid, w in want.items()}

    # Local changes: read some, unflag some, answer some, delete some.
    expect = {mid: set(w[0]) for mid, w in want.items()}
    for name, (mid, flags, _) in sorted(near.items()):
        n = int(mid[1:].split("@")[0])
        new = set(flags)
        if n % 11 == 0:
            new.add("\\Seen")
        if n % 14 == 0:
            new.discard("\\Flagged")
        if n % 13 == 0:
            new.add("\\Answered")
        path = box / name
        if n % 50 == 1:
            path.unlink()
            del expect[mid]
            continue
        if new != flags:
            letters = "".join(sorted(c for c, f in LETTERS.items() if f in new))
            path.rename(box / "cur" / (name.split("/")[1].split(":2,")[0]
                                      + ":2," + letters))
        expect[mid] = new

    # The push: the server ends up with the same messages and flags.
    mbsync(port)
    far, _ = far_side(port)
    assert sorted(mid for mid, _ in far.values()) == sorted(expect)
    assert {mid: flags for mid, flags in far.values()} == \
        {mid: frozenset(f) for mid, f in expect.items()}
    near = near_side(box)
    assert {mid: flags for mid, flags, _ in near.values()} == \
        {mid: flags for mid, flags in far.values()}

    # Nothing left to do: a third sync changes neither side.
    before = (sorted(near), far_side(port))
    mbsync(port)
    assert (sorted(near_side(box)), far_side(port)) == before


def test_mbsync_pushes_a_new_message(imap, configured, mbsync):  # noqa: F811
    fill_server(configured, count=3)
    _, port, _ = imap()
    box, _ = mbsync(port)
    sent = message("new@x.test", 4)
    (box / "new" / "1800000000.local.test").write_bytes(sent)
    # The APPEND's tagged reply names the new message's UID, so the client
    # need not look for it by its X-TUID header.
    _, done = mbsync(port)
    assert "error" not in done.stderr.lower(), done.stderr
    m = imaplib.IMAP4("127.0.0.1", port, timeout=waits.DEADLINE)
    m.login("ann@local.test", "pw")
    m.select("INBOX", readonly=True)
    typ, found = m.uid("SEARCH", None, "HEADER", "Message-ID", "new@x.test")
    assert typ == "OK" and len(found[0].split()) == 1, found
    typ, data = m.uid("FETCH", found[0].decode(), "(BODY.PEEK[])")
    assert typ == "OK"
    assert text(data[0][1]) == text(sent)
    m.logout()
