"""Flag names that clients send with STORE and APPEND: the five system
flags in any letter case and atoms are kept, anything else is answered BAD
and keeps nothing, not even a keyword letter of the folder, and so is a
list whose flags are not separated by single spaces; a folder whose index
holds such names from an earlier version lists only the valid ones; and a
keyword new to the folder, whoever made it, is announced before the first
FETCH that names it. Raw-socket clients against the real binary; every
response passes the grammar checker."""
import re
import sqlite3
import time

from test_imap_clients import BAD, login, message, selected
from test_imap_expunge_copy import maildir, port  # noqa: F401  (fixture)
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

INDEX = "vorn_info.sqlite3"
SYSTEM = {"\\Answered", "\\Deleted", "\\Draft", "\\Flagged", "\\Seen", "$Forwarded"}
# Each as a client wrote it, and as an earlier version kept it: a quoted
# string was split at its blank.
NOT_FLAGS = [
    ('"x y"', ['"x', 'y"']),
    ("\\Recent", ["\\Recent"]),
    ("\\Bogus", ["\\Bogus"]),
    ("(\\Seen)", ["(\\Seen)"]),
    ("a]b", ["a]b"]),
    ("x{3}", ["x{3}"]),
    ("a%b", ["a%b"]),
    ("a*b", ["a*b"]),
    ("ключ", ["ключ"]),
    ("a\0b", ["a\0b"]),
]


def flags_of(c, n):
    """The flag names of message `n`."""
    [line] = [line for line in c.ok(f"FETCH {n} (FLAGS)") if " FETCH " in line]
    return set(line.split("FLAGS (", 1)[1].rstrip(")").split())


def listed(lines):
    """The names of the FLAGS and the PERMANENTFLAGS lines among `lines`."""
    [names] = [line[len("* FLAGS ("):-1] for line in lines if line.startswith("* FLAGS (")]
    [permanent] = [line for line in lines if line.startswith("* OK [PERMANENTFLAGS (")]
    permanent = permanent[len("* OK [PERMANENTFLAGS ("):permanent.index(")]")]
    return set(names.split()), set(permanent.split()) - {"\\*"}


# Each written between two flags of a list, or around one: RFC 3501
# separates them by one space (SP) and by nothing else.
SEPARATORS = ["\t", "\v", "\r", "\f", "  ", " \t"]


def letters(configured):
    """The names of INBOX's flag letter table."""
    with sqlite3.connect(maildir(configured) / INDEX) as db:
        return sorted(name for (name,) in db.execute("select name from flags"))


def test_flags_are_system_flags_or_atoms(port, configured):
    c = selected(port)
    c.append("INBOX", message(1), "\\Seen")
    c.ok("NOOP")
    uid = 1
    before = letters(configured)
    # Four refusals a session: the fifth BAD would end it.
    for written, _ in NOT_FLAGS:
        c = selected(port)
        for command in [f"STORE 1 +FLAGS (\\Flagged {written})",
                        f"STORE 1 -FLAGS (\\Seen {written})",
                        f"STORE 1 FLAGS ({written})",
                        f"UID STORE {uid} +FLAGS.SILENT ({written})"]:
            assert c.cmd(command)[-1].endswith(BAD), command
        c = selected(port)
        for flags in [written, f"\\Flagged {written}", f"{written} NonJunk"]:
            got = c.cmd(f"APPEND INBOX ({flags}) {{{len(message(2))}}}")
            assert got[-1].endswith(BAD), (flags, got)
        assert flags_of(c, 1) == {"\\Seen"}
    assert letters(configured) == before
    assert c.cmd("STATUS INBOX (MESSAGES)")[0] == "* STATUS INBOX (MESSAGES 1)"

    # The system flags in any letter case are the system flags; keywords
    # are kept as first written, and found in any case.
    for command, want in [
        ("STORE 1 +FLAGS (\\seen \\ANSWERED $Junk)", {"\\Seen", "\\Answered", "$Junk"}),
        (f"UID STORE {uid} FLAGS (\\fLaGgEd NonJunk x.y)", {"\\Flagged", "NonJunk", "x.y"}),
        ("STORE 1 -FLAGS (nonjunk)", {"\\Flagged", "x.y"}),
        ("STORE 1 +FLAGS \\DELETED $JUNK", {"\\Flagged", "\\Deleted", "$Junk", "x.y"}),
    ]:
        c.ok(command)
        assert flags_of(c, 1) == want, command
    got = c.append("INBOX", message(2), "\\draft \\Deleted $junk x.y")
    assert got[-1].endswith("] APPEND completed."), got
    assert flags_of(c, 2) == {"\\Draft", "\\Deleted", "$Junk", "x.y"}
    names, permanent = listed(c.ok("SELECT INBOX"))
    assert names == permanent == SYSTEM | {"$Junk", "NonJunk", "x.y"}
    assert letters(configured) == sorted(before + ["$Junk", "NonJunk", "x.y"])


