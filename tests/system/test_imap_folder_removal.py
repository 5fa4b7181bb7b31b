"""A folder that one session removes or renames while others write into it
or have it selected, through the real binary with maildir storage, a user
with a quota and deliveries arriving through the SMTP listener all along:
no command answers [SERVERBUG]; a COPY or APPEND answered OK has stored
every message where the client was told, and a removal decided after it;
a session whose selected folder went is told with a BYE and never works on
a folder made later under that name; a RENAME moves a whole tree and no
old name comes back; two removals of one name answer OK or NONEXISTENT."""
import random
import re
import threading

import pytest

from test_imap_clients import Client, message
from test_queue_delivery import DOMAIN
from test_quota_usage import Deliveries, users  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

ROUNDS = 30
USER = "bob"
SERVERBUG = "[SERVERBUG]"
BYE = "* BYE Selected mailbox was deleted or renamed by another session"


class Session(Client):
    """A raw-socket client that may send a command and read its replies
    later, and that tells a session ended by the server."""

    def __init__(self, port):
        super().__init__(port)
        self.read_response()
        assert self.cmd(f"LOGIN {USER}@{DOMAIN} pw")[-1].endswith("OK Logged in.")

    def start(self, command):
        Client.n += 1
        tag = f"t{Client.n}"
        self.send(f"{tag} {command}\r\n")
        return tag

    def finish(self, tag):
        """The responses up to the tagged one, or up to the end of the
        stream when the server ends the session."""
        got = []
        while True:
            raw = self.file.readline()
            if raw == b"":
                return got
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            got.append(line)
            if line.startswith(tag + " "):
                return got

    def run(self, command):
        return self.finish(self.start(command))

    def put(self, folder, data):
        """APPEND: the responses up to the tagged one, which may come
        before any continuation."""
        data = data if isinstance(data, bytes) else data.encode()
        tag = self.start(f"APPEND {folder} () {{{len(data)}}}")
        line = self.file.readline()
        if not line.startswith(b"+ "):
            return [line.decode().rstrip("\r\n")]
        self.send(data + b"\r\n")
        return self.finish(tag)

    def status(self, folder):
        got = self.run(f"STATUS {folder} (MESSAGES)")
        assert got[-1].endswith("OK STATUS completed."), got
        return int(re.search(r"MESSAGES (\d+)", got[0])[1])

    def names(self):
        got = self.run('LIST "" "*"')
        assert got[-1].endswith("OK LIST completed."), got
        return {line.rsplit(' "." ', 1)[1].strip('"') for line in got[:-1]}


def tagged(got):
    """The tagged reply without its tag ("" when the session ended)."""
    return got[-1].split(" ", 1)[1] if got and not got[-1].startswith("*") else ""


@pytest.fixture
def server(users):  # noqa: F811
    return users({USER: 100})


def no_serverbug(replies):
    assert not [r for r in replies if SERVERBUG in r], replies


def check_store_against_delete(stored, deleted, folder, messages, other):
    """An OK store left its `messages` in `folder`, whose DELETE was then
    refused as not empty; otherwise the DELETE took the folder before the
    store began, which answered TRYCREATE and left nothing."""
    if stored.startswith("OK"):
        assert deleted == "NO [CANNOT] Mailbox is not empty or permission denied"
        assert other.status(folder) == messages
    else:
        assert stored == f"NO [TRYCREATE] Mailbox doesn't exist: {folder}"
        assert deleted == "OK DELETE completed."
        assert folder not in other.names()


