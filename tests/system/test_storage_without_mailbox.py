"""A domain bound to a storage that yields no mailbox for its users (the
test server's storage): every use of a mailbox fails on its own, and the
server stays up."""
import socket

import waits

from console_kit import DOMAIN, USERS, html5_strict, storage_server
from settings_kit import setting

U = f"u@{DOMAIN}"


def text(el):
    return "".join(el.itertext()).strip()


def is_error(r):
    assert r.status_code == 200, r.status_code
    doc = html5_strict(r.text)
    return (text(doc.find(".//title")).endswith("| Ошибка")
            and text(doc.find(".//div[@role='alert']")) == "ошибка сервера")


class Imap:
    """A line client: one command, the lines up to its tagged reply."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=waits.DEADLINE)
        self.file = self.sock.makefile("rb")
        assert self.file.readline().startswith(b"* OK")

    def ask(self, tag, command):
        self.sock.sendall(f"{tag} {command}\r\n".encode())
        while True:
            line = self.file.readline().decode().rstrip("\r\n")
            assert line, "connection closed"
            if line.startswith(tag + " "):
                return line

    def closed(self):
        return self.file.readline() == b""


def test_no_mailbox_is_an_error_of_each_use(tmp_path):
    with storage_server(tmp_path, {DOMAIN: "testStorage"}) as s:
        user = s.user()
        # Twice: the first answer did not take the server down.
        for _ in range(2):
            assert is_error(user.post("/user_ctl", {"action": "rules", "user_email": U}))

        # A login whose mailbox cannot be opened is refused as such, not as
        # a wrong password, and its session goes on.
        port = setting(s.data, "IMAPListenPort")
        imap = Imap(port)
        assert imap.ask("a", f"LOGIN {U} {USERS[U]}") == (
            "a NO [UNAVAILABLE] The mailbox cannot be opened now. Try again later")
        assert imap.ask("b", "LOGOUT").startswith("b OK")

        assert s.vorn.proc.poll() is None
        assert is_error(user.post("/user_ctl", {"action": "rules", "user_email": U}))
