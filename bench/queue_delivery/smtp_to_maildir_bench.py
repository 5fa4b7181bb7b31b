"""Mail from SMTP to the maildir through the real binary, end to end: 8 SMTP
sessions send 4 KB messages, 2,000 to one mailbox and then 2,000 spread
over 100 mailboxes; the clock runs from the first MAIL FROM to the last
message's file in cur/. Prints msg/s for each, the time from the last 250
to the last file, and beside them the floor of the same run on the same
disk: the disk's flush rate (4 KB write + fsync of one file) and a bare
write + fsync + rename loop into a maildir cur/. Afterwards each mailbox
must hold every message answered for exactly once. Asserts nothing about
the figures.

The queue keeps its real 10-second period: what is measured is the pass
that queued mail starts. DELIVERY_BENCH_PERIOD_MS sets a shorter period
through the test-only setting, to compare.

Usage: VORN_BIN=build/src/main/vorn python3 -m pytest -q -s \
           bench/queue_delivery/smtp_to_maildir_bench.py
(DELIVERY_BENCH_MESSAGES=N changes the 2,000 messages.)"""
import os
import pathlib
import re
import smtplib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
from conftest import WAKING_QUEUE, configured, home, run_vorn  # noqa: E402,F401  (fixtures)
from settings_kit import add_json_userdb, bind_maildir  # noqa: E402
from test_queue_delivery import DOMAIN, Server  # noqa: E402
from test_smtp_rcpt_auth import LOCAL_ID  # noqa: E402
from test_smtp_server import start  # noqa: E402,F401  (fixture)

MESSAGES = int(os.environ.get("DELIVERY_BENCH_MESSAGES", "2000"))
PERIOD_MS = os.environ.get("DELIVERY_BENCH_PERIOD_MS")
SESSIONS = 8
MAILBOXES = 100
SIZE = 4096
MESSAGE_ID = re.compile(rb"^Message-ID: (<[^>]+>)", re.M | re.I)


def message(tag):
    head = f"From: a@remote.test\r\nMessage-ID: <{tag}@bench.test>\r\nSubject: bench\r\n\r\n"
    line = "x" * 76 + "\r\n"
    return head + line * ((SIZE - len(head)) // len(line))


def machine():
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} cores, load average {load}"


def fsync_rate(directory, seconds=1.0):
    """4 KB writes to one file, each flushed: the disk's flush rate."""
    path = directory / "fsync.probe"
    data = b"x" * SIZE
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    count, began = 0, time.perf_counter()
    try:
        while time.perf_counter() - began < seconds:
            os.pwrite(fd, data, 0)
            os.fsync(fd)
            count += 1
    finally:
        os.close(fd)
        path.unlink()
    return count / (time.perf_counter() - began)


def bare_store_rate(directory, seconds=1.0):
    """Write a 4 KB file to tmp/, fsync it, rename it into cur/: the work
    no delivery can skip, done bare in a loop."""
    tmp, cur = directory / "bare" / "tmp", directory / "bare" / "cur"
    tmp.mkdir(parents=True)
    cur.mkdir()
    data = b"x" * SIZE
    count, began = 0, time.perf_counter()
    while time.perf_counter() - began < seconds:
        name = f"{count}.bare"
        fd = os.open(tmp / name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp / name, cur / name)
        count += 1
    return count / (time.perf_counter() - began)


def files_in(dirs):
    total = 0
    for d in dirs:
        try:
            total += sum(1 for e in os.scandir(d) if not e.name.startswith("."))
        except FileNotFoundError:
            pass
    return total


