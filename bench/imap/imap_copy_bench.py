"""UID COPY 1:* INBOX of the real binary over the wire: a folder of 1,000
messages of 4 KB copied into the inbox, which grows by that many each round.
Beside it, in the same run, the floor of a copy written byte by byte: the
disk work any crash-safe written copy must do, 1,000 files of that size
each written and flushed and renamed into a directory, then one flush of
that directory (a linked copy writes no file). Prints the median
milliseconds of each; asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/imap/imap_copy_bench.py
(IMAP_BENCH_MESSAGES=N changes the 1,000 messages, IMAP_COPY_ROUNDS the 5
timed rounds; IMAP_COPY_WRITTEN=1 gives the sources another time than their
internal date, so that each copy is written rather than linked.)"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "imap"))
os.environ.setdefault("IMAP_BENCH_MESSAGES", "1000")
from conftest import configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from test_imap_session import imap, mail, start  # noqa: E402,F401  (fixtures)
from imap_commands_bench import (MESSAGES, SIZE, Client, machine,  # noqa: E402
                                 message)

ROUNDS = int(os.environ.get("IMAP_COPY_ROUNDS", "5"))
WRITTEN = os.environ.get("IMAP_COPY_WRITTEN") == "1"


def floor_ms(count):
    """Milliseconds of writing, flushing and renaming `count` files into a
    directory, then flushing the directory once."""
    with tempfile.TemporaryDirectory(dir=ROOT / "build") as root:
        tmp, cur = pathlib.Path(root, "tmp"), pathlib.Path(root, "cur")
        tmp.mkdir()
        cur.mkdir()
        body = message(1)
        began = time.perf_counter()
        for n in range(count):
            fd = os.open(tmp / str(n), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, body)
            os.fsync(fd)
            os.close(fd)
            os.rename(tmp / str(n), cur / str(n))
        fd = os.open(cur, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(fd)
        os.close(fd)
        return (time.perf_counter() - began) * 1000


def test_imap_copy(imap, configured):
    _, port, _ = imap()
    c = Client(port, timeout=900)
    c.ask(b"CREATE Source")
    c.ask(b"SELECT Source")
    source = configured / "mail" / "local.test" / "ann" / ".maildir" / ".Source"
    for n in range(1, MESSAGES + 1):
        letters = "" if n % 3 == 0 else "S"
        path = source / "cur" / f"{1700000000 + n}.M{n}P1.bench:2,{letters}"
        path.write_bytes(message(n))
        # Timed at their internal date, as the server's own stored files
        # are; a file of another time is copied byte by byte
        # (IMAP_COPY_WRITTEN=1 leaves them so).
        if not WRITTEN:
            os.utime(path, (1700000000 + n, 1700000000 + n))
    # The storage indexes the new files.
    assert c.ask(b"SELECT Source").count(b"EXISTS") == 1
    copies, floors = [], []
    c.ask(b"UID COPY 1:* INBOX")  # untimed
    for _ in range(ROUNDS):
        floors.append(floor_ms(MESSAGES))
        began = time.perf_counter()
        c.ask(b"UID COPY 1:* INBOX")
        copies.append((time.perf_counter() - began) * 1000)
    c.ask(b"SELECT INBOX")
    exists = int(c.ask(b"STATUS INBOX (MESSAGES)").split(b"MESSAGES ")[1]
                 .split(b")")[0])
    assert exists == MESSAGES * (ROUNDS + 1)
    print(f"\nUID COPY 1:* INBOX of {MESSAGES} messages of {SIZE} bytes "
          f"({'written' if WRITTEN else 'linked'}): "
          f"median {statistics.median(copies):.1f} ms "
          f"(rounds {', '.join(f'{x:.0f}' for x in copies)})")
    print(f"floor, {MESSAGES} files written, flushed and renamed, one "
          f"directory flush: median {statistics.median(floors):.1f} ms "
          f"(rounds {', '.join(f'{x:.0f}' for x in floors)})")
    print(machine())
