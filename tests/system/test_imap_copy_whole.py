"""COPY and UID COPY copy their whole set or nothing: a named message that
another session expunged, a set that would cross the quota (counted in
bytes, so messages under 1 KiB are not free) and a disk that fills part-way
each end in a NO that leaves the target folder's messages, its files and
the user's usage as they were, and the session goes on. Raw-socket clients
against the real binary; every response passes the grammar checker."""
import ctypes
import os
import re
import struct

import pytest

from settings_kit import set_setting, setting
from test_imap_clients import login
from test_imap_expunge_copy import maildir
from test_imap_expunged_meanwhile import start_on_small_disk
from test_imap_session import imap  # noqa: F401  (fixture)
from test_smtp_rcpt_auth import mail  # noqa: F401  (fixture)
from test_smtp_server import start  # noqa: F401  (fixture)

QUOTA_KEY = "plugins|2|maildirStorage|local.test|{}"
EXPUNGEISSUED = "NO [EXPUNGEISSUED] Some of the requested messages no longer exist"
NO_SPACE = "NO [CANNOT] No space for messages to copy"
DISK_FULL = "NO [OVERQUOTA] The disk is full. Try again later"
KB = 1024


def drop(folder_dir, sizes):
    """Message files of the given sizes in bytes into new/ of a folder,
    named so that they take their UIDs in this order."""
    new = folder_dir / "new"
    new.mkdir(parents=True, exist_ok=True)
    for n, size in enumerate(sizes, 1):
        head = f"Subject: m{n}\r\n\r\n".encode()
        (new / f"{1700000000 + n}.M{n}P1.test:2,").write_bytes(
            head + b"x" * (size - len(head)))


class DirWatch:
    """The names that come into and leave a directory from now on, as the
    kernel tells them (inotify): a file that stays only for a moment is not
    missed, as it would be between two listings."""
    CAME = 0x100 | 0x80  # IN_CREATE, IN_MOVED_TO
    LEFT = 0x200 | 0x40  # IN_DELETE, IN_MOVED_FROM

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        assert libc.inotify_add_watch(self.fd, os.fsencode(path), self.CAME | self.LEFT) >= 0, \
            os.strerror(ctypes.get_errno())
        self.came, self.left = [], []

    def read(self):
        """Takes in the events so far; answers self."""
        while True:
            try:
                buf = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return self
            at = 0
            while at < len(buf):
                _, mask, _, size = struct.unpack_from("iIII", buf, at)
                name = buf[at + 16:at + 16 + size].rstrip(b"\0").decode()
                at += 16 + size
                assert not mask & 0x4000, "inotify's queue overflowed"  # IN_Q_OVERFLOW
                if mask & self.CAME:
                    self.came.append(name)
                if mask & self.LEFT:
                    self.left.append(name)

    def close(self):
        os.close(self.fd)


def tagged(got):
    return got[-1].split(" ", 1)[1]


def usage(quotaroot):
    """The kilobytes used, from the lines of a GETQUOTAROOT."""
    return int(re.search(r"\(STORAGE (\d+) ", quotaroot[1])[1])


# Each case: the sizes of the INBOX messages (the last one, past the set the
# command names, only fills the usage), the quota and the trash allowance in
# MB, a message another session expunges first (a sequence number), the
# command, its reply and how many messages it copies into the target.
CASES = {
    "named message expunged": dict(
        sizes=[2000] * 4, expunge=2, command="COPY 1:3 Work",
        reply=EXPUNGEISSUED, retry=("COPY 1:2 Work", 2)),
    "named message expunged, UID COPY": dict(
        sizes=[2000] * 4, expunge=2, command="UID COPY 1:* Work",
        reply=EXPUNGEISSUED, retry=("UID COPY 1:* Work", 3)),
    # 891 of 1,024 KB, and three messages of 98 KB.
    "set crossing the quota": dict(
        sizes=[98 * KB] * 3 + [891 * KB - 3 * 98 * KB], quota=1,
        command="COPY 1:3 Work", reply=NO_SPACE),
    # 1,004 of 1,024 KB, and 300 messages of 900 bytes (264 KB).
    "many messages under 1 KiB crossing the quota": dict(
        sizes=[900] * 300 + [1004 * KB - 300 * 900], quota=1,
        command="COPY 1:300 Work", reply=NO_SPACE),
    "set that fits": dict(
        sizes=[98 * KB] * 3 + [500 * KB - 3 * 98 * KB], quota=1,
        command="COPY 1:3 Work", reply="OK COPY completed.", copied=3),
    "set under 1 KiB a message that fits, UID COPY": dict(
        sizes=[900] * 20 + [1004 * KB - 20 * 900], quota=1,
        command="UID COPY 1:20 Work", reply="OK UID COPY completed.",
        copied=20),
    "into the trash within its allowance": dict(
        sizes=[98 * KB] * 3 + [891 * KB - 3 * 98 * KB], quota=1, trash=1,
        command="COPY 1:3 Trash", target="Trash", reply="OK COPY completed.",
        copied=3),
    # The target on a 2 MiB file system of its own: 120 written copies of
    # 20 KB fill it part-way, after some of them reached its cur/.
    "disk full part-way": dict(
        sizes=[20 * KB] * 120, small_disk=True, command="COPY 1:120 Work",
        reply=DISK_FULL),
}