def start_sending(s, name, rcpts, last_250, errors):
    """Starts SESSIONS threads that send MESSAGES, recipient i going to
    rcpts[i % len], each noting in last_250 when its last message was taken
    and in errors what failed; answers the threads."""
    def session(k):
        try:
            with smtplib.SMTP("127.0.0.1", s.port, local_hostname="client.test",
                              timeout=60) as c:
                c.ehlo("client.test")
                for n in range(k, MESSAGES, SESSIONS):
                    lp = rcpts[n % len(rcpts)]
                    c.sendmail("a@remote.test", [f"{lp}@{DOMAIN}"],
                               message(f"{name}.{n}"))
                    last_250[k] = time.perf_counter()
        except Exception as err:  # noqa: BLE001  (reported by the caller)
            errors.append(err)

    threads = [threading.Thread(target=session, args=(k,)) for k in range(SESSIONS)]
    for t in threads:
        t.start()
    return threads


def run_round(s, name, rcpts):
    """Sends MESSAGES over SESSIONS sessions, recipient i going to
    rcpts[i % len]; waits for the files and checks each arrived once."""
    cur_dirs = [s.maildir(lp) / "cur" for lp in set(rcpts)]
    before = files_in(cur_dirs)
    last_250 = [0.0] * SESSIONS
    errors = []
    began = time.perf_counter()
    threads = start_sending(s, name, rcpts, last_250, errors)
    done = None
    deadline = began + 600
    while time.perf_counter() < deadline:
        if files_in(cur_dirs) - before >= MESSAGES and not any(t.is_alive() for t in threads):
            done = time.perf_counter()
            break
        time.sleep(0.005)
    for t in threads:
        t.join()
    assert not errors, errors
    assert done is not None, f"{files_in(cur_dirs) - before} of {MESSAGES} files"
    assert s.drained(timeout=30)
    ids = {}
    for d in cur_dirs:
        for e in os.scandir(d):
            head = pathlib.Path(e.path).read_bytes()[:4096]
            mid = MESSAGE_ID.search(head).group(1)
            ids[mid] = ids.get(mid, 0) + 1
    mine = {k: v for k, v in ids.items() if f"<{name}.".encode() in k}
    assert len(mine) == MESSAGES, f"{len(mine)} of {MESSAGES} messages arrived"
    assert all(v == 1 for v in mine.values()), "a message arrived twice"
    last = max(last_250)
    return {"rate": MESSAGES / (done - began), "intake": MESSAGES / (last - began),
            "tail": done - last}


def test_smtp_to_maildir(start, configured, tmp_path):  # noqa: F811
    data = configured
    lps = ["one"] + [f"u{i:03d}" for i in range(MAILBOXES)]
    bind_maildir(data, [DOMAIN])
    add_json_userdb(data, LOCAL_ID, DOMAIN, [(f"{lp}@{DOMAIN}", "pw") for lp in lps])
    env = dict(WAKING_QUEUE)
    if PERIOD_MS:
        env["VORN_TEST_QUEUE_PERIOD_MS"] = PERIOD_MS
    s = Server(start(env=env), data, tmp_path / "queue")
    period = f"every {PERIOD_MS} ms (test setting)" if PERIOD_MS else "every 10 s and when mail is queued"
    print(f"\n{machine()}; queue passes {period}, "
          f"{MESSAGES} messages of {SIZE} bytes over {SESSIONS} sessions")
    floor_dir = data / "floor"
    floor_dir.mkdir()
    syncs, bare = fsync_rate(floor_dir), bare_store_rate(floor_dir)
    print(f"floor: disk flushes {syncs:.0f}/s, bare write+fsync+rename {bare:.0f}/s "
          f"(one thread)")
    for name, rcpts, target in (("one", ["one"], 200), ("spread", lps[1:], 400)):
        r = run_round(s, name, rcpts)
        print(f"{name:6} mailbox{'es' if len(rcpts) > 1 else ''} ({len(rcpts)}): "
              f"{r['rate']:.0f} msg/s end to end (target {target}), intake "
              f"{r['intake']:.0f} msg/s, last 250 to last file {r['tail']:.2f} s "
              f"(target 3 s)")
    print(f"after: {machine()}")
