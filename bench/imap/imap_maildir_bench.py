"""The maildir storage of the real binary over the wire, beside the floors
its targets name, measured in the same run:

- the first SELECT of a folder of 100,000 4 KB files that the index has no
  rows for (copied in by hand, a lost index), beside a bare listing of its
  directories with a stat of every file (find);
- SELECT of an unchanged folder of 100,000 and of 10,000 messages by a new
  session, and as another folder than the one selected;
- the first FETCH 1:* (ENVELOPE) of 100,000 messages never read;
- the first SELECT of a restarted server plus 100 random BODY.PEEK[];
- APPEND of 1 MiB and of 32 MiB beside writing the same bytes to a file
  with one fsync, a rename and a directory fsync; 4 KB APPENDs a second
  over one connection;
- the resident memory of 100 idle sessions with the 100,000-message INBOX
  selected, per session beyond the first.
Prints its figures beside the targets; asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_maildir_bench.py
(IMAP_BENCH_MESSAGES=N changes the 100,000 messages, and the 10,000 to a
tenth of it.)"""
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "imap"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from imap_commands_bench import Client, last_line, machine, message  # noqa: E402
from imap_sessions_bench import rss_kib, settled_rss  # noqa: E402
from test_imap_session import imap, mail, start  # noqa: E402,F401  (fixtures)

MESSAGES = int(os.environ.get("IMAP_BENCH_MESSAGES", "100000"))
SMALL = MESSAGES // 10
ROUNDS = 9
SESSIONS = 100
# A mature server on the same kind of machine, in milliseconds; the target
# is 1.5 times that.
MATURE = {"new session SELECT INBOX": 1.1, "new session SELECT Ten": 4.2,
          "SELECT Big after Ten": 1.1, "SELECT Ten after Big": 4.2,
          "first FETCH 1:* (ENVELOPE)": 4300}


def fill(cur, count, unseen_every=3):
    """Message files without index rows, as copied in by hand."""
    cur.mkdir(parents=True, exist_ok=True)
    for n in range(1, count + 1):
        letters = "" if n % unseen_every == 0 else "S"
        (cur / f"{1700000000 + n}.M{n}P1.copied:2,{letters}").write_bytes(message(n))


def median_ms(run, rounds=ROUNDS):
    run()
    times = []
    for _ in range(rounds):
        began = time.perf_counter()
        run()
        times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times)


def listing_ms(folder):
    """A bare listing of cur/ and new/ with a stat of every file."""
    began = time.perf_counter()
    subprocess.run(["find", str(folder / "cur"), str(folder / "new"), "-maxdepth", "1",
                    "-type", "f", "-printf", "%s\n"], check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - began) * 1000


def append(c, folder, data):
    """One APPEND of `data` into `folder` over client `c`."""
    c.count += 1
    tag = b"t%d " % c.count
    c.sock.sendall(tag + b"APPEND " + folder + b" {%d}\r\n" % len(data))
    c.buf.clear()
    c._until_line_end()
    assert c.buf.startswith(b"+ "), bytes(c.buf)
    # Two sends, not `data + CRLF`: copying 32 MiB here takes longer than
    # the server's whole store, and it is the client's time, not the server's.
    c.sock.sendall(data)
    c.sock.sendall(b"\r\n")
    c.buf.clear()
    while True:
        c._until_line_end()
        start = last_line(c.buf)
        if c.buf.startswith(tag, start):
            assert c.buf.startswith(tag + b"OK", start), bytes(c.buf)
            return
        c._receive()


def write_floor_ms(folder, data):
    """The same bytes written to a file with one fsync, renamed into cur/
    and the directory synced, as the storage must at least do."""
    tmp, cur = folder / "tmp" / "floor", folder / "cur" / "floor"
    began = time.perf_counter()
    fd = os.open(tmp, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o600)
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]
    os.fsync(fd)
    os.close(fd)
    os.rename(tmp, cur)
    d = os.open(folder / "cur", os.O_RDONLY)
    os.fsync(d)
    os.close(d)
    took = (time.perf_counter() - began) * 1000
    os.unlink(cur)
    return took


def row(name, ms, target=None, floor=None):
    extra = ""
    if floor is not None:
        extra = f"  floor {floor:9.1f} ms, {ms / floor:5.2f}x"
    if target is not None:
        extra += f"  target {target:8.1f} ms  {'yes' if ms <= target else 'NO'}"
    print(f"{name:<44} {ms:10.1f} ms{extra}")


