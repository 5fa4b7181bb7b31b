"""IMAP message commands of the real binary over the wire, warm, on an inbox
of 100,000 messages of 4 KB: SELECT; UID FETCH 1:* (FLAGS); UID SEARCH
UNSEEN; SELECT then FETCH 1:100 (ENVELOPE FLAGS); SEARCH SUBJECT, beside
its floor (SQLite alone looking for the text in the index's subject column,
in the same file); and 8 client processes fetching BODY.PEEK[] of random
messages. Beside them, in the same run, the
storage-side figures of build/bench/mdir_iters when that binary is built
(the iterators alone, on a folder of its own with smaller messages).
Prints its figures beside the targets; asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_commands_bench.py
(IMAP_BENCH_MESSAGES=N changes the 100,000 messages, IMAP_BENCH_SECONDS the
5 seconds of random fetches, IMAP_BENCH_STORAGE=0 skips the storage side.)"""
import json
import multiprocessing
import os
import pathlib
import random
import socket
import sqlite3
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_imap_session import imap, mail, start  # noqa: E402,F401  (fixtures)

MESSAGES = int(os.environ.get("IMAP_BENCH_MESSAGES", "100000"))
SECONDS = float(os.environ.get("IMAP_BENCH_SECONDS", "5"))
STORAGE = os.environ.get("IMAP_BENCH_STORAGE", "1") != "0"
ITERS_BENCH = pathlib.Path(os.environ.get(
    "VORN_BENCH_DIR", ROOT / "build" / "bench")) / "mdir_iters" / "mdir_iters_bench"
CLIENTS = 8
ROUNDS = 7
SIZE = 4096
# A mature server on the same kind of machine: milliseconds, and fetches per
# second for the random fetches; the target is 1.5 times the time and at
# least the rate.
TARGETS = {"SELECT": 4, "UID FETCH 1:* (FLAGS)": 60, "UID SEARCH UNSEEN": 16,
           "SELECT + FETCH 1:100 (ENVELOPE FLAGS)": 413,
           # 300 ms at most, where the mature server took 205.
           "SEARCH SUBJECT": 200}
TARGET_RATE = 44000
# The storage benchmark's figures that measure the same work.
STORAGE_NAMES = {"UID FETCH 1:* (FLAGS)": "BM_UidFetchFlags",
                 "UID SEARCH UNSEEN": "BM_UidSearchUnseen",
                 "SEARCH SUBJECT": "BM_SearchSubject"}
SUBJECT = b'SEARCH SUBJECT "number 4242"'



def message(n):
    head = (f"From: Sender {n} <sender{n}@example.com>\r\n"
            f"To: Ann <ann@local.test>\r\nSubject: Report number {n}\r\n"
            f"Date: Tue, 5 Mar 2024 09:05:00 +0300\r\n"
            f"Message-ID: <{n}@example.com>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n")
    line = ("x" * 76 + "\r\n").encode()
    body = line * ((SIZE - len(head)) // len(line))
    return head.encode() + body + b"y" * (SIZE - len(head) - len(body))


def fill_inbox(inbox):
    """Writes the messages into the inbox as files, every third one unseen,
    and their index rows in one transaction, as bench/mdir_iters does: the
    server would add them one transaction a file, which takes minutes."""
    rows = []
    for n in range(1, MESSAGES + 1):
        mid, letters = f"{1700000000 + n}.M{n}P1.bench", "" if n % 3 == 0 else "S"
        (inbox / "cur" / f"{mid}:2,{letters}").write_bytes(message(n))
        rows.append((mid, 1700000000 + n, SIZE))
    with sqlite3.connect(inbox / "vorn_info.sqlite3", timeout=60) as db:
        db.executemany("insert into info(mid, time, size) values (?, ?, ?)", rows)


def last_line(buf):
    """Where the last line of `buf`, which ends a line, starts."""
    at = buf.rfind(b"\r\n", 0, len(buf) - 2)
    return at + 2 if at >= 0 else 0


class Client:
    """A raw IMAP client that reads each reply in large pieces, so that
    Python's line handling is not what is measured."""

    def __init__(self, port, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        # Python's recv(n) allocates n bytes per call: at 1 MiB that costs
        # about 0.25 ms of the client's time on every reply.
        self._piece = bytearray(1 << 20)
        self.count = 0
        self._until_line_end()
        assert self.ask(b"LOGIN ann@local.test pw").endswith(b"OK Logged in.\r\n")

    def _receive(self):
        n = self.sock.recv_into(self._piece)
        if n == 0:
            raise ConnectionError("connection closed")
        self.buf += memoryview(self._piece)[:n]

    def _until_line_end(self):
        while not self.buf.endswith(b"\r\n"):
            self._receive()

    def ask(self, command):
        """Sends one command; answers the whole reply, which must be OK."""
        self.count += 1
        tag = b"t%d " % self.count
        self.sock.sendall(tag + command + b"\r\n")
        self.buf.clear()
        while True:
            self._until_line_end()
            start = last_line(self.buf)
            # An unknown command gets an untagged BAD and no tagged reply.
            assert not self.buf.startswith(b"* BAD", start), bytes(self.buf)
            if self.buf.startswith(tag, start):
                reply = bytes(self.buf)
                assert self.buf.startswith(tag + b"OK", start), reply[-300:]
                return reply
            self._receive()


def timed(run):
    """The median milliseconds of `run` after one untimed run."""
    run()
    times = []
    for _ in range(ROUNDS):
        began = time.perf_counter()
        run()
        times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times)


def fetcher(port, ready, go, results):
    c = Client(port)
    c.ask(b"EXAMINE INBOX")
    rand = random.Random(os.getpid())
    for _ in range(100):
        c.ask(b"FETCH %d (BODY.PEEK[])" % rand.randint(1, MESSAGES))
    ready.wait()
    go.wait()
    done, end = 0, time.perf_counter() + SECONDS
    while time.perf_counter() < end:
        reply = c.ask(b"FETCH %d (BODY.PEEK[])" % rand.randint(1, MESSAGES))
        assert len(reply) > SIZE
        done += 1
    results.put(done)


def random_fetches(port):
    """Fetches a second by CLIENTS processes, each waiting for its reply
    before it asks again."""
    mp = multiprocessing.get_context("fork")
    ready, go = mp.Barrier(CLIENTS + 1), mp.Event()
    results = mp.Queue()
    procs = [mp.Process(target=fetcher, args=(port, ready, go, results))
             for _ in range(CLIENTS)]
    for p in procs:
        p.start()
    ready.wait()
    go.set()
    total = sum(results.get(timeout=SECONDS + 600) for _ in procs)
    for p in procs:
        p.join()
    return total / SECONDS


def storage_figures():
    """Milliseconds of the storage iterators over MESSAGES messages, by
    benchmark name; empty when the binary is not built or not asked for."""
    if not STORAGE or not ITERS_BENCH.exists():
        return {}
    out = subprocess.run(
        [str(ITERS_BENCH), f"--benchmark_filter=/messages:{MESSAGES}$",
         "--benchmark_format=json"], capture_output=True, text=True, check=True)
    return {b["name"].split("/")[0]: b["real_time"]
            for b in json.loads(out.stdout)["benchmarks"]
            if b.get("time_unit") == "ms"}


def subject_floor(inbox):
    """The median milliseconds of SQLite alone finding the text of SUBJECT
    in the cached subject column, as the server asks it, counting in C."""
    with sqlite3.connect(inbox / "vorn_info.sqlite3", timeout=60) as db:
        def run():
            db.execute("select count(*) from subject where text <> '' and "
                       "instr(text, ?) > 0", ("number 4242",)).fetchone()
        return timed(run)


def machine():
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} cores, load average {load}"