def test_names_an_earlier_version_kept_are_not_listed(port, configured):
    """The index holds the names that STORE once kept, and a message's file
    bears their letters beside valid ones."""
    c = selected(port)
    c.append("INBOX", message(1), "\\Seen $Junk")
    c.ok("NOOP")
    folder = maildir(configured)
    kept = [name for _, names in NOT_FLAGS for name in names]
    # The letters the folder would give its next keywords.
    signs = "BCEGHIJKLMN"
    with sqlite3.connect(folder / INDEX) as db:
        db.executemany("insert into flags(sign, name) values(?, ?)", zip(signs, kept))
    # Through new/, which every opening looks at, as it takes the name.
    (folder / "new" / f"{int(time.time())}.legacy.host:2,AS{signs}").write_bytes(message(2))

    d = selected(port)
    want = SYSTEM | {"$Junk"}
    assert listed(d.ok("SELECT INBOX")) == (want, want)
    assert flags_of(d, 2) == {"\\Seen", "$Junk"}
    # Their letters stay taken: a new keyword gets none of them.
    d.ok("STORE 1 +FLAGS (fresh)")
    assert flags_of(d, 2) == {"\\Seen", "$Junk"}
    got = d.ok("STORE 2 +FLAGS (\\Flagged)")
    assert got[-1] == "* 2 FETCH (FLAGS ($Junk \\Flagged \\Seen))", got
    assert listed(login(port).ok("EXAMINE INBOX"))[0] == want | {"fresh"}


def test_a_new_keyword_is_announced_before_the_fetch_that_names_it(port):
    c = selected(port)
    for n in (1, 2, 3):
        c.append("INBOX", message(n))
    c.ok("NOOP")
    watcher = selected(port)
    for command in ["STORE 2 +FLAGS (first)", "UID STORE 1:* +FLAGS (\\Seen second)"]:
        got = c.ok(command)
        kinds = [line.split(" (", 1)[0].split(" [", 1)[0] for line in got]
        assert kinds[:2] == ["* FLAGS", "* OK"], got
        assert "PERMANENTFLAGS" in got[1] and all(" FETCH " in line for line in got[2:]), got
        # Another session hears of it the same way at its next command.
        got = watcher.ok("NOOP")
        flags = [n for n, line in enumerate(got) if line.startswith("* FLAGS (")]
        fetches = [n for n, line in enumerate(got) if " FETCH " in line]
        assert flags and fetches and flags[0] < min(fetches), got


def test_a_flag_list_is_split_at_single_spaces_only(port, configured):
    c = selected(port)
    c.append("INBOX", message(1), "\\Seen")
    c.ok("NOOP")
    before = letters(configured)
    # Four refusals a session: the fifth BAD would end it.
    for sep in SEPARATORS:
        c = selected(port)
        for command in [f"STORE 1 +FLAGS (x{sep}y)",
                        f"STORE 1 FLAGS x{sep}y",
                        f"UID STORE 1 -FLAGS.SILENT (\\Seen{sep}x)"]:
            assert c.cmd(command)[-1].endswith(BAD), repr(command)
        got = c.cmd(f"APPEND INBOX (x{sep}y) {{{len(message(2))}}}")
        assert got[-1].endswith(BAD), (repr(sep), got)
        assert flags_of(c, 1) == {"\\Seen"}, repr(sep)
    assert letters(configured) == before
    assert c.cmd("STATUS INBOX (MESSAGES)")[0] == "* STATUS INBOX (MESSAGES 1)"
    # White space elsewhere in the line still separates its parts.
    c.ok("STORE 1\t+FLAGS\t(x y)")
    got = c.cmd(f"APPEND\tINBOX\t(x y) {{{len(message(2))}}}")
    assert got == ["+ Ready for literal data"], got
    c.send(message(2) + b"\r\n")
    while not re.match(r"t\d+ ", line := c.read_response()):
        pass
    assert line.endswith("APPEND completed."), line
    assert flags_of(c, 1) == {"\\Seen", "x", "y"}
    assert flags_of(c, 2) == {"x", "y"}


def test_a_keyword_another_session_made_is_announced_before_a_fetch_names_it(port):
    """Another session stores a keyword new to the folder; this session's
    next command that names it in a FETCH, whichever, first sends * FLAGS
    and PERMANENTFLAGS with it, also when a message's own text holds
    "FLAGS (" before the item."""
    c = selected(port)
    c.append("INBOX", message(1))
    c.append("INBOX", message(2, body="FLAGS (\\Seen)"))
    c.ok("NOOP")
    watcher = selected(port)
    for keyword, n, command in [
            ("first", 1, "FETCH 1 (FLAGS)"),
            ("second", 2, "UID FETCH 1:* (BODY.PEEK[] FLAGS)"),
            ("third", 1, "STORE 1 +FLAGS (\\Seen)"),
            ("fourth", 2, "FETCH 2 FAST"),
            ("fifth", 1, "NOOP")]:
        c.ok(f"STORE {n} +FLAGS ({keyword})")
        got = watcher.ok(command)
        told = [i for i, line in enumerate(got)
                if line.startswith(("* FLAGS (", "* OK [PERMANENTFLAGS ("))
                and keyword in line.split(")", 1)[0].split()]
        named = [i for i, line in enumerate(got)
                 if re.match(rf"\* {n} FETCH .*FLAGS \([^)]*\b{keyword}\b", line, re.S)]
        assert len(told) == 2 and named and max(told) < min(named), (command, got)