@pytest.mark.parametrize("name", list(CASES))
def test_copy_is_all_or_nothing(name, imap, configured, home, tmp_path,  # noqa: F811
                                run_vorn):
    case = CASES[name]
    target = case.get("target", "Work")
    drop(maildir(configured), case["sizes"])
    work = maildir(configured, "Work")
    work.mkdir(parents=True)
    set_setting(configured, QUOTA_KEY.format("DefaultUserQuota"), case.get("quota", 100))
    set_setting(configured, QUOTA_KEY.format("TrashAdditionalQuota"), case.get("trash", 0))
    root = maildir(configured, target)
    if case.get("small_disk"):
        # Across file systems no copy is a hard link: each is written.
        server = start_on_small_disk(configured, home, tmp_path, run_vorn, work, "2m")
        port = setting(configured, "IMAPListenPort")
        # The target as the server sees it, inside its mount namespace.
        root = f"/proc/{server.vorn.proc.pid}/root{work}"
    else:
        _, port, _ = imap()

    def files():
        return {d: sorted(os.listdir(f"{root}/{d}")) for d in ("cur", "new", "tmp")}

    # Another session looks, so that the copying one hears of nothing
    # before its COPY.
    observer = login(port)

    def state():
        """What a NO must leave as it was: the target's STATUS but its
        UIDNEXT, its files and the user's usage."""
        status = observer.ok(f"STATUS {target} (MESSAGES UNSEEN)")
        return status, files(), observer.ok("GETQUOTAROOT INBOX")

    a = login(port)
    assert f"* {len(case['sizes'])} EXISTS" in a.ok("SELECT INBOX")
    if "expunge" in case:
        b = login(port)
        b.ok("SELECT INBOX")
        b.ok(f"STORE {case['expunge']} +FLAGS.SILENT (\\Deleted)")
        b.ok("EXPUNGE")
    before = state()
    # Copies reach cur/ before the disk fills, so that their taking back is
    # tested.
    watch = DirWatch(f"{root}/cur") if case.get("small_disk") else None
    got = a.cmd(case["command"])
    assert tagged(got) == case["reply"], got
    if watch:
        watch.read().close()
        assert watch.came and set(watch.came) <= set(watch.left), (watch.came, watch.left)
    # Whatever the answer, the session goes on.
    assert tagged(a.cmd("NOOP")).startswith("OK "), case["command"]
    after = state()
    copied = case.get("copied", 0)
    if copied:
        assert after[0] == [f"* STATUS {target} (MESSAGES {copied} UNSEEN {copied})"]
        assert len(after[1]["cur"]) == copied and after[1]["tmp"] == []
        grown = sum(case["sizes"][:copied]) // KB
        assert usage(after[2]) - usage(before[2]) in (grown, grown + 1)
    else:
        assert after == before
    if "retry" in case:
        # The expunge was reported with the NO: asked again without the
        # message, the others are copied.
        assert f"* {case['expunge']} EXPUNGE" in got, got
        command, copied = case["retry"]
        assert tagged(a.cmd(command)).startswith("OK "), command
        assert observer.ok(f"STATUS {target} (MESSAGES)") == [
            f"* STATUS {target} (MESSAGES {copied})"]
