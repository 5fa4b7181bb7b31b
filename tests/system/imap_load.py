"""A load of many concurrent IMAP sessions against one server: each session
logs in to one of a few shared mailboxes and sends a seeded random mix of
every command, with valid, invalid and oversized arguments and literals,
then logs out, and a new session takes its place until the time is up.

Every reply is checked as it is read; a protocol error is any of:
- a command that does not end in exactly one tagged reply with its tag;
- a tagged BAD for a command that was well formed;
- an ENVELOPE, BODY or BODYSTRUCTURE text (in FETCH data) that does not
  pass imap_grammar, or any response that does not when the checker reads
  whole responses;
- a session that the server ends without being asked to.

run(...) answers the figures; the caller asserts on them."""
import asyncio
import collections
import dataclasses
import multiprocessing
import os
import queue
import random
import re
import time

import imap_grammar

# The mailboxes of the IMAP tests' server, each shared by many sessions.
USERS = [("ann@local.test", "pw"), ("boss@local.test", "mpw"),
         ("chief@other.test", "opw")]
SHARED = ["INBOX", "Work"]
# Source addresses the sessions come from, so that no one client address
# holds most of the server's slots.
SOURCES = [f"127.0.0.{i}" for i in range(2, 10)]
# The server ends a session at its fifth invalid command; a session sends
# fewer than that.
MAX_INVALID = 3
# Large enough to go past the line and literal limits of a reader.
OVERSIZED = 70 * 1024
# A reply that takes longer than this counts as lost.
REPLY_WAIT = 60
# A status response, which never has a literal: one whose text ends in
# what a client takes for a literal's announcement would leave it waiting.
STATUS_LINE = re.compile(rb"[^ ]+ (OK|NO|BAD|BYE|PREAUTH)( |$)")


@dataclasses.dataclass
class Figures:
    sessions: int = 0
    commands: int = 0
    # Connections the server closed before its greeting: over its limit.
    refused: int = 0
    # The first errors in full, and every error counted by its kind.
    errors: list = dataclasses.field(default_factory=list)
    kinds: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    # (the time it ended, its latency in seconds, its name) of each command.
    latencies: list = dataclasses.field(default_factory=list)
    began: float = 0.0

    def error(self, kind, text):
        self.kinds[kind] += 1
        if len(self.errors) < 200:
            self.errors.append(text)

    def count(self):
        return sum(self.kinds.values())

    def p99_ms(self, minute=None):
        """The p99 latency of the commands, or of those that ended in the
        given minute of the run (from 1)."""
        if minute is None:
            chosen = [latency for _, latency, _ in self.latencies]
        else:
            start = self.began + 60 * (minute - 1)
            chosen = [latency for ended, latency, _ in self.latencies
                      if start <= ended < start + 60]
        return p99_ms(chosen)

    def p99_by_command(self):
        """{command name: (count, p99 latency in ms)}, slowest first."""
        by_name = collections.defaultdict(list)
        for _, latency, name in self.latencies:
            by_name[name].append(latency)
        figures = {name: (len(chosen), p99_ms(chosen)) for name, chosen in by_name.items()}
        return dict(sorted(figures.items(), key=lambda item: -item[1][1]))


def p99_ms(latencies):
    if not latencies:
        return 0.0
    ordered = sorted(latencies)
    return 1000 * ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def command_name(text):
    """The command of `text`, with UID before the one it qualifies."""
    words = text.split(" ", 2)
    if words[0].upper() == "UID" and len(words) > 1:
        return f"UID {words[1].upper()}"
    return words[0].upper()


class Dropped(Exception):
    """The server closed the connection, or stopped answering (`kind`)."""

    def __init__(self, text, kind):
        super().__init__(text)
        self.kind = kind


