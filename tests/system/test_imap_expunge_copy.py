"""The IMAP server's CHECK, CLOSE, EXPUNGE, COPY and UID COPY, and how a
session hears of the expunges and new messages of other sessions, over a
line client against the real binary on ann's maildir."""
import imaplib

import pytest


from settings_kit import set_setting
from test_imap_folders import CANNOT_CHARS, login
from test_imap_session import Imap, imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

SELECTED = "a OK [READ-WRITE] Select completed"
NOT_SELECTED = "a NO mailbox selected"


def maildir(configured, folder="INBOX"):
    top = configured / "mail" / "local.test" / "ann" / ".maildir"
    return top if folder == "INBOX" else top / f".{folder}"


def put(c, folder, n, flags="", date=None):
    """APPENDs message `n` (subject m<n>) with `flags` to `folder`, dated
    `date` when given, else now."""
    msg = f"Subject: m{n}\r\n\r\nbody {n}\r\n"
    when = f' "{date}"' if date else ""
    assert c.ask(f"a APPEND {folder} ({flags}){when} {{{len(msg)}}}") == [
        "+ Ready for literal data"]
    assert c.ask(msg)[-1].endswith("] APPEND completed.")


def subjects(configured, folder):
    """The subjects of the message files of `folder`, sorted."""
    cur = maildir(configured, folder) / "cur"
    return sorted(f.read_text().splitlines()[0] for f in cur.iterdir())


@pytest.fixture
def port(imap):  # noqa: F811
    _, plain, _ = imap()
    return plain


def test_expunge_reports_numbers_as_the_client_counts(port, configured):
    c = login(port)
    deleted = {3, 4, 7, 11}
    for n in range(1, 13):
        put(c, "INBOX", n, "\\Deleted" if n in deleted else "\\Seen")
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    assert c.ask("a EXPUNGE") == ["* 3 EXPUNGE", "* 3 EXPUNGE", "* 5 EXPUNGE",
                                  "* 8 EXPUNGE", "a OK EXPUNGE completed."]
    assert subjects(configured, "INBOX") == sorted(
        f"Subject: m{n}" for n in range(1, 13) if n not in deleted)
    assert c.ask("a EXPUNGE") == ["a OK EXPUNGE completed."]
    # EXAMINE: nothing may go.
    put(c, "INBOX", 13, "\\Deleted")
    assert c.ask("a EXAMINE INBOX")[-1] == "a OK [READ-ONLY] Examine completed"
    assert c.ask("a EXPUNGE") == [
        "a NO [READ-ONLY] Mailbox not writeable."]
    assert len(subjects(configured, "INBOX")) == 9


def test_check_reports_counters_and_files_gone(port, configured):
    c = login(port)
    # Dated before the session opened its inbox, so that none is recent,
    # whichever second the APPENDs come in.
    for n in (1, 2, 3):
        put(c, "INBOX", n, date="01-Jan-2020 00:00:00 +0000")
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    assert c.ask("a CHECK") == ["* 3 EXISTS", "* 0 RECENT",
                                "a OK CHECK completed"]
    # Another program removes the second message.
    cur = maildir(configured) / "cur"
    next(f for f in cur.iterdir() if "Subject: m2" in f.read_text()).unlink()
    assert c.ask("a CHECK") == ["* 2 EXPUNGE", "* 2 EXISTS", "* 0 RECENT",
                                "a OK CHECK completed"]


@pytest.mark.parametrize("select,folder,kept", [
    # Read-only: nothing is removed.
    ("EXAMINE", "Work", ["m1", "m2"]),
    ("SELECT", "Work", ["m2"]),
    # The inbox is deselected but stays open: it can be selected again.
    ("SELECT", "INBOX", ["m2"]),
])
def test_close(port, configured, select, folder, kept):
    c = login(port)
    if folder != "INBOX":
        assert c.ask(f"a CREATE {folder}") == ["a OK CREATE completed."]
    put(c, folder, 1, "\\Deleted")
    put(c, folder, 2)
    assert c.ask(f"a {select} {folder}")[-1].startswith("a OK [READ-")
    # Only the tagged reply: no EXPUNGE lines.
    assert c.ask("a CLOSE") == ["a OK CLOSE completed."]
    assert subjects(configured, folder) == [f"Subject: {m}" for m in kept]
    for command in ("a FETCH 1 (FLAGS)", "a CHECK", "a EXPUNGE", "a CLOSE",
                    "a COPY 1 INBOX"):
        assert c.ask(command) == [NOT_SELECTED], command
    assert c.ask(f"a STATUS {folder} (MESSAGES)") == [
        f"* STATUS {folder} (MESSAGES {len(kept)})", "a OK STATUS completed."]
    got = c.ask(f"a SELECT {folder}")
    assert f"* {len(kept)} EXISTS" in got and got[-1] == SELECTED
    assert "* OK [CLOSED] Previous mailbox closed." not in got


@pytest.fixture
def two(port):
    """A client of ann with INBOX selected and Work created, INBOX holding
    m1, m2 and m3."""
    c = login(port)
    for n in (1, 2, 3):
        put(c, "INBOX", n)
    assert c.ask("a CREATE Work") == ["a OK CREATE completed."]
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    return c


