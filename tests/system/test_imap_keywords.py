"""STORE of keywords new to a folder that the server cannot keep: refused
whole, NO [LIMIT] once the folder has no room for them and NO [OVERQUOTA]
on a full disk, and SELECT no longer offers new keywords (\\*) once the
folder can take none. Every keyword a STORE answered OK for is there
afterwards, also for a new session. Raw-socket clients against the real
binary; every response passes the grammar checker."""
import re

from settings_kit import setting
from test_imap_clients import login, message, selected
from test_imap_expunge_copy import port  # noqa: F401  (fixture)
from test_imap_expunged_meanwhile import on_disk, start_on_small_disk
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

LIMIT = "NO [LIMIT] Mailbox has no room for new keywords"
DISK_FULL = "NO [OVERQUOTA] The disk is full. Try again later"
PERMANENT = re.compile(r"\* OK \[PERMANENTFLAGS \((.*?)( \\\*)?\)\] Flags permitted\.")


def tagged(got):
    """The tagged line without its tag."""
    return got[-1].split(" ", 1)[1]


def keywords(first, count):
    return [f"kw{n}" for n in range(first, first + count)]


def flags(c, count):
    """The flag names of messages 1 to `count`, by sequence number."""
    found = {}
    for line in c.ok(f"FETCH 1:{count} (FLAGS)"):
        if m := re.fullmatch(r"\* (\d+) FETCH \(FLAGS \((.*)\)\)", line):
            found[int(m[1])] = set(m[2].split())
    assert sorted(found) == list(range(1, count + 1)), found
    return found


def offered(lines):
    """The names of the PERMANENTFLAGS line among `lines`, and whether it
    offers new keywords."""
    found = [m for line in lines if (m := PERMANENT.fullmatch(line))]
    assert len(found) == 1, lines
    return set(found[0][1].split()), found[0][2] is not None


def test_keywords_past_the_folders_room(port, configured):
    c = selected(port)
    for n in (1, 2):
        c.append("INBOX", message(n))
    names, takes_new = offered(c.ok("SELECT INBOX"))
    assert takes_new and "\\Seen" in names
    # Room is made for 56 keywords; 50 take most of it.
    c.ok(f"STORE 1 +FLAGS ({' '.join(keywords(0, 50))})")
    before = flags(c, 2)
    # Seven new ones with room for six: refused whole, with the flag beside
    # them, and no FETCH tells of a change.
    got = c.cmd(f"STORE 1:2 +FLAGS (\\Flagged {' '.join(keywords(50, 7))})")
    assert got == [got[-1]] and tagged(got) == LIMIT, got
    assert flags(c, 2) == before
    # Six fill it; the client hears that no new keyword can come.
    names, takes_new = offered(c.ok(f"STORE 2 +FLAGS ({' '.join(keywords(50, 6))})"))
    assert not takes_new and set(keywords(0, 56)) <= names
    full = flags(c, 2)
    for command in ["STORE 1 +FLAGS (\\Flagged extra)", "STORE 2 FLAGS (extra)",
                    "UID STORE 1:* +FLAGS.SILENT (Extra \\Seen)"]:
        assert tagged(c.cmd(command)) == LIMIT, command
    assert flags(c, 2) == full
    # Known names in any case, and removals of names never made, still do.
    c.ok("STORE 1:2 +FLAGS (KW0 \\Seen)")
    c.ok("STORE 1 -FLAGS (extra kw1)")
    want = {1: set(keywords(0, 50)) - {"kw1"} | {"\\Seen"},
            2: set(keywords(50, 6)) | {"kw0", "\\Seen"}}
    assert flags(c, 2) == want
    # A new session finds them, and no room for a new keyword.
    d = login(port)
    names, takes_new = offered(d.ok("SELECT INBOX"))
    assert not takes_new and set(keywords(0, 56)) <= names and "extra" not in names
    assert flags(d, 2) == want
    assert "* OK [PERMANENTFLAGS ()] Read-only mailbox." in d.ok("EXAMINE INBOX")


def test_keywords_while_the_disk_is_full(configured, home, tmp_path, run_vorn):
    """The mailboxes on a 3 MiB tmpfs, mounted in the server's own mount
    namespace; ballast files fill it before STOREs of new keywords."""
    root = configured / "mail"
    server = start_on_small_disk(configured, home, tmp_path, run_vorn, root, "3m")
    imap_port = setting(configured, "IMAPListenPort")
    c = selected(imap_port)
    for n in (1, 2, 3):
        c.append("INBOX", message(n))
    c.ok("STORE 1 +FLAGS (\\Answered)")
    kept, refused = set(), []
    for attempt in range(8):
        # head stops where the disk is full.
        on_disk(server, f"head -c 4m /dev/zero > {root}/ballast{attempt} || true")
        before = flags(c, 3)
        new = keywords(5 * attempt, 5)
        got = c.cmd(f"STORE 1:3 +FLAGS (\\Flagged {' '.join(new)})")
        if tagged(got) == "OK STORE completed.":
            # The index log may still have had room (a quiet session's index
            # is checkpointed, and its log written over): an OK keeps all.
            assert all(set(new) <= names for names in flags(c, 3).values())
            kept.update(new)
            continue
        assert tagged(got) == DISK_FULL, got
        assert flags(c, 3) == before
        refused = new
        break
    assert refused
    # Once there is room, the same STORE keeps them, for a new session too.
    on_disk(server, f"rm {root}/ballast*")
    c.ok(f"STORE 1:3 +FLAGS (\\Flagged {' '.join(refused)})")
    kept.update(refused)
    d = selected(imap_port)
    assert all(kept | {"\\Flagged"} <= names for names in flags(d, 3).values())
