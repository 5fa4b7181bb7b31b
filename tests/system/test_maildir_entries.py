"""What other programs leave in a maildir folder beside the server's own
files, through the real binary and a real IMAP client: entries that are not
message files, and message files changed in place."""
import os
import re
import socket
import stat

from test_quota_usage import kb_on_disk, login, used_kb, users  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

SMALL = b"Subject: small\r\n\r\nsmall\r\n"


def fetched(m):
    """RFC822.SIZE and the bytes of BODY[] of each message of the selected
    folder, in order."""
    typ, data = m.fetch("1:*", "(RFC822.SIZE BODY.PEEK[])")
    assert typ == "OK", data
    return [(int(re.search(rb"RFC822\.SIZE (\d+)", item[0])[1]), item[1])
            for item in data if isinstance(item, tuple)]


def test_only_regular_files_are_messages(users):  # noqa: F811
    """A FIFO, a link to a file outside the mailbox, a socket and a
    directory in cur/ and new/ are no messages: a session that selects the
    folder and fetches every message neither waits on the FIFO nor reads
    what the link names, the usage does not count them, they stay where
    they were, and the journal says once of each that it is left alone."""
    s = users({"dana": 100})
    m = login(s, "dana")
    assert m.append("INBOX", None, None, SMALL)[0] == "OK"
    inbox = s.maildir("dana")
    outside = s.maildir("dana").parent / "secret.eml"
    outside.write_bytes(b"Subject: secret\r\n\r\n" + b"s" * 50000)
    made = {}
    for n, sub in enumerate(("cur", "new")):
        base = inbox / sub
        made[base / f"170000000{n}.M1P1.fifo:2,"] = stat.S_IFIFO
        made[base / f"170000000{n}.M2P1.link:2,"] = stat.S_IFLNK
        made[base / f"170000000{n}.M3P1.dir:2,"] = stat.S_IFDIR
        made[base / f"170000000{n}.M4P1.sock:2,"] = stat.S_IFSOCK
    for path, kind in made.items():
        if kind == stat.S_IFIFO:
            os.mkfifo(path)
        elif kind == stat.S_IFLNK:
            os.symlink(outside, path)
        elif kind == stat.S_IFDIR:
            path.mkdir()
        else:
            # A socket's path is short: it is bound where it lies.
            cwd = os.getcwd()
            os.chdir(path.parent)
            try:
                with socket.socket(socket.AF_UNIX) as sock:
                    sock.bind(path.name)
            finally:
                os.chdir(cwd)

    reader = login(s, "dana")
    typ, data = reader.select("INBOX")
    assert typ == "OK" and int(data[0]) == 1, data
    assert fetched(reader) == [(len(SMALL), SMALL)]
    typ, data = reader.search(None, "TEXT", "secret")
    assert typ == "OK" and data == [b""], data
    for _ in range(3):
        assert reader.noop()[0] == "OK"
    assert used_kb(m) == kb_on_disk(inbox) == 0
    # A client that opens the folder anew meets them once more.
    again = login(s, "dana")
    assert again.select("INBOX")[0] == "OK"
    assert fetched(again) == [(len(SMALL), SMALL)]
    for client in (again, reader, m):
        client.logout()
    for path, kind in made.items():
        assert stat.S_IFMT(path.lstat().st_mode) == kind, path
    told = [line for line in s.vorn.lines if "not a message file" in line]
    for path in made:
        assert len([line for line in told if f"{path} is a" in line]) == 1, (path, told)


def test_a_file_changed_in_place_is_served_and_counted_at_its_size(users):  # noqa: F811
    """A message file rewritten under its own name, and one written
    straight into cur/ rather than through tmp/ and seen before its last
    bytes came: RFC822.SIZE is the size of the bytes that BODY[] serves,
    GETQUOTAROOT counts the bytes on disk, and an APPEND past the quota is
    refused."""
    s = users({"erin": 1})
    m = login(s, "erin")
    assert m.append("INBOX", None, None, SMALL)[0] == "OK"
    inbox = s.maildir("erin")
    reader = login(s, "erin")
    assert reader.select("INBOX")[0] == "OK"
    assert fetched(reader) == [(len(SMALL), SMALL)]
    typ, data = reader.fetch("1", "(ENVELOPE)")
    assert typ == "OK" and b'"small"' in data[0], data

    rewritten = b"Subject: rewritten\r\n\r\n" + b"r" * 600_000 + b"\r\n"
    (stored,) = (inbox / "cur").iterdir()
    with open(stored, "r+b") as f:
        f.write(rewritten)
    straight = inbox / "cur" / "1700000000.M1P1.writer:2,"
    head = b"Subject: straight\r\n\r\n"
    with open(straight, "wb") as f:
        f.write(head)
        f.flush()
        # The session takes the message in while it is being written.
        reader.response("EXISTS")
        assert reader.noop()[0] == "OK"
        assert reader.response("EXISTS") == ("EXISTS", [b"2"])
        f.write(b"w" * 600_000 + b"\r\n")
    assert reader.noop()[0] == "OK"

    got = fetched(reader)
    assert [body for _, body in got] == [rewritten, straight.read_bytes()]
    assert [size for size, _ in got] == [len(body) for _, body in got]
    typ, data = reader.fetch("1", "(ENVELOPE)")
    assert typ == "OK" and b'"rewritten"' in data[0], data
    assert used_kb(m) == kb_on_disk(inbox)
    typ, data = m.append("INBOX", None, None, SMALL)
    assert (typ, data) == ("NO", [b"[CANNOT] User quota exceeded"])
    for client in (reader, m):
        client.logout()