@pytest.mark.parametrize("command,reply", [
    ("a COPY 1 Nope", "a NO [TRYCREATE] Mailbox doesn't exist: Nope"),
    ('a COPY 1:2 "No pe"', "a NO [TRYCREATE] Mailbox doesn't exist: \"No pe\""),
    ("a COPY 1 {71680}", "a NO [TRYCREATE] Mailbox doesn't exist: \"{71680}\""),
    ('a COPY 1 "a/b"', "a " + CANNOT_CHARS),
    ('a COPY 1 ""', "a NO [CANNOT] Invalid mailbox name. Name is empty"),
    ("a UID COPY 1 \" \"", "a NO [CANNOT] Invalid mailbox name. Name is empty"),
])
def test_copy_refusals(two, configured, command, reply):
    # Refusals are not counted: the session stays.
    for _ in range(5):
        assert two.ask(command) == [reply]
    assert two.ask("a NOOP")[-1] == "a OK NOOP completed"
    assert subjects(configured, "Work") == []


def test_copy_and_uid_copy(two, configured):
    assert two.ask("a COPY 3,1 Work") == ["a OK COPY completed."]
    assert subjects(configured, "Work") == ["Subject: m1", "Subject: m3"]
    # UIDs are the storage's: m2 is UID 2 of the inbox.
    assert two.ask("a UID COPY 2 Work") == ["a OK UID COPY completed."]
    assert two.ask("a UID COPY 99 Work") == ["a OK UID COPY completed."]
    assert subjects(configured, "Work") == [
        "Subject: m1", "Subject: m2", "Subject: m3"]
    # A set beyond the messages copies nothing.
    assert two.ask("a COPY 4:5 Work") == ["a OK COPY completed."]
    assert len(subjects(configured, "Work")) == 3


def test_copy_over_quota(port, configured):
    new = maildir(configured) / "new"
    new.mkdir(parents=True)
    (new / "1700000001.M1P1.test:2,").write_bytes(
        b"Subject: big\r\n\r\n" + b"x" * (1100 * 1024) + b"\r\n")
    set_setting(configured,
                "plugins|2|maildirStorage|local.test|DefaultUserQuota", 1)
    c = login(port)
    assert c.ask("a SELECT INBOX")[-1] == SELECTED
    assert c.ask("a CREATE Work") == ["a OK CREATE completed."]
    assert c.ask("a COPY 1 Work") == [
        "a NO [CANNOT] No space for messages to copy"]
    assert subjects(configured, "Work") == []


def test_other_sessions_changes_reach_the_client(two, port, configured):
    other = login(port)
    assert other.ask("a SELECT INBOX")[-1] == SELECTED
    # The other session expunges m1, flagged deleted by renaming its file.
    cur = maildir(configured) / "cur"
    first = next(f for f in cur.iterdir() if "Subject: m1" in f.read_text())
    first.rename(cur / (first.name + "T"))
    assert other.ask("a EXPUNGE") == ["* 1 EXPUNGE", "a OK EXPUNGE completed."]
    # FETCH, STORE and SEARCH keep the client's numbers as they are.
    for command in ("a FETCH 2 (UID)", "a STORE 3 +FLAGS (\\Flagged)",
                    "a SEARCH ALL"):
        got = two.ask(command)
        assert got[-1].startswith("a OK ") and \
            not any("EXPUNGE" in line for line in got), got
    assert two.ask("a FETCH 3 (UID FLAGS)")[0] == \
        "* 3 FETCH (UID 3 FLAGS (\\Flagged))"
    # COPY 2 still means the client's 2, m2; the expunge comes before the
    # completion, and after it the numbers move.
    assert two.ask("a COPY 2 Work") == ["* 1 EXPUNGE",
                                        "a OK COPY completed."]
    assert subjects(configured, "Work") == ["Subject: m2"]
    assert two.ask("a COPY 2 Work") == ["a OK COPY completed."]
    assert subjects(configured, "Work") == ["Subject: m2", "Subject: m3"]
    # A new message of the other session is announced after any command.
    put(other, "INBOX", 4)
    assert two.ask("a CREATE Play") == ["* 3 EXISTS",
                                        "a OK CREATE completed."]
    assert two.ask("a CREATE Game") == ["a OK CREATE completed."]


def test_imaplib_client(port, configured):
    c = imaplib.IMAP4("127.0.0.1", port)
    c.login("ann@local.test", "pw")
    for n in (1, 2):
        c.append("INBOX", "(\\Deleted)" if n == 1 else "", None,
                 f"Subject: m{n}\r\n\r\nbody\r\n".encode())
    c.create("Work")
    assert c.select("INBOX") == ("OK", [b"2"])
    assert c.copy("1:2", "Work")[0] == "OK"
    assert c.uid("COPY", "2", "Work")[0] == "OK"
    assert c.check() == ("OK", [b"CHECK completed"])
    assert c.expunge() == ("OK", [b"1"])
    assert c.close()[0] == "OK"
    assert c.status("Work", "(MESSAGES)")[1] == [b"Work (MESSAGES 3)"]
    c.logout()
