"""What a session that keeps a big folder selected (a desktop client left
open) costs while other programs change that folder, through the real
binary's listeners, each figure beside its floor from the same run.

The owner's INBOX holds 100,000 files, indexed by a first SELECT, and one
session keeps it selected, running a cycle of NOOP, FETCH 1:10 (UID FLAGS
RFC822.SIZE), UID SEARCH UNSEEN and a STORE that turns \\Flagged of one
message on or off, one cycle after the other:

- its mean cycle with nothing changing (the floor), then with three other
  programs changing cur/, each once every 500 ms: a writer of a 4 KB file
  flagged seen (through tmp/), a remover, and a flag renamer (":2," to
  ":2,S" and back); target at most 1.5 times the floor;
- with those programs still at work and the session still cycling,
  delivery by SMTP over 8 sessions into that INBOX beside delivery into an
  empty user's, taking turns; target at least 0.8 times.

test_selected_folder_without_watches runs the server in a user namespace of
its own whose max_inotify_watches is 0, so that the kernel gives it no
watch, and besides the delivery takes APPEND of 4 KB messages into that
INBOX over one connection beside the same for an empty user's; targets: the
cycle at most 3 times the floor, APPEND and delivery at least 0.5 times.
Each figure is taken ROUNDS times. Afterwards the index's rows must come to
hold every file of the folder. Prints its figures beside the targets;
asserts nothing about them.

Usage: VORN_BIN=build/src/main/vorn taskset -c 4-7 python3 -m pytest -q -s \
           bench/imap/imap_selected_bench.py
(SELECTED_BENCH_MESSAGES=N changes the 100,000 messages,
SELECTED_BENCH_SECONDS the 20 seconds of cycles per figure.)"""
import os
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "imap"))
sys.path.insert(0, str(ROOT / "bench" / "queue_delivery"))
os.environ.setdefault("DELIVERY_BENCH_MESSAGES", "2000")
import waits  # noqa: E402
from conftest import VORN_BIN, WAKING_QUEUE, configured, home, run_vorn  # noqa: E402,F401
from imap_commands_bench import machine, message  # noqa: E402
from imap_maildir_bench import fill  # noqa: E402
import imap_quota_bench as quota  # noqa: E402
from imap_quota_bench import (QUOTA_MB, UserClient, append_rates,  # noqa: E402
                              rows_and_files, set_quotas, verdict)
from settings_kit import add_json_userdb, bind_maildir  # noqa: E402
from smtp_to_maildir_bench import MESSAGE_ID, MESSAGES as DELIVERIES, SESSIONS  # noqa: E402
from smtp_to_maildir_bench import start_sending  # noqa: E402
from test_listeners import accepts  # noqa: E402
from test_queue_delivery import DOMAIN, Server  # noqa: E402
from test_smtp_rcpt_auth import LOCAL_ID  # noqa: E402
from test_smtp_server import start_server  # noqa: E402

MESSAGES = int(os.environ.get("SELECTED_BENCH_MESSAGES", "100000"))
SECONDS = float(os.environ.get("SELECTED_BENCH_SECONDS", "20"))
ROUNDS = 2
EVERY = 0.5


class Changer(quota.Changer):
    """Another program changing cur/ of `folder` once every EVERY seconds
    while the block runs: "cur" writes a 4 KB message into tmp/ and renames
    it into cur/ flagged seen, "remove" removes the last of `names`,
    "rename" turns the seen flag of each of `names` on or off in turn."""

    def __init__(self, folder, kind, names):
        super().__init__(folder, kind, EVERY)
        self.names = names

    def change(self, data):
        if self.kind != "rename":
            super().change(data)
            return
        cur = self.folder / "cur"
        old = self.names[self.done % len(self.names)]
        new = old[:-1] if old.endswith("S") else old + "S"
        os.rename(cur / old, cur / new)
        self.names[self.done % len(self.names)] = new