class Session:
    def __init__(self, reader, writer, rng, figures, name):
        self.r, self.w, self.rng, self.figures = reader, writer, rng, figures
        self.name = name
        self.tag_no = 0
        self.selected = None
        self.exists = 0
        self.invalid = 0
        self.own = f"Load{rng.randrange(10**9)}"

    async def response(self):
        """One whole response line with its literals, without the final
        CR LF."""
        data = b""
        while True:
            try:
                line = await asyncio.wait_for(self.r.readline(), REPLY_WAIT)
            except asyncio.TimeoutError:
                raise Dropped(b"no reply within %d s: " % REPLY_WAIT + data,
                              "dropped: no reply in time")
            if not line.endswith(b"\r\n"):
                raise Dropped(data + line, "dropped: closed by the server")
            data += line[:-2]
            if not data.endswith(b"}"):
                return data
            if STATUS_LINE.match(data):
                self.figures.error("status line like a literal", f"a status line ends like a literal: {data[-80:]!r}")
                return data
            start = data.rfind(b"{")
            count = data[start + 1:-1]
            if start < 0 or not count.isdigit():
                return data
            data += b"\r\n" + await asyncio.wait_for(
                self.r.readexactly(int(count)), REPLY_WAIT)

    async def command(self, text, literals=(), valid=True):
        """Sends one command (literals follow synchronising markers in
        `text`, "{N}" at the ends of its pieces), reads up to its tagged
        reply and checks what came. Answers (status, untagged responses)."""
        try:
            return await self.exchange(text, literals, valid)
        except Dropped as e:
            raise Dropped(f"{text[:60]!r}: {e}", e.kind) from None

    async def exchange(self, text, literals, valid):
        self.tag_no += 1
        tag = f"{self.name}.{self.tag_no}"
        pieces = text.split("\x00")
        began = time.monotonic()
        self.w.write(f"{tag} {pieces[0]}\r\n".encode())
        untagged = []
        for literal, piece in zip(literals, pieces[1:] + [None]):
            await self.w.drain()
            # Untagged data (other sessions' changes) may come before the
            # go-ahead for a literal, as before any tagged reply.
            reply = await self.untagged_then(tag, text, untagged)
            if reply.startswith(b"+"):
                self.w.write(literal + (piece or "").encode() + b"\r\n")
                continue
            # Refused before the literal: that is the command's end.
            return self.ended(tag, reply, text, valid, began), untagged
        await self.w.drain()
        reply = await self.untagged_then(tag, text, untagged)
        if reply.startswith(b"+"):
            self.figures.error("go-ahead for no literal", f"{text[:60]!r}: a go-ahead for no literal")
        return self.ended(tag, reply, text, valid, began), untagged

    async def untagged_then(self, tag, text, untagged):
        """Reads and checks untagged responses, and answers the first
        response that is not one."""
        while True:
            reply = await self.response()
            if not reply.startswith(b"* ") or reply.startswith(b"* BAD"):
                return reply
            self.untagged(reply, text)
            untagged.append(reply)

    def ended(self, tag, reply, text, valid, began):
        """The status of the response that ends a command."""
        self.note(began, text)
        if reply.startswith(b"* BAD"):
            # The server's answer to a line whose tag it could not read;
            # every command here has one.
            self.figures.error("untagged BAD", f"{text[:60]!r}: untagged {reply[:120]!r}")
            return "BAD"
        return self.tagged(tag, reply, text, valid)

    def note(self, began, text):
        self.figures.commands += 1
        now = time.monotonic()
        self.figures.latencies.append((now, now - began, command_name(text)))

    def tagged(self, tag, reply, text, valid):
        head, _, rest = reply.partition(b" ")
        status = rest.split(b" ", 1)[0]
        if head.decode(errors="replace") != tag or status not in (b"OK", b"NO", b"BAD"):
            self.figures.error("not its tagged reply", f"{text[:60]!r}: not its tagged reply: {reply[:120]!r}")
            return "?"
        if status == b"BAD" and valid:
            self.figures.error("BAD for a well-formed command", f"{text[:60]!r}: BAD for a well-formed command: {reply[:120]!r}")
        self.check(reply, text)
        return status.decode()

    def untagged(self, reply, text):
        words = reply.split(b" ", 3)
        if len(words) >= 3 and words[1].isdigit():
            if words[2] == b"EXISTS":
                self.exists = int(words[1])
            elif words[2] == b"EXPUNGE":
                self.exists = max(0, self.exists - 1)
            elif words[2] == b"FETCH":
                self.fetch_texts(reply, text)
        self.check(reply, text)

    def check(self, reply, text):
        whole = getattr(imap_grammar, "check_response", None)
        if whole is None:
            return
        try:
            whole(reply)
        except imap_grammar.GrammarError as e:
            self.figures.error("grammar", f"{text[:60]!r}: response {reply[:120]!r}: {e}")

    def fetch_texts(self, reply, text):
        for kind, item in fetch_items(reply):
            try:
                imap_grammar.CHECKS[kind](item)
            except imap_grammar.GrammarError as e:
                self.figures.error("grammar", f"{text[:60]!r}: {kind.decode()} {item[:120]!r}: {e}")

    # The commands. Each answers nothing; the checks note what went wrong.

    async def send(self, text, literals=(), valid=True):
        if not valid:
            if self.invalid >= MAX_INVALID:
                return None
            self.invalid += 1
        status, _ = await self.command(text, literals, valid)
        return status

    async def run(self, count, deadline):
        user, password = self.rng.choice(USERS)
        status, _ = await self.command(f"LOGIN {user} {password}")
        if status != "OK":
            self.figures.error("LOGIN refused", f"LOGIN {user}: {status}")
            return
        for _ in range(count):
            if time.monotonic() > deadline:
                break
            await self.step()
        status, untagged = await self.command("LOGOUT")
        if not any(u.startswith(b"* BYE") for u in untagged):
            self.figures.error("LOGOUT without BYE", "LOGOUT without BYE")
        if await asyncio.wait_for(self.r.read(1), REPLY_WAIT) != b"":
            self.figures.error("open after LOGOUT", "the connection stayed open after LOGOUT")

    async def step(self):
        rng = self.rng
        choices = [self.any_state] * 3 + [self.folders] * 2 + [self.append]
        choices += [self.invalid_command]
        if self.selected:
            choices += [self.selected_state] * 5
        await rng.choice(choices)()

    async def any_state(self):
        rng = self.rng
        await self.send(rng.choice([
            "NOOP", "CAPABILITY", 'ID ("name" "load" "version" "1")', "ID NIL",
            "NAMESPACE", 'LIST "" "*"', 'LIST "" "%"', 'LSUB "" "*"',
            "STATUS INBOX (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)",
            "GETQUOTAROOT INBOX", 'GETQUOTA "User quota"',
            "CHECK" if self.selected else "NOOP",
        ]))
        if rng.random() < 0.4:
            folder = rng.choice(SHARED)
            verb = rng.choice(["SELECT", "EXAMINE"])
            status = await self.send(f"{verb} {folder}")
            self.selected = folder if status == "OK" else None

    async def folders(self):
        rng = self.rng
        own, other = self.own, self.own + "x"
        cmd = rng.choice([
            f"CREATE {own}", f"CREATE {own}/Sub", f"RENAME {own} {other}",
            f"RENAME {other} {own}", f"DELETE {own}/Sub", f"DELETE {other}",
            f"SUBSCRIBE {own}", f"UNSUBSCRIBE {own}", f'LIST "" {own}*',
            f"STATUS {own} (MESSAGES)",
        ])
        await self.send(cmd)

    async def append(self):
        rng = self.rng
        size = rng.choice([0, 10, 200, 3000, 40000])
        body = "".join(rng.choice("abc xyz\r\n") for _ in range(size // 4))
        message = (f"From: Load <{rng.choice(USERS)[0]}>\r\n"
                   f"To: a@local.test, \"B, C\" <b@local.test>\r\n"
                   f"Subject: =?utf-8?B?0J/RgNC40LLQtdGC?= {rng.randrange(1000)}\r\n"
                   "Date: Thu, 07 Mar 2024 09:05:00 +0300\r\n"
                   "Message-ID: <x@local.test>\r\n")
        if rng.random() < 0.3:
            message += ("MIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
                        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                        f"{body}\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n"
                        "Subject: inner\r\n\r\ninner\r\n--b1--\r\n")
        else:
            message += f"\r\n{body}\r\n"
        data = message.encode()
        folder = rng.choice(SHARED + [self.own])
        flags = rng.choice(["", "(\\Seen) ", "(\\Flagged $Load) "])
        await self.send(f"APPEND {folder} {flags}{{{len(data)}}}\x00", [data])

    async def selected_state(self):
        if self.exists > 300:
            # Keeps the shared mailboxes from growing without bound: APPEND
            # adds to them and COPY 1:* doubles one.
            await self.send(f"STORE 1:{self.exists - 200} +FLAGS.SILENT (\\Deleted)")
            await self.send("EXPUNGE")
            return
        rng = self.rng
        n = max(self.exists, 1)
        a = rng.randint(1, n)
        b = min(n, a + rng.randint(0, 5))
        seq = rng.choice([f"{a}:{b}", "*", f"{a}", "1:*"]) if self.exists else "1:*"
        uid = rng.choice(["", "UID "])
        if uid:
            seq = rng.choice(["1:*", f"{a}:*", "*"])
        items = rng.choice([
            "FLAGS", "(UID FLAGS INTERNALDATE RFC822.SIZE)", "ENVELOPE",
            "BODYSTRUCTURE", "BODY", "(BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])",
            "(BODY.PEEK[1.MIME] BODY.PEEK[TEXT]<0.100>)", "FAST", "ALL", "FULL",
            "(BODY[] RFC822.HEADER)", "(BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT])",
        ])
        flag = rng.choice(["\\Seen", "\\Flagged", "$Load"])
        store = rng.choice(["+", "-", ""]) + "FLAGS" + rng.choice(["", ".SILENT"])
        cmd = rng.choice([
            f"{uid}FETCH {seq} {items}",
            f"{uid}FETCH {seq} {items}",
            f"{uid}STORE {seq} {store} ({flag})",
            f"{uid}COPY {seq} {rng.choice(SHARED + [self.own])}",
            f"{uid}SEARCH " + rng.choice([
                "ALL", "UNSEEN", "FLAGGED SINCE 1-Jan-2020", 'SUBJECT "inner"',
                "OR FROM ann TO b@local.test", "NOT DELETED LARGER 100",
                "TEXT xyz", "KEYWORD $Load", f"{seq} NEW", "BEFORE 1-Jan-2030 OLD",
                "CHARSET UTF-8 BODY abc", "(OR SEEN UNSEEN) SMALLER 100000",
            ]),
            "CHECK", "NOOP",
        ])
        await self.send(cmd)
        if rng.random() < 0.03:
            ending = rng.choice(["CLOSE", "EXPUNGE"])
            await self.send(ending)
            if ending == "CLOSE":
                self.selected = None

    async def invalid_command(self):
        rng = self.rng
        kind = rng.randrange(6)
        if kind == 0:
            await self.send(rng.choice(["XYZZY", "FETCH", "SELECT", "LOGIN",
                                        "STORE 1 FROB (\\Seen)", "UID XYZZY 1",
                                        'SELECT "open', "SEARCH (ALL",
                                        "FETCH 1 (BOGUS)", "COPY x Work",
                                        'GETQUOTA ""']),
                            valid=False)
        elif kind == 1:
            # An oversized line: its tail must never run as a command.
            await self.send("NOOP " + "x" * OVERSIZED, valid=False)
        elif kind == 2:
            # An oversized literal where a short string is wanted.
            big = b"y" * OVERSIZED
            await self.send(f"SEARCH SUBJECT {{{len(big)}}}\x00", [big], valid=False)
        elif kind == 3:
            # A message the server may refuse for its size, but must read.
            await self.send(f"APPEND {self.own} {{{OVERSIZED}}}\x00",
                            [b"z" * OVERSIZED], valid=False)
        elif kind == 4:
            await self.send("SEARCH " + "(" * 100 + "ALL" + ")" * 100, valid=False)
        else:
            # A long list of items, each answered once.
            items = " ".join(f"BODY.PEEK[HEADER.FIELDS (X-{i})]" for i in range(300))
            await self.send(f"FETCH * ({items})", valid=False)


def fetch_items(reply):
    """The ENVELOPE, BODY and BODYSTRUCTURE texts of a FETCH response."""
    start = reply.find(b"(")
    if start < 0:
        return
    pos = start + 1
    while pos < len(reply):
        if reply[pos:pos + 1] == b" ":
            pos += 1
            continue
        end = reply.find(b" ", pos)
        if end < 0:
            return
        name = reply[pos:end]
        value_end = skip_value(reply, end + 1)
        if name in imap_grammar.CHECKS:
            yield name, reply[end + 1:value_end]
        pos = value_end


def skip_value(data, pos):
    """The end of the value (atom, string, literal or list) at `pos`."""
    depth = 0
    while pos < len(data):
        c = data[pos:pos + 1]
        if c == b'"':
            pos += 1
            while pos < len(data) and data[pos:pos + 1] != b'"':
                pos += 2 if data[pos:pos + 1] == b"\\" else 1
            pos += 1
        elif c == b"{":
            close = data.find(b"}\r\n", pos)
            pos = close + 3 + int(data[pos + 1:close])
        elif c == b"(":
            depth += 1
            pos += 1
        elif c == b")":
            if depth == 0:
                return pos
            depth -= 1
            pos += 1
            if depth == 0:
                return pos
        elif c == b" " and depth == 0:
            return pos
        else:
            pos += 1
    return pos


async def one_session(port, rng, figures, name, deadline):
    source = rng.choice(SOURCES)
    reader, writer = await asyncio.open_connection(
        "127.0.0.1", port, local_addr=(source, 0), limit=1 << 22)
    try:
        greeting = await asyncio.wait_for(reader.readline(), REPLY_WAIT)
        if greeting == b"":
            # Closed unread: the server is at its client limit, the slot of
            # this worker's last session not yet free.
            figures.refused += 1
            await asyncio.sleep(0.2)
            return
        if not greeting.startswith(b"* OK"):
            figures.error(f"greeting {greeting[:40]!r}", f"greeting {greeting[:80]!r}")
            return
        s = Session(reader, writer, rng, figures, name)
        count = rng.randint(5, 60)
        await s.run(count, deadline)
        figures.sessions += 1
    except Dropped as e:
        figures.error(e.kind, f"session {name} dropped unasked at {str(e)[:200]}")
    except (ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
        figures.error(f"dropped: {type(e).__name__}", f"session {name} dropped unasked: {e!r}")
    finally:
        # Closed before the next session connects: otherwise the new
        # connection may reach the server while the old one still holds its
        # slot, and the worker would hold two at once.
        writer.close()
        try:
            await writer.wait_closed()
        except (ConnectionError, OSError):
            pass


async def worker(port, seed, figures, deadline):
    rng = random.Random(seed)
    n = 0
    while time.monotonic() < deadline:
        n += 1
        await one_session(port, rng, figures, f"w{seed}s{n}", deadline)


def client(port, seed, workers, deadline, progress, slot, results):
    """One client process: runs the sessions of `workers` until `deadline`,
    keeps its counts of commands and errors in `progress` at `slot`, and
    puts its Figures into `results`."""
    figures = Figures()

    async def main():
        tasks = [asyncio.create_task(worker(port, seed * 100003 + i, figures, deadline))
                 for i in workers]
        while not all(t.done() for t in tasks):
            await asyncio.sleep(1)
            progress[2 * slot] = figures.commands
            progress[2 * slot + 1] = figures.count()
        for t in tasks:
            if t.exception():
                figures.error("worker failed", f"worker failed: {t.exception()!r}")
    asyncio.run(main())
    results.put(figures)


def run(port, sessions, seconds, seed, every_minute=None):
    """Keeps `sessions` sessions going for `seconds`; `every_minute(minute,
    commands, errors)` is called at each full minute with the counts so far.
    Answers the Figures.

    The sessions are spread over client processes, one per 100 sessions and
    at most one per core: a single process running a thousand of them (and
    checking every response) is itself the bottleneck, and the figures would
    measure the client."""
    processes = max(1, min(os.cpu_count() or 1, sessions // 100))
    forked = multiprocessing.get_context("fork")
    progress = forked.Array("q", 2 * processes, lock=False)
    results = forked.Queue()
    deadline = time.monotonic() + seconds
    clients = [forked.Process(target=client, args=(
        port, seed, range(k, sessions, processes), deadline, progress, k, results))
        for k in range(processes)]
    for c in clients:
        c.start()
    parts = []
    minute = 0
    began = time.monotonic()
    while len(parts) < processes:
        try:
            parts.append(results.get(timeout=1))
        except queue.Empty:
            if not any(c.is_alive() for c in clients):
                break
        if every_minute and time.monotonic() - began >= 60 * (minute + 1):
            minute += 1
            every_minute(minute, sum(progress[0::2]), sum(progress[1::2]))
    for c in clients:
        c.join()
    figures = Figures(began=began)
    for part in parts:
        figures.sessions += part.sessions
        figures.commands += part.commands
        figures.refused += part.refused
        figures.latencies += part.latencies
        figures.kinds += part.kinds
        figures.errors += part.errors[:200 - len(figures.errors)]
    if len(parts) < processes:
        figures.error("client process failed", f"{processes - len(parts)} client processes failed")
    return figures
