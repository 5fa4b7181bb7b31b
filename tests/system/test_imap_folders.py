"""The IMAP server's folder commands (SELECT, EXAMINE, CREATE, DELETE,
RENAME, SUBSCRIBE, UNSUBSCRIBE, LIST, LSUB, STATUS, GETQUOTA, GETQUOTAROOT)
and NOOP's news of the selected folder over a line client
against the real binary, on a maildir inbox with messages dropped into it
by another program."""
import re

import pytest


from settings_kit import set_setting
from test_imap_session import Imap, imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

CANNOT_CHARS = r"NO [CANNOT] Invalid mailbox name. Name has one of (/, \)"


def drop(configured, count):
    """Puts `count` unseen messages into ann's inbox as a delivery agent
    would (into new/)."""
    new = configured / "mail" / "local.test" / "ann" / ".maildir" / "new"
    new.mkdir(parents=True, exist_ok=True)
    for i in range(1, count + 1):
        (new / f"170000000{i}.M{i}P1.test:2,").write_bytes(
            f"From: a@x.test\r\nSubject: m{i}\r\n\r\nbody {i}\r\n".encode())


def login(port):
    c = Imap(port)
    c.line()
    assert c.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
    return c


@pytest.fixture
def ann(imap, configured):  # noqa: F811
    """A logged-in client of ann, whose inbox holds three new messages."""
    drop(configured, 3)
    _, port, _ = imap()
    return login(port)


def check_select(lines, *, closed, exists, recent, unseen, read_only):
    """The untagged lines of a SELECT or EXAMINE, in their exact order."""
    flags = re.fullmatch(r"\* FLAGS \((.*)\)", lines[1 if closed else 0])
    assert flags, lines
    want = ["* OK [CLOSED] Previous mailbox closed."] if closed else []
    want.append(f"* FLAGS ({flags[1]})")
    want.append("* OK [PERMANENTFLAGS ()] Read-only mailbox." if read_only
                else f"* OK [PERMANENTFLAGS ({flags[1]} \\*)] Flags permitted.")
    if recent is None:  # the storage's count of new arrivals
        recent = lines[len(want) + 1].split(" ")[1]
    want += [f"* {exists} EXISTS", f"* {recent} RECENT"]
    if unseen:
        want.append(f"* OK [UNSEEN {unseen}] Message {unseen} is first unseen")
    assert lines[len(want)].startswith("* OK [UIDVALIDITY ")
    assert lines[len(want)].endswith("] UIDs valid")
    want.append(lines[len(want)])
    want.append(lines[len(want)])
    assert re.fullmatch(r"\* OK \[UIDNEXT \d+\] Predicted next UID", want[-1])
    want.append("a OK [READ-ONLY] Examine completed" if read_only
                else "a OK [READ-WRITE] Select completed")
    assert lines == want


def test_select_and_examine(ann):
    check_select(ann.ask("a SELECT inbox"), closed=False, exists=3,
                 recent=None, unseen=1, read_only=False)
    assert ann.ask("a CREATE Empty") == ["a OK CREATE completed."]
    # A second selection announces the end of the first; no unseen line.
    check_select(ann.ask("a SELECT Empty"), closed=True, exists=0, recent=0,
                 unseen=0, read_only=False)
    # SELECT cleared the recent marks.
    check_select(ann.ask('a EXAMINE "INBOX"'), closed=True, exists=3,
                 recent=0, unseen=1, read_only=True)


def test_noop_reports_messages_gone_by_this_sessions_numbers(ann, configured):
    assert ann.ask("a SELECT INBOX")[-1] == "a OK [READ-WRITE] Select completed"
    cur = configured / "mail" / "local.test" / "ann" / ".maildir" / "cur"
    files = sorted(cur.iterdir())
    assert len(files) == 3
    # Another program removes the first and the last message.
    files[0].unlink()
    files[2].unlink()
    assert ann.ask("a NOOP") == ["* 1 EXPUNGE", "* 2 EXPUNGE", "* 1 EXISTS",
                                 "* 0 RECENT", "a OK NOOP completed"]
    assert ann.ask("a NOOP") == ["* 1 EXISTS", "* 0 RECENT",
                                 "a OK NOOP completed"]


@pytest.mark.parametrize("command,reply", [
    ('a SELECT "Nope"', "a NO [TRYCREATE] Mailbox doesn't exist: \"Nope\""),
    ("a EXAMINE Nope", "a NO [TRYCREATE] Mailbox doesn't exist: Nope"),
    # A name that ends like a literal's announcement is quoted, or a client
    # would wait for the literal.
    ("a SELECT {71680}", "a NO [TRYCREATE] Mailbox doesn't exist: \"{71680}\""),
    ("a EXAMINE a{5+}", "a NO [TRYCREATE] Mailbox doesn't exist: \"a{5+}\""),
    ('a SELECT "a/b"', "a " + CANNOT_CHARS),
    ('a SELECT ""', "a NO [CANNOT] Invalid mailbox name. Name is empty"),
    ('a EXAMINE " "', "a NO [CANNOT] Invalid mailbox name. Name is empty"),
])
def test_select_refusals(ann, command, reply):
    assert ann.ask(command) == [reply]
    # Refusals are not counted: the session stays.
    for _ in range(5):
        assert ann.ask(command) == [reply]
    assert ann.ask("a NOOP") == ["a OK NOOP completed"]