def changers(folder):
    """The writer, the remover and the renamer of `folder`, on files of
    their own: the remover takes the last tenth, the renamer a hundred in
    the middle, and the session's STORE the fifth message."""
    names = sorted(os.listdir(folder / "cur"))
    tenth = len(names) // 10
    middle = len(names) // 2
    return [Changer(folder, "cur", []),
            Changer(folder, "remove", names[-tenth:]),
            Changer(folder, "rename", names[middle:middle + 100])]


class Cycler:
    """The session that keeps the folder selected, cycling: the seconds of
    each cycle, in `times` of the figure named by `into`."""

    def __init__(self, port, user):
        self.c = UserClient(port, user)
        self.c.ask(b"SELECT INBOX")
        self.flagged = False
        self.times = {}
        self.into = None
        self.stop = threading.Event()
        self.thread = None

    def cycle(self):
        began = time.perf_counter()
        self.c.ask(b"NOOP")
        self.c.ask(b"FETCH 1:10 (UID FLAGS RFC822.SIZE)")
        self.c.ask(b"UID SEARCH UNSEEN")
        sign = b"-" if self.flagged else b"+"
        self.c.ask(b"STORE 5 " + sign + b"FLAGS (\\Flagged)")
        self.flagged = not self.flagged
        return time.perf_counter() - began

    def run_for(self, into, seconds):
        self.times.setdefault(into, [])
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            self.times[into].append(self.cycle())

    def start(self, into):
        self.into = into
        self.times.setdefault(into, [])
        self.stop.clear()
        self.thread = threading.Thread(target=self._loop)
        self.thread.start()

    def _loop(self):
        while not self.stop.is_set():
            self.times[self.into].append(self.cycle())

    def halt(self):
        self.stop.set()
        self.thread.join()


def delivery_rate(s, tag, lp):
    """Messages a second delivered to `lp` by SMTP over SESSIONS sessions,
    from the first MAIL FROM until the queue is empty; then each must be in
    cur/ exactly once."""
    cur = s.maildir(lp) / "cur"
    before = {n.split(":")[0] for n in os.listdir(cur)}
    errors = []
    began = time.perf_counter()
    for t in start_sending(s, tag, [lp], [0.0] * SESSIONS, errors):
        t.join()
    assert not errors, errors
    assert s.drained(timeout=600)
    took = time.perf_counter() - began
    ids = {}
    for name in os.listdir(cur):
        if name.split(":")[0] in before or ".changer" in name:
            continue
        try:
            head = (cur / name).read_bytes()[:4096]
        except FileNotFoundError:
            # A message the session or the renamer renamed as the folder
            # was listed, and so missing from `before`.
            continue
        mid = MESSAGE_ID.search(head).group(1)
        ids[mid] = ids.get(mid, 0) + 1
    mine = {k: v for k, v in ids.items() if f"<{tag}.".encode() in k}
    assert len(mine) == DELIVERIES, f"{len(mine)} of {DELIVERIES} messages arrived"
    assert all(v == 1 for v in mine.values()), "a message arrived twice"
    return DELIVERIES / took


def without_watches(tmp_path):
    """A program that runs the server in a user namespace of its own whose
    max_inotify_watches is 0."""
    wrapper = tmp_path / "no_watches.sh"
    wrapper.write_text(
        "#!/bin/sh\nexec unshare -U -r sh -c "
        f"'echo 0 > /proc/sys/user/max_inotify_watches && exec {VORN_BIN}'\n")
    wrapper.chmod(0o755)
    return str(wrapper)


def mean_ms(times):
    return statistics.mean(times) * 1000


