#!/usr/bin/python3
"""A scriptable milter for tests, built on libmilter.

Run:
    test_milter.py SCRIPT RECORD

SCRIPT is a JSON object (the text itself, or "@path" to a file holding it)
that says how the milter answers. RECORD is a file to which every step the
milter sees is appended as one JSON line:
    {"conn": 1, "step": "connect", "args": [hostname, family, ip, port]}
The steps and their args: connect (hostname, family "4"/"6"/"unix"/other,
address, port), helo (name), mail (sender, esmtp args...), rcpt (recipient,
esmtp args...), data (), header (name, value), eoh (), body (chunk), eom (),
abort (), close (). Bodies are recorded as Latin-1 text, one byte a
character.

The milter listens on a free port of 127.0.0.1 and prints "READY <port>"
on standard output once it accepts connections.

Script keys (all optional):
    "connect", "helo", "mail", "rcpt", "header", "eoh", "body", "eom":
        the verdict at that step (for every call of it):
        "continue" (default, "accept" at eom), "accept", "reject",
        "tempfail", "discard", "reply CODE XCODE TEXT" (a reply code answer,
        e.g. "reply 550 5.7.1 No thanks"), "never" (no answer ever).
    "eom_actions": requests made at the end of the body, in order:
        ["addheader", name, value], ["chgheader", name, index, value],
        ["replacebody", text], ["addrcpt", rcpt], ["delrcpt", rcpt],
        ["quarantine", reason], ["progress", seconds] (asks the client for
        more time once a second for that long, then goes on).
"""
import json
import socket
import sys
import threading
import time

import Milter
import milter

_lock = threading.Lock()
_conn_seq = 0
_script = {}
_record = None

VERDICTS = {
    "continue": Milter.CONTINUE,
    "accept": Milter.ACCEPT,
    "reject": Milter.REJECT,
    "tempfail": Milter.TEMPFAIL,
    "discard": Milter.DISCARD,
}


def _record_step(conn, step, *args):
    line = json.dumps({"conn": conn, "step": step, "args": list(args)})
    with _lock:
        _record.write(line + "\n")
        _record.flush()


class ScriptedMilter(Milter.Base):
    def __init__(self):
        global _conn_seq
        with _lock:
            _conn_seq += 1
            self.conn = _conn_seq

    def _answer(self, step, default="continue"):
        verdict = _script.get(step, default)
        if verdict == "never":
            while True:
                time.sleep(3600)
        if verdict.startswith("reply "):
            _, code, xcode, text = verdict.split(" ", 3)
            self.setreply(code, xcode, text)
            return Milter.TEMPFAIL if code.startswith("4") else Milter.REJECT
        return VERDICTS[verdict]

    def connect(self, hostname, family, hostaddr):
        names = {socket.AF_INET: "4", socket.AF_INET6: "6", socket.AF_UNIX: "unix"}
        if isinstance(hostaddr, tuple):
            ip, port = hostaddr[0], hostaddr[1]
        else:
            ip, port = hostaddr, 0
        _record_step(self.conn, "connect", hostname, names.get(family, str(family)), ip, port)
        return self._answer("connect")

    def hello(self, name):
        _record_step(self.conn, "helo", name)
        return self._answer("helo")

    def envfrom(self, sender, *args):
        _record_step(self.conn, "mail", sender, *args)
        return self._answer("mail")

    def envrcpt(self, rcpt, *args):
        _record_step(self.conn, "rcpt", rcpt, *args)
        return self._answer("rcpt")

    def data(self):
        _record_step(self.conn, "data")
        return self._answer("data")

    def header(self, name, value):
        _record_step(self.conn, "header", name, value)
        return self._answer("header")

    def eoh(self):
        _record_step(self.conn, "eoh")
        return self._answer("eoh")

    def body(self, chunk):
        _record_step(self.conn, "body", chunk.decode("latin-1"))
        return self._answer("body")

    def eom(self):
        _record_step(self.conn, "eom")
        for action in _script.get("eom_actions", []):
            kind, args = action[0], action[1:]
            if kind == "replacebody":
                self.replacebody(args[0].encode("latin-1"))
            elif kind == "progress":
                end = time.monotonic() + args[0]
                while time.monotonic() < end:
                    self.progress()
                    time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            else:
                getattr(self, kind)(*args)
        return self._answer("eom", "accept")

    def abort(self):
        _record_step(self.conn, "abort")
        return Milter.CONTINUE

    def close(self):
        _record_step(self.conn, "close")
        return Milter.CONTINUE


def _free_port():
    """A port of 127.0.0.1 that nothing listens on, held by a bound socket
    that lets libmilter bind the same port until it is closed."""
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    held.bind(("127.0.0.1", 0))
    return held, held.getsockname()[1]


def main():
    global _script, _record
    spec, record_path = sys.argv[1], sys.argv[2]
    if spec.startswith("@"):
        with open(spec[1:]) as f:
            spec = f.read()
    _script = json.loads(spec)
    _record = open(record_path, "a")

    Milter.factory = ScriptedMilter
    milter.set_flags(Milter.ADDHDRS | Milter.CHGHDRS | Milter.CHGBODY | Milter.ADDRCPT
                     | Milter.DELRCPT | Milter.QUARANTINE)
    milter.set_connect_callback(Milter.connect_callback)
    milter.set_helo_callback(lambda ctx, host: ctx.getpriv().hello(host))
    milter.set_envfrom_callback(lambda ctx, *b: ctx.getpriv().envfrom_bytes(*b))
    milter.set_envrcpt_callback(lambda ctx, *b: ctx.getpriv().envrcpt_bytes(*b))
    milter.set_header_callback(lambda ctx, f, v: ctx.getpriv().header_bytes(f, v))
    milter.set_eoh_callback(lambda ctx: ctx.getpriv().eoh())
    milter.set_body_callback(lambda ctx, chunk: ctx.getpriv().body(chunk))
    milter.set_eom_callback(lambda ctx: ctx.getpriv().eom())
    milter.set_abort_callback(lambda ctx: ctx.getpriv().abort())
    milter.set_close_callback(Milter.close_callback)

    held, port = _free_port()
    milter.setconn(f"inet:{port}@127.0.0.1")
    milter.register("vorn-test-milter",
                    data=lambda ctx: ctx.getpriv().data(),
                    unknown=lambda ctx, cmd: Milter.CONTINUE,
                    negotiate=Milter.negotiate_callback)
    milter.opensocket(True)
    held.close()
    print(f"READY {port}", flush=True)
    milter.main()


if __name__ == "__main__":
    main()