def test_folder_tree_commands(ann):
    steps = [
        ("a CREATE Work.Old", "a OK CREATE completed."),
        ("a CREATE Work", "a NO [CANNOT] Mailbox already exist: Work"),
        ('a CREATE "x/y"', "a " + CANNOT_CHARS),
        ('a RENAME "" ""',
         "a NO [CANNOT] Invalid mailbox new name. Name is empty"),
        ('a RENAME Work ""',
         "a NO [CANNOT] Invalid mailbox new name. Name is empty"),
        ('a RENAME "" New',
         "a NO [CANNOT] Invalid mailbox old name. Name is empty"),
        ("a RENAME Gone New", "a NO [NONEXISTENT] Mailbox doesn't exist: Gone"),
        ("a CREATE Play", "a OK CREATE completed."),
        ("a RENAME Work Play", "a NO [CANNOT] Mailbox already exist: Play"),
        ("a RENAME Work Job", "a OK RENAME completed."),
        ("a SELECT Job.Old", None),
        ("a DELETE Job", "a NO [CANNOT] Mailbox has subfolder"),
        ("a DELETE Job.Old", "a OK DELETE completed."),
        ("a DELETE Job.Old", "a NO [NONEXISTENT] Mailbox doesn't exist: Job.Old"),
        ("a DELETE Trash", "a NO [CANNOT] Protected mailbox: Trash"),
        ('a DELETE "inbox"', 'a NO [CANNOT] Protected mailbox: "inbox"'),
        ("a SUBSCRIBE Job", "a OK SUBSCRIBE completed."),
        ("a SUBSCRIBE Job", "a NO [CANNOT] Mailbox already subscribed: Job"),
        ("a UNSUBSCRIBE Job", "a OK UNSUBSCRIBE completed."),
        ("a UNSUBSCRIBE Job", "a NO [CANNOT] Mailbox not subscribed: Job"),
        ("a UNSUBSCRIBE Gone", "a NO [TRYCREATE] Mailbox doesn't exist: Gone"),
        ("a DELETE {3}", 'a NO [NONEXISTENT] Mailbox doesn\'t exist: "{3}"'),
        ("a RENAME {3} New", 'a NO [NONEXISTENT] Mailbox doesn\'t exist: "{3}"'),
    ]
    for command, reply in steps:
        got = ann.ask(command)
        if reply is not None:
            assert got == [reply], command
        else:
            assert got[-1] == "a OK [READ-WRITE] Select completed", command


def test_list_and_lsub(ann):
    for name in ("Work", "Work.Old"):
        assert ann.ask(f"a CREATE {name}") == ["a OK CREATE completed."]
    assert ann.ask("a SUBSCRIBE Work") == ["a OK SUBSCRIBE completed."]
    listed = ann.ask('a LIST "" "*"')
    assert listed[-1] == "a OK LIST completed."
    names = [line.split(" ")[-1] for line in listed[:-1]]
    assert all(re.fullmatch(r'\* LIST \([^)]*\) "\." \S+', line)
               for line in listed[:-1]), listed
    assert {"INBOX", "Work", "Work.Old"} <= {n.strip('"') for n in names}
    assert ann.ask('a LIST "" "Work.%"')[:-1] == [
        line for line in listed[:-1] if line.split(" ")[-1].strip('"') ==
        "Work.Old"]
    lsub = ann.ask('a LSUB "" "W*"')
    assert lsub[-1] == "a OK LSUB completed."
    assert [line.split(" ")[-1].strip('"') for line in lsub[:-1]] == ["Work"]
    assert all(line.startswith("* LSUB (") for line in lsub[:-1])


def test_status(ann):
    assert ann.ask("a STATUS INBOX (UNSEEN MESSAGES)") == [
        "* STATUS INBOX (MESSAGES 3 UNSEEN 3)", "a OK STATUS completed."]
    recent = ann.ask("a STATUS INBOX (RECENT)")[0]
    assert re.fullmatch(r"\* STATUS INBOX \(RECENT \d+\)", recent)
    got = ann.ask('a STATUS "inbox" (size deleted uidvalidity uidnext recent '
                  'unseen messages)')
    assert got[-1] == "a OK STATUS completed."
    assert re.fullmatch(
        r'\* STATUS "inbox" \(MESSAGES 3 RECENT \d+ UIDNEXT \d+ UIDVALIDITY \d+ '
        r'UNSEEN 3 DELETED 0 SIZE \d+\)', got[0]), got
    # STATUS counts recent messages without clearing them.
    assert ann.ask("a STATUS INBOX (RECENT)")[0] == recent
    assert ann.ask("a STATUS Nope (MESSAGES)") == [
        "a NO [TRYCREATE] Mailbox doesn't exist: Nope"]
    # The BAD for an unknown item is not counted.
    for _ in range(5):
        assert ann.ask("a STATUS INBOX (MESSAGES recency)") == [
            "a BAD Error in IMAP command STATUS: Invalid status item RECENCY."]
    assert ann.ask("a NOOP") == ["a OK NOOP completed"]


