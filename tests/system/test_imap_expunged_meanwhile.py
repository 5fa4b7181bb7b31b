"""FETCH, STORE and COPY over messages that another session renames (flag
changes) or expunges meanwhile, and APPENDs the server cannot keep: each
failure is answered for what it is, and the session goes on. Raw-socket
clients against the real binary; every response passes the grammar
checker."""
import re
import shlex
import subprocess
import threading

from conftest import VORN_BIN
from settings_kit import setting
from test_imap_clients import login, message, selected
from test_imap_expunge_copy import port  # noqa: F401  (fixture)
from test_imap_session import imap, maildir_storage  # noqa: F401  (fixture)
from test_listeners import accepts
from test_smtp_rcpt_auth import mail, mail_domains  # noqa: F401  (fixture)
from test_smtp_server import start, start_server  # noqa: F401  (fixture)

EXPUNGEISSUED = "NO [EXPUNGEISSUED] Some of the requested messages no longer exist"
FETCH_LINE = re.compile(r"^\* (\d+) FETCH \(")


def fetched(got):
    """The sequence numbers of the FETCH lines of a response."""
    return [int(m[1]) for line in got if (m := FETCH_LINE.match(line))]


def tagged(got):
    """The tagged line without its tag."""
    return got[-1].split(" ", 1)[1]


def test_commands_over_a_message_expunged_before_them(port, configured):
    a = selected(port)
    for n in range(1, 6):
        a.append("INBOX", message(n))
    a.ok("NOOP")
    a.ok("CREATE Other")
    b = selected(port)
    b.ok("STORE 2 +FLAGS.SILENT (\\Deleted)")
    b.ok("EXPUNGE")
    # A still numbers the expunged message 2; the others are answered.
    for command, lines, reply in [
        ("FETCH 1:5 (FLAGS)", [1, 3, 4, 5], EXPUNGEISSUED),
        ("FETCH 2 (BODY.PEEK[])", [], EXPUNGEISSUED),
        ("UID FETCH 1:* (UID)", [1, 3, 4, 5], EXPUNGEISSUED),
        ("FETCH 1,3:5 (UID)", [1, 3, 4, 5], "OK FETCH completed."),
        ("UID FETCH 3:5 (UID)", [3, 4, 5], "OK UID FETCH completed."),
        ("STORE 1:5 +FLAGS (\\Flagged)", [1, 3, 4, 5], EXPUNGEISSUED),
        ("STORE 1,3 -FLAGS (\\Flagged)", [1, 3], "OK STORE completed."),
        # COPY copies none of them and tells of the expunge; then the
        # numbers are the new ones.
        ("COPY 1:3 Other", [], EXPUNGEISSUED),
        ("UID COPY 4 Other", [], "OK UID COPY completed."),
    ]:
        got = a.cmd(command)
        assert fetched(got) == lines, (command, got)
        assert tagged(got) == reply, (command, got)
        assert ("* 2 EXPUNGE" in got) == command.startswith("COPY"), (command, got)
    # Only the UID COPY copied, and the session goes on.
    got = a.ok("STATUS Other (MESSAGES)")
    assert got == ["* STATUS Other (MESSAGES 1)"], got
    got = a.cmd("FETCH 1:* (FLAGS)")
    assert fetched(got) == [1, 2, 3, 4] and tagged(got) == "OK FETCH completed."


def counted(size, lines):
    """The number of messages after the untagged EXISTS and EXPUNGE lines
    of a response, in their order, from `size` before it."""
    for line in lines:
        if line.endswith(" EXPUNGE"):
            size -= 1
        elif line.endswith(" EXISTS"):
            size = int(line.split()[1])
    return size


def reader(port, rounds_done, failures, fetches, noop_every):
    """Loops FETCH 1:* over bodies and structures until `rounds_done` is
    set; NOOP after every `noop_every`-th FETCH (never with 0)."""
    c = selected(port)
    size = counted(0, c.ok("SELECT INBOX"))
    n = 0
    try:
        while not rounds_done.is_set():
            got = c.cmd("FETCH 1:* (BODY.PEEK[] BODYSTRUCTURE)")
            fetches.append(tagged(got))
            seqs = fetched(got)
            bodies = [line for line in got if FETCH_LINE.match(line)]
            # Whole answers only: each message with both items, each once.
            if (len(set(seqs)) != len(seqs) or any(s > size for s in seqs)
                    or not all("BODY[] {" in b and "BODYSTRUCTURE (" in b for b in bodies)):
                failures.append((noop_every, size, got))
            reply = tagged(got)
            if reply == "OK FETCH completed.":
                if len(seqs) != size:
                    failures.append((noop_every, size, seqs, got[-1]))
            elif reply != EXPUNGEISSUED or len(seqs) >= size:
                failures.append((noop_every, size, seqs, got[-1]))
            n += 1
            if noop_every and n % noop_every == 0:
                size = counted(size, c.ok("NOOP"))
    except Exception as e:  # noqa: BLE001
        failures.append(repr(e))