def run_case(home, data, tmp_path, run_vorn, watched):  # noqa: F811
    users = ["owner", "empty", "fresh"]
    bind_maildir(data, [DOMAIN])
    add_json_userdb(data, LOCAL_ID, DOMAIN, [(f"{u}@{DOMAIN}", "pw") for u in users])
    set_quotas(data, QUOTA_MB)
    binary = None if watched else without_watches(tmp_path)

    def run(home, **kwargs):
        return run_vorn(home, binary=binary, **kwargs)
    s = Server(start_server(home, data, tmp_path, run, env=dict(WAKING_QUEUE),
                            IMAPMaxClients=100), data, tmp_path / "queue")
    port = s.imap_port
    assert accepts(port, vorn=s.vorn)
    for u in users:
        UserClient(port, f"{u}@{DOMAIN}").ask(b"LOGOUT")  # makes the mailbox
    inbox = s.maildir("owner")
    began = time.monotonic()
    fill(inbox / "cur", MESSAGES)
    session = Cycler(port, f"owner@{DOMAIN}")
    kind = "inotify watches" if watched else "no inotify watch"
    print(f"\n{MESSAGES} files in owner's INBOX, indexed in "
          f"{time.monotonic() - began:.1f} s; {kind}; {machine()}")
    session.run_for("warm", 3)

    cycles, rates, appends = [], [], []
    for n in range(ROUNDS):
        session.run_for(f"quiet{n}", SECONDS)
        w, r, f = changers(inbox)
        with w, r, f:
            session.run_for(f"changing{n}", SECONDS)
            cycles.append((mean_ms(session.times[f"changing{n}"]),
                           mean_ms(session.times[f"quiet{n}"]),
                           len(session.times[f"changing{n}"]), machine()))
            session.start(f"delivering{n}")
            floor = delivery_rate(s, f"floor{n}", "fresh")
            rate = delivery_rate(s, f"owner{n}", "owner")
            rates.append((rate, floor))
            if not watched:
                floor, rate = append_rates(port, [f"empty@{DOMAIN}", f"owner@{DOMAIN}"],
                                           b"INBOX", appends=1200, turn=20)
                appends.append((rate, floor))
            session.halt()
            changes = w.done + r.done + f.done
    # The session's next commands take in the last changes: another
    # program's, where the kernel gives no watch, within a second.
    def settled():
        session.cycle()
        rows, files = rows_and_files(inbox)
        return rows == files and rows
    rows = waits.until(settled, "a row for every file of the INBOX", s.vorn)
    session.c.ask(b"LOGOUT")

    limit = 1.5 if watched else 3
    least = 0.8 if watched else 0.5
    print(f"\n{'':<66} {'figure':>9} {'floor':>9} {'ratio':>6}")
    for changing, quiet, count, load in cycles:
        print(f"{'cycle with ' + kind + ', 3 programs changing cur/ (ms)':<66} "
              f"{changing:9.1f} {quiet:9.1f} {changing / quiet:6.2f}  target "
              f"{limit}x  {verdict(changing <= limit * quiet)}  ({count} cycles; {load})")
    for n, (rate, floor) in enumerate(rates):
        during = mean_ms(session.times[f"delivering{n}"])
        print(f"{'SMTP delivery x8 into the selected INBOX (msg/s)':<66} {rate:9.1f} "
              f"{floor:9.1f} {rate / floor:6.2f}  target {least}x  "
              f"{verdict(rate >= least * floor)}  (cycle meanwhile {during:.0f} ms)")
    for rate, floor in appends:
        print(f"{'APPEND 4 KB into the selected INBOX (msg/s)':<66} {rate:9.1f} "
              f"{floor:9.1f} {rate / floor:6.2f}  target {least}x  "
              f"{verdict(rate >= least * floor)}")
    print(f"changes by the other programs in the last round: {changes}; rows and "
          f"files of the INBOX: {rows}; {machine()}")


def test_selected_folder_beside_other_programs(home, configured, tmp_path, run_vorn):  # noqa: F811
    run_case(home, configured, tmp_path, run_vorn, watched=True)


def test_selected_folder_without_watches(home, configured, tmp_path, run_vorn):  # noqa: F811
    run_case(home, configured, tmp_path, run_vorn, watched=False)
