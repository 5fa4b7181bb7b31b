"""A JSON user database that the server can only read, or cannot read at
all, as SMTP, IMAP and the console's sign-in meet it: the real binary with
the database's directory on a read-only bind mount of its own mount
namespace, or made a regular file while it runs."""
import base64
import errno
import http.client
import os
import pathlib
import shlex
import urllib.parse

import pytest

from conftest import VORN_BIN
from console_kit import Console, await_port, conf_port, html5_strict
from settings_kit import bind_maildir, setting
from test_imap_session import Imap
from test_listeners import accepts
from test_smtp_rcpt_auth import LOCAL_ID, OUTSIDE, Client, mail_domains
from test_smtp_server import start_server

NOT_CHECKED = "a NO [UNAVAILABLE] The password cannot be checked now. Try again later"
CANNOT_CHECK = "Пароль сейчас не проверить: база пользователей недоступна."


class Server:
    """The server of the SMTP tests' users (ann@local.test, password "pw"),
    with their mailboxes in the maildir storage: its SMTP, IMAP and console
    ports."""

    def __init__(self, home, data, tmp_path, run_vorn, binary=VORN_BIN):
        bind_maildir(data, ["local.test", "other.test"])
        smtp = start_server(home, data, tmp_path,
                            lambda h, **kw: run_vorn(h, binary=str(binary), **kw))
        self.vorn = smtp.vorn
        self.smtp = smtp.port
        self.imap = setting(data, "IMAPListenPort")
        self.http = conf_port(home, "httpPort")
        assert accepts(self.imap, vorn=self.vorn)
        await_port(self.http, vorn=self.vorn)

    def login(self, source=OUTSIDE, command="a LOGIN ann@local.test pw"):
        """A fresh IMAP session's answer to `command`; None when the
        address is banned (no greeting)."""
        c = Imap(self.imap, source)
        if not c.line():
            return None
        return c.ask(command)[-1]

    def smtp_session(self, source=OUTSIDE):
        c = Client(self.smtp, source)
        c.ehlo()
        return c

    def sign_in(self, source=OUTSIDE, password="pw"):
        """Status, Location and body of the console's answer to ann's
        sign-in from `source`."""
        conn = http.client.HTTPConnection("127.0.0.1", self.http, timeout=30,
                                          source_address=(source, 0))
        body = urllib.parse.urlencode({"username": "ann@local.test", "password": password})
        conn.request("POST", "/login", body, {
            "Origin": f"http://127.0.0.1:{self.http}",
            "Content-Type": "application/x-www-form-urlencoded"})
        r = conn.getresponse()
        answer = (r.status, r.getheader("Location"), r.read().decode())
        conn.close()
        return answer


def plain(user, password):
    return base64.b64encode(f"\0{user}\0{password}".encode()).decode()


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a file system needs root")
def test_a_database_the_server_can_only_read_serves_its_users(
        home, configured, tmp_path, run_vorn):
    mail_domains(configured)
    udb = configured / "udb"
    stored = (udb / f"jsonUserDB_{LOCAL_ID}.gob").read_bytes()
    wrapper = tmp_path / "read_only_udb.sh"
    quoted = shlex.quote(str(udb))
    mount = f"mount --bind {quoted} {quoted} && mount -o remount,bind,ro {quoted}"
    wrapper.write_text("#!/bin/sh\nexec unshare -m sh -c "
                       + shlex.quote(f"{mount} && exec {shlex.quote(VORN_BIN)}") + "\n")
    wrapper.chmod(0o755)
    s = Server(home, configured, tmp_path, run_vorn, wrapper)
    # The server sees its users' directory read-only.
    seen = pathlib.Path(f"/proc/{s.vorn.proc.pid}/root") / udb.relative_to("/")
    with pytest.raises(OSError) as refused:
        (seen / "probe").write_text("")
    assert refused.value.errno == errno.EROFS

    c = s.smtp_session()
    assert c.ask("MAIL FROM:<sender@remote.test>") == "250 OK"
    assert c.ask("RCPT TO:<ann@local.test>") == "250 OK"
    assert c.ask("RCPT TO:<nobody@local.test>") == "550 Unknown mailbox"
    assert s.login() == "a OK Logged in."
    status, location, _ = s.sign_in()
    assert (status, location) == (303, "/")

    # A change is refused, saying why, and the file stays as it was.
    admin = Console(s.http).signed_in("qelvo", "secret")
    r = admin.post("/ctl", {
        "action": "userdb_ctl", "sub_action": "save_new_user",
        "PluginName": "jsonFileUserDB", "SourceID": LOCAL_ID,
        "displayName": "Carol", "email": "carol@local.test", "alternateEmails": "",
        "quota": "", "password": "pw-c", "passVerify": "pw-c"})
    assert r.status_code == 200
    assert "Изменение не сохранено" in r.text
    assert ("Поле «Directory path of user/group databases»: сервер не может писать "
            "в этот каталог") in r.text
    assert (udb / f"jsonUserDB_{LOCAL_ID}.gob").read_bytes() == stored


def test_a_database_that_cannot_be_read_fails_for_now_and_bans_nobody(
        home, configured, tmp_path, run_vorn):
    mail_domains(configured)
    s = Server(home, configured, tmp_path, run_vorn)
    assert s.login() == "a OK Logged in."

    # The directory becomes a regular file while the server runs.
    udb = configured / "udb"
    udb.rename(configured / "udb.away")
    udb.write_text("")

    c = s.smtp_session()
    auth = s.smtp_session()
    assert c.ask("MAIL FROM:<sender@remote.test>") == "250 OK"
    for rcpt in ("ann@local.test", "nobody@local.test"):
        assert c.ask(f"RCPT TO:<{rcpt}>") == \
            "451 4.4.3 Recipient cannot be checked now. Try again later", rcpt
    s.vorn.wait_line(f'setting plugins|1|jsonFileUserDB|{LOCAL_ID}|Dir holds a directory '
                     f'the server cannot use ("{udb}": not a directory)')
    s.vorn.wait_line("User database cannot be read. IP(127.0.0.2) HELO(client.test) "
                     "FROM(<sender@remote.test>) TO(<ann@local.test>)")

    # More tries from an address that is not exempt than a ban takes, in
    # each way of signing in; none counts.
    imap = Imap(s.imap, OUTSIDE)
    imap.line()
    for command in ["a LOGIN ann@local.test pw"] * 3 + [
            "a AUTHENTICATE PLAIN " + plain("ann@local.test", "pw")]:
        assert imap.ask(command) == [NOT_CHECKED], command
    for _ in range(3):
        assert auth.ask("AUTH PLAIN " + plain("ann@local.test", "pw")) == \
            "454 4.7.0 Temporary authentication failure"
        status, location, page = s.sign_in()
        assert (status, location) == (503, None)
        assert CANNOT_CHECK in page and 'name="password"' in page
        html5_strict(page)
    s.vorn.wait_line("User database cannot be read. Client IP: 127.0.0.2. "
                     "Username: ann@local.test")

    # Mended, the same address signs in every way and mail is taken again.
    udb.unlink()
    (configured / "udb.away").rename(udb)
    assert s.login() == "a OK Logged in."
    assert imap.ask("a LOGIN ann@local.test pw")[-1] == "a OK Logged in."
    assert auth.ask("AUTH PLAIN " + plain("ann@local.test", "pw")) == \
        "235 Authentication successful"
    assert c.ask("RCPT TO:<ann@local.test>") == "250 OK"
    status, location, _ = s.sign_in()
    assert (status, location) == (303, "/")