def test_fetch_while_another_session_expunges_and_appends(port, configured):
    c = selected(port)
    for n in range(1, 21):
        c.append("INBOX", message(n, body=f"body {n} " + "x" * 2000))
    rounds_done = threading.Event()
    failures, fetches = [], []
    # One reader that never asks for news, one that does now and then.
    readers = [threading.Thread(target=reader,
                                args=(port, rounds_done, failures, fetches, every))
               for every in (0, 5)]
    for t in readers:
        t.start()
    b = selected(port)
    try:
        for n in range(200):
            for command in ("STORE 1 +FLAGS (\\Deleted)", "EXPUNGE"):
                assert " OK " in b.cmd(command)[-1], command
            got = b.append("INBOX", message(100 + n, body="y" * 3000))
            assert got[-1].endswith("] APPEND completed."), got
    finally:
        rounds_done.set()
        for t in readers:
            t.join()
    assert failures == [], repr(failures)[:3000]
    # No [SERVERBUG]: every FETCH did what it could.
    assert fetches and set(fetches) <= {"OK FETCH completed.", EXPUNGEISSUED}


def test_flag_changes_alone_never_fail_a_fetch(port, configured):
    c = selected(port)
    for n in range(1, 31):
        c.append("INBOX", message(n, body=f"body {n} " + "z" * 1000))
    c.ok("CREATE Other")
    c.ok("NOOP")
    stop = threading.Event()
    failures = []

    def toggle(flag):
        w = selected(port)
        try:
            while not stop.is_set():
                for op in "+-":
                    got = w.cmd(f"STORE 1:* {op}FLAGS.SILENT ({flag})")
                    if tagged(got) != "OK STORE completed.":
                        failures.append(got)
        except Exception as e:  # noqa: BLE001
            failures.append(repr(e))

    writers = [threading.Thread(target=toggle, args=(flag,))
               for flag in ("\\Seen", "\\Flagged", "\\Answered")]
    for t in writers:
        t.start()
    try:
        for _ in range(40):
            got = c.cmd("FETCH 1:* (BODY.PEEK[] BODYSTRUCTURE ENVELOPE FLAGS)")
            assert tagged(got) == "OK FETCH completed.", got[-1]
            assert fetched(got) == list(range(1, 31))
            got = c.cmd("STORE 1:* +FLAGS (\\Draft)")
            assert tagged(got) == "OK STORE completed.", got[-1]
        got = c.cmd("COPY 1:* Other")
        assert tagged(got) == "OK COPY completed.", got
    finally:
        stop.set()
        for t in writers:
            t.join()
    assert failures == []
    got = c.ok("STATUS Other (MESSAGES)")
    assert "* STATUS Other (MESSAGES 30)" in got, got


def test_append_over_the_size_limit(imap, configured):  # noqa: F811
    _, port, _ = imap(MsgSizeLimit=1)
    c = login(port)
    # Refused before the literal is invited; the session goes on.
    got = c.cmd("APPEND INBOX () {1048577}")
    assert got == [got[0]] and got[0].split(" ", 1)[1] == (
        "NO [TOOBIG] Message is larger than the server accepts"), got
    head = b"Subject: limit\r\n\r\n"
    got = c.append("INBOX", head + b"x" * (1048576 - len(head)))
    assert got[-1].endswith("] APPEND completed."), got


def start_on_small_disk(configured, home, tmp_path, run_vorn, mount_at, size,
                        then=None):
    """Starts the server with maildir storage and a tmpfs of `size` ("3m")
    mounted at `mount_at` in a mount namespace of its own, after the shell
    command `then` has run there, and waits for its IMAP port."""
    maildir_storage(configured)
    mail_domains(configured)
    mount_at.mkdir(parents=True, exist_ok=True)
    setup = f"mount -t tmpfs -o size={size} none {shlex.quote(str(mount_at))}"
    if then:
        setup += f" && {then}"
    wrapper = tmp_path / "vorn-on-small-disk"
    wrapper.write_text("#!/bin/sh\nexec unshare -m sh -c "
                       + shlex.quote(f"{setup} && exec {shlex.quote(VORN_BIN)}") + "\n")
    wrapper.chmod(0o755)
    server = start_server(home, configured, tmp_path,
                          lambda h, **kw: run_vorn(h, binary=str(wrapper), **kw))
    assert accepts(setting(configured, "IMAPListenPort"), vorn=server.vorn)
    return server


def on_disk(server, command):
    """Runs the shell command in the mount namespace of `server`."""
    subprocess.run(["nsenter", "-t", str(server.vorn.proc.pid), "-m", "sh", "-c", command],
                   check=True)


def test_append_while_the_disk_is_full(configured, home, tmp_path, run_vorn):
    """The mailboxes on a 3 MiB tmpfs, mounted in the server's own mount
    namespace with a ballast file on it: APPENDs fill it, then are refused
    as a full disk; with the ballast removed the same message is stored."""
    root = configured / "mail"
    server = start_on_small_disk(configured, home, tmp_path, run_vorn, root, "3m",
                                 then=f"head -c 1048576 /dev/zero > {root}/ballast")
    imap_port = setting(configured, "IMAPListenPort")
    c = login(imap_port)
    c.ok("SELECT INBOX")
    big = b"Subject: big\r\n\r\n" + b"x" * 300_000 + b"\r\n"
    replies = []
    for _ in range(12):
        replies.append(tagged(c.append("INBOX", big)))
        if replies[-1].startswith("NO"):
            break
    assert replies[-1] == "NO [OVERQUOTA] The disk is full. Try again later", replies
    assert len(replies) > 1
    assert all(r.endswith(" APPEND completed.") for r in replies[:-1]), replies
    # The session goes on; once there is room, the same message is stored.
    on_disk(server, f"rm {root}/ballast")
    assert tagged(c.append("INBOX", big)).endswith(" APPEND completed.")
    assert f"* {len(replies)} EXISTS" in c.ok("NOOP")