def test_copy_answered_ok_has_landed_and_a_removal_decides_after_it(server):
    """COPY of a set into a folder that another session deletes meanwhile:
    an OK COPY left every copy in the folder (whose DELETE is refused as
    not empty); a DELETE answered OK took the empty folder before the copy
    began, which then answers TRYCREATE and leaves nothing."""
    source = Session(server.imap_port)
    for n in range(60):
        got = source.put("INBOX", message(n))
        assert "OK" in got[-1], got
    assert source.cmd("SELECT INBOX")[-1].endswith("Select completed")
    other = Session(server.imap_port)
    rng = random.Random(91)
    replies = []
    with Deliveries(server, USER):
        for n in range(ROUNDS):
            target = f"T{n}"
            assert tagged(other.run(f"CREATE {target}")) == "OK CREATE completed."
            first, second = (source, other) if n % 2 else (other, source)
            commands = {source: "COPY 1:60 " + target, other: "DELETE " + target}
            # The order on the wire alternates; the server's varies more.
            tags = {first: first.start(commands[first])}
            if rng.random() < 0.5:
                threading.Event().wait(rng.uniform(0, 0.02))
            tags[second] = second.start(commands[second])
            copy = tagged(source.finish(tags[source]))
            delete = tagged(other.finish(tags[other]))
            replies += [copy, delete]
            check_store_against_delete(copy, delete, target, 60, other)
    no_serverbug(replies)


def test_append_while_its_folder_is_deleted(server):
    """An APPEND whose literal is on its way while another session deletes
    the folder: OK means the message is in the folder, which the DELETE
    then finds not empty; otherwise the APPEND answers TRYCREATE."""
    writer = Session(server.imap_port)
    other = Session(server.imap_port)
    replies = []
    with Deliveries(server, USER):
        for n in range(ROUNDS):
            folder = f"A{n}"
            assert tagged(other.run(f"CREATE {folder}")) == "OK CREATE completed."
            data = message(n)
            tag = writer.start(f"APPEND {folder} () {{{len(data)}}}")
            assert writer.file.readline().startswith(b"+ ")
            delete = other.start(f"DELETE {folder}")
            if n % 2:
                deleted = tagged(other.finish(delete))
            writer.send(data + b"\r\n")
            appended = tagged(writer.finish(tag))
            if not n % 2:
                deleted = tagged(other.finish(delete))
            replies += [appended, deleted]
            check_store_against_delete(appended, deleted, folder, 1, other)
    no_serverbug(replies)


def test_stale_selected_session_is_told_and_touches_no_new_folder(server):
    """B selects S; A empties S and deletes or renames it away, makes S
    again and appends to it. B's next command gets a BYE and the session
    ends; the new S keeps its messages as they were. B's command racing
    the removal answers as before the removal or with the BYE."""
    a = Session(server.imap_port)
    replies = []
    with Deliveries(server, USER):
        for n in range(ROUNDS):
            folder = f"S{n}"
            assert tagged(a.run(f"CREATE {folder}")) == "OK CREATE completed."
            for k in range(2):
                assert "OK" in a.put(folder, message(k))[-1]
            b = Session(server.imap_port)
            assert tagged(b.run(f"SELECT {folder}")).startswith("OK")
            assert tagged(a.run(f"SELECT {folder}")).startswith("OK")
            assert tagged(a.run("STORE 1:* +FLAGS.SILENT (\\Deleted)")).startswith("OK")
            assert tagged(a.run("CLOSE")).startswith("OK")
            removal = f"DELETE {folder}" if n % 2 else f"RENAME {folder} Gone{n}"
            # B's command races the removal.
            racing = b.start("NOOP")
            removed = tagged(a.run(removal))
            assert removed.startswith("OK"), removed
            raced = b.finish(racing)
            replies += raced
            assert tagged(raced) == "OK NOOP completed" or raced[-1] == BYE, raced
            assert tagged(a.run(f"CREATE {folder}")) == "OK CREATE completed."
            for k in range(5):
                assert "OK" in a.put(folder, message(k))[-1]
            if raced[-1] != BYE:
                got = b.run("STORE 1:* +FLAGS (\\Deleted)")
                replies += got
                assert got == [BYE], got
            assert b.closed()
            assert a.status(folder) == 5
            got = a.run(f"EXAMINE {folder}")
            assert tagged(got).startswith("OK")
            flags = a.run("FETCH 1:* (FLAGS)")
            assert not [f for f in flags if "\\Deleted" in f], flags
    no_serverbug(replies)