def test_maildir_storage(imap, configured):
    s, port, _ = imap(IMAPMaxClients=10 * SESSIONS, MsgSizeLimit=64)
    mailbox = configured / "mail" / "local.test" / "ann" / ".maildir"
    c = Client(port, timeout=900)
    for name in (b"Big", b"Ten"):
        c.ask(b"CREATE " + name)
    big, ten = mailbox / ".Big", mailbox / ".Ten"
    began = time.monotonic()
    fill(big / "cur", MESSAGES)
    fill(ten / "cur", SMALL)
    for f in (big / "cur").iterdir():
        os.link(f, mailbox / "cur" / f.name)
    print(f"\n{MESSAGES} and {SMALL} files of 4 KB written in "
          f"{time.monotonic() - began:.1f} s; {machine()}")

    print(f"\n{'':<44} {'vorn':>13}")
    for folder, name in ((big, b"Big"), (ten, b"Ten")):
        floor = statistics.median(listing_ms(folder) for _ in range(3))
        began = time.perf_counter()
        c.ask(b"SELECT " + name)
        ms = (time.perf_counter() - began) * 1000
        row(f"first SELECT {name.decode()}, no rows", ms, 3 * floor, floor)

    def new_session_select(name):
        def run():
            other = Client(port)
            began = time.perf_counter()
            other.ask(b"SELECT " + name)
            took = time.perf_counter() - began
            other.ask(b"LOGOUT")
            return took
        run()
        return statistics.median(run() for _ in range(ROUNDS)) * 1000
    Client(port, timeout=900).ask(b"LOGOUT")  # the inbox's first check
    wire = {"new session SELECT INBOX": new_session_select(b"INBOX"),
            "new session SELECT Ten": new_session_select(b"Ten")}
    times = {b"Big": [], b"Ten": []}
    for _ in range(ROUNDS + 1):
        for name in (b"Big", b"Ten"):
            began = time.perf_counter()
            c.ask(b"SELECT " + name)
            times[name].append((time.perf_counter() - began) * 1000)
    wire["SELECT Big after Ten"] = statistics.median(times[b"Big"][1:])
    wire["SELECT Ten after Big"] = statistics.median(times[b"Ten"][1:])

    c.ask(b"SELECT Big")
    began = time.perf_counter()
    reply = c.ask(b"FETCH 1:* (ENVELOPE)")
    wire["first FETCH 1:* (ENVELOPE)"] = (time.perf_counter() - began) * 1000
    assert reply.count(b"ENVELOPE") == MESSAGES
    for name, ms in wire.items():
        row(name, ms, MATURE[name] * 1.5)
    c.ask(b"LOGOUT")

    # A restarted server: its first SELECT, then 100 random messages.
    s.vorn.stop()
    s, port, _ = imap(IMAPMaxClients=10 * SESSIONS, MsgSizeLimit=64)
    began = time.perf_counter()
    c = Client(port, timeout=900)
    login = time.perf_counter()
    c.ask(b"SELECT INBOX")
    selected = time.perf_counter()
    rand = random.Random(7)
    for _ in range(100):
        c.ask(b"FETCH %d (BODY.PEEK[])" % rand.randint(1, MESSAGES))
    done = time.perf_counter()
    row("restarted: LOGIN (opens INBOX)", (login - began) * 1000)
    row("restarted: first SELECT INBOX", (selected - login) * 1000)
    row("restarted: then 100 random BODY.PEEK[]", (done - selected) * 1000)

    # A sync's time swings with the disk from one round to the next, so the
    # 1 MiB median takes enough rounds to stand still between runs.
    for size, rounds in ((1 << 20, 21), (32 << 20, 3)):
        data = b"Subject: big\r\n\r\n" + b"x" * (size - 16)
        ours, floors = [], []
        for _ in range(rounds):
            floors.append(write_floor_ms(mailbox / ".Sent", data))
            began = time.perf_counter()
            append(c, b"Sent", data)
            ours.append((time.perf_counter() - began) * 1000)
        floor = statistics.median(floors)
        row(f"APPEND {size >> 20} MiB into Sent", statistics.median(ours), 2 * floor, floor)
    small = message(1)
    count, began = 300, time.perf_counter()
    for _ in range(count):
        append(c, b"Sent", small)
    rate = count / (time.perf_counter() - began)
    print(f"{'4 KB APPENDs over one connection':<44} {rate:10.1f} /s  target 60/s  "
          f"{'yes' if rate >= 60 else 'NO'}")
    c.ask(b"LOGOUT")

    pid = s.vorn.proc.pid
    clients = [Client(port, timeout=900)]
    clients[0].ask(b"SELECT INBOX")
    first = settled_rss(pid)
    for _ in range(SESSIONS - 1):
        clients.append(Client(port, timeout=900))
        clients[-1].ask(b"SELECT INBOX")
    each = (settled_rss(pid) - first) / (SESSIONS - 1)
    print(f"{SESSIONS} idle sessions with INBOX selected: RSS {rss_kib(pid)} KiB, "
          f"{each:.0f} KiB each beyond the first (target 1024 KiB)  "
          f"{'yes' if each <= 1024 else 'NO'}")
    for cl in clients:
        cl.sock.close()
    print(machine())