def test_imap_commands(imap, configured):
    _, port, _ = imap()
    inbox = configured / "mail" / "local.test" / "ann" / ".maildir"
    (inbox / "cur").mkdir(parents=True)
    Client(port).ask(b"LOGOUT")  # makes the inbox's index
    began = time.monotonic()
    fill_inbox(inbox)
    print(f"\n{MESSAGES} messages of {SIZE} bytes written in "
          f"{time.monotonic() - began:.1f} s; {machine()}")
    began = time.monotonic()
    c = Client(port, timeout=900)
    c.ask(b"SELECT INBOX")
    print(f"first LOGIN and SELECT (the storage reads the new files): "
          f"{time.monotonic() - began:.1f} s")
    c.ask(b"UID FETCH 1:* (FLAGS)")  # the first run of every command is
    c.ask(b"UID SEARCH UNSEEN")      # untimed, by timed() and here
    c.ask(b"FETCH 1:100 (ENVELOPE FLAGS)")
    # The first SEARCH SUBJECT reads the files and caches their subjects.
    began = time.monotonic()
    c.ask(SUBJECT)
    print(f"first SEARCH SUBJECT (reads every file): "
          f"{time.monotonic() - began:.1f} s")

    def select_fetch():
        c.ask(b"SELECT INBOX")
        c.ask(b"FETCH 1:100 (ENVELOPE FLAGS)")
    wire = {
        "SELECT": timed(lambda: c.ask(b"SELECT INBOX")),
        "UID FETCH 1:* (FLAGS)": timed(lambda: c.ask(b"UID FETCH 1:* (FLAGS)")),
        "UID SEARCH UNSEEN": timed(lambda: c.ask(b"UID SEARCH UNSEEN")),
        "SELECT + FETCH 1:100 (ENVELOPE FLAGS)": timed(select_fetch),
        "SEARCH SUBJECT": timed(lambda: c.ask(SUBJECT)),
    }
    floor = subject_floor(inbox)
    rate = random_fetches(port)
    print(f"after the wire figures: {machine()}")
    storage = storage_figures()

    print(f"\n{'command':<40} {'wire ms':>9} {'storage ms':>11} {'target ms':>10}  ok")
    for name, ms in wire.items():
        limit = TARGETS[name] * 1.5
        side = storage.get(STORAGE_NAMES.get(name, ""))
        side = f"{side:11.1f}" if side is not None else f"{'-':>11}"
        print(f"{name:<40} {ms:9.1f} {side} {limit:10.1f}  "
              f"{'yes' if ms <= limit else 'NO'}")
    print(f"{'random FETCH BODY.PEEK[] by ' + str(CLIENTS) + ' clients':<40} "
          f"{rate:9.0f}/s {'':>10} {TARGET_RATE:>8}/s  "
          f"{'yes' if rate >= TARGET_RATE else 'NO'}")
    print(f"floor of SEARCH SUBJECT, SQLite alone over the subject column: "
          f"{floor:.1f} ms")
    if storage:
        print("storage side, the iterators alone (mdir_iters_bench): " +
              ", ".join(f"{k} {v:.1f} ms" for k, v in sorted(storage.items())))
    print(machine())