def test_rename_moves_the_whole_tree_and_no_old_name_comes_back(server):
    """RENAME of P (with P.C and P.C.D) while another session appends into
    P.C until it is told that the name is gone: every APPEND answers OK or
    TRYCREATE, every message answered OK is in the moved child, and no old
    name is listed or made again."""
    mover = Session(server.imap_port)
    writer = Session(server.imap_port)
    replies = []
    with Deliveries(server, USER):
        for n in range(ROUNDS):
            tree = [f"P{n}", f"P{n}.C", f"P{n}.C.D"]
            for name in tree:
                assert tagged(mover.run(f"CREATE {name}")) in (
                    "OK CREATE completed.", f"NO [CANNOT] Mailbox already exist: {name}")
            stored = []
            answers = []
            moved = threading.Event()

            def appending():
                k = 0
                after = 0
                # Until the name is gone; a few past the move at most.
                while after < 5:
                    after += moved.is_set()
                    k += 1
                    subject = f"r{n}k{k}"
                    got = writer.put(f"P{n}.C", f"Subject: {subject}\r\n\r\nx\r\n")
                    reply = tagged(got)
                    answers.append(reply)
                    if reply.startswith("OK"):
                        stored.append(subject)
                    else:
                        return

            t = threading.Thread(target=appending)
            t.start()
            # Some APPENDs land before the move.
            while not stored and t.is_alive():
                threading.Event().wait(0.001)
            renamed = tagged(mover.run(f"RENAME P{n} Q{n}"))
            moved.set()
            t.join()
            replies += answers + [renamed]
            assert renamed == "OK RENAME completed."
            assert answers[-1] == f"NO [TRYCREATE] Mailbox doesn't exist: P{n}.C", answers
            assert all(a.startswith("OK") for a in answers[:-1]), answers
            names = mover.names()
            assert not [name for name in names if name.startswith(f"P{n}")], names
            assert {f"Q{n}", f"Q{n}.C", f"Q{n}.C.D"} <= names
            assert tagged(mover.run(f"EXAMINE Q{n}.C")).startswith("OK")
            got = mover.run("FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            found = set(re.findall(r"Subject: (r\d+k\d+)", "\n".join(got)))
            assert found == set(stored)
    dirs = {p.name for p in server.maildir(USER).iterdir()}
    assert not [d for d in dirs if d.startswith(".P")], dirs
    no_serverbug(replies)


@pytest.mark.parametrize("second", ["DELETE", "RENAME"])
def test_two_removals_of_one_name(server, second):
    """Two sessions remove one empty folder at once (or one renames it):
    neither answers [SERVERBUG]; the one that did not take the folder
    answers NONEXISTENT, or OK when it found the folder first; the name is
    gone afterwards, and only a RENAME answered OK made its new name."""
    a = Session(server.imap_port)
    b = Session(server.imap_port)
    replies = []
    with Deliveries(server, USER):
        for n in range(ROUNDS):
            folder = f"R{n}"
            assert tagged(a.run(f"CREATE {folder}")) == "OK CREATE completed."
            first, other = (a, b) if n % 2 else (b, a)
            commands = {a: f"DELETE {folder}",
                        b: f"{second} {folder}" + (f" N{n}" if second == "RENAME" else "")}
            tags = {first: first.start(commands[first])}
            tags[other] = other.start(commands[other])
            got = {s: tagged(s.finish(tags[s])) for s in (a, b)}
            replies += list(got.values())
            assert "OK" in [r.split()[0] for r in got.values()], got
            for reply in got.values():
                assert reply.startswith("OK") or reply == \
                    f"NO [NONEXISTENT] Mailbox doesn't exist: {folder}", got
            names = a.names()
            assert folder not in names
            if second == "RENAME":
                assert (f"N{n}" in names) == got[b].startswith("OK"), (got, names)
    no_serverbug(replies)