def test_files_without_flags_are_unseen(imap, configured):  # noqa: F811
    # Delivery agents name new files without the info part.
    new = configured / "mail" / "local.test" / "ann" / ".maildir" / "new"
    new.mkdir(parents=True)
    (new / "1700000001.M1P1.test:2,S").write_bytes(b"Subject: a\r\n\r\na\r\n")
    (new / "1700000002.M2P1.test").write_bytes(b"Subject: b\r\n\r\nb\r\n")
    _, port, _ = imap()
    c = login(port)
    assert c.ask("a STATUS INBOX (MESSAGES UNSEEN)")[0] == \
        "* STATUS INBOX (MESSAGES 2 UNSEEN 1)"
    assert "* OK [UNSEEN 2] Message 2 is first unseen" in c.ask("a SELECT INBOX")


def test_quota_of_a_user_without_one(ann):
    assert ann.ask('a GETQUOTA "user QUOTA"') == [
        '* QUOTA "user QUOTA" ()', "a OK GETQUOTA completed."]
    assert ann.ask("a GETQUOTA other") == [
        "a NO Quota root doesn't exist"]
    # The folder is not looked up.
    assert ann.ask("a GETQUOTAROOT Nope") == [
        '* QUOTAROOT Nope "User quota"', '* QUOTA "User quota" ()',
        "a OK GETQUOTAROOT completed."]
    assert ann.ask('a GETQUOTAROOT ""') == [
        "a NO [CANNOT] Invalid mailbox name. Name is empty"]


def test_quota_with_a_limit(imap, configured):  # noqa: F811
    drop(configured, 3)
    # The setting is in megabytes; replies count kilobytes.
    set_setting(configured,
                "plugins|2|maildirStorage|local.test|DefaultUserQuota", 1)
    _, port, _ = imap()
    c = login(port)
    got = c.ask('a GETQUOTA "User quota"')
    assert re.fullmatch(r'\* QUOTA "User quota" \(STORAGE \d+ 1024\)', got[0])
    assert got[1:] == ["a OK GETQUOTA completed."]
    got = c.ask("a GETQUOTAROOT INBOX")
    assert got[0] == '* QUOTAROOT INBOX "User quota"'
    assert re.fullmatch(r'\* QUOTA "User quota" \(STORAGE \d+ 1024\)', got[1])
    assert got[2:] == ["a OK GETQUOTAROOT completed."]


def test_append(ann):
    message = b"Subject: new\r\n\r\nhello\r\n"
    assert ann.ask("a SELECT INBOX")[-1] == "a OK [READ-WRITE] Select completed"
    assert ann.ask("a CREATE Work") == ["a OK CREATE completed."]
    # Into another folder: no news of the selected one.
    assert ann.ask(f"a APPEND Work {{{len(message)}}}") == [
        "+ Ready for literal data"]
    # The tagged reply says where the message went (RFC 4315 APPENDUID):
    # the folder's UIDVALIDITY and the message's UID.
    got = ann.ask(message.decode())
    assert re.fullmatch(r"a OK \[APPENDUID \d+ 1\] APPEND completed\.",
                        got[0]) and len(got) == 1, got
    # Into the selected folder: its new size first.
    assert ann.ask(f"a APPEND INBOX (\\Seen) {{{len(message)}}}") == [
        "+ Ready for literal data"]
    got = ann.ask(message.decode())
    assert got[0] == "* 4 EXISTS" and got[1].endswith(" RECENT")
    assert len(got) == 3 and got[2].endswith(" 4] APPEND completed."), got
    assert ann.ask("a APPEND Nope {5}") == [
        "a NO [TRYCREATE] Mailbox doesn't exist: Nope"]
    assert ann.ask("a STATUS Work (MESSAGES)")[0] == \
        "* STATUS Work (MESSAGES 1)"


def test_append_over_quota_is_refused_before_the_literal(imap, configured):  # noqa: F811
    new = configured / "mail" / "local.test" / "ann" / ".maildir" / "new"
    new.mkdir(parents=True)
    (new / "1700000001.M1P1.test:2,").write_bytes(
        b"Subject: big\r\n\r\n" + b"x" * (1100 * 1024) + b"\r\n")
    set_setting(configured,
                "plugins|2|maildirStorage|local.test|DefaultUserQuota", 1)
    _, port, _ = imap()
    c = login(port)
    assert c.ask("a APPEND INBOX {5}") == ["a NO [CANNOT] User quota exceeded"]
    assert c.ask("a NOOP") == ["a OK NOOP completed"]
