"""A JSON user file that is away for a moment, as SMTP and IMAP clients
meet it while it is gone: moved aside and back, saved by an editor that
removes it and writes it anew, its directory missing at start, the
console's saves racing the readers, and the provider's settings form saved
meanwhile. The real binary under RCPT, AUTH and LOGIN load from several
client addresses."""
import collections
import hashlib
import json
import threading

import waits
from console_kit import Console, html5_strict
from settings_kit import setting
from test_console_settingsdb import title_of
from test_console_userdb import alerts, inputs
from test_imap_session import Imap
from test_smtp_rcpt_auth import LOCAL_ID, Client, mail_domains
from test_userdb_unreadable import CANNOT_CHECK, NOT_CHECKED, Server, plain

RCPT_OK = "250 OK"
RCPT_LATER = "451 4.4.3 Recipient cannot be checked now. Try again later"
AUTH_OK = "235 Authentication successful"
AUTH_LATER = "454 4.7.0 Temporary authentication failure"
LOGIN_OK = "a OK Logged in."
# Addresses that failed logins count for (not whitelisted).
SOURCES = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]


# What the load may be answered: a success, or a failure for now.
ALLOWED = {("RCPT", RCPT_OK), ("RCPT", RCPT_LATER), ("AUTH", AUTH_OK),
           ("AUTH", AUTH_LATER), ("LOGIN", LOGIN_OK), ("LOGIN", NOT_CHECKED)}


def login(s, source):
    """A fresh IMAP session's answer to ann's LOGIN, the session closed;
    None when the address is banned (no greeting)."""
    c = Imap(s.imap, source)
    try:
        if not c.line():
            return None
        answer = c.ask("a LOGIN ann@local.test pw")[-1]
        c.ask("b LOGOUT", tag="b")
        return answer
    finally:
        c.sock.close()


def rcpt_and_auth(s, source):
    """ann@local.test as a recipient, then ann's AUTH PLAIN, in one SMTP
    session from `source`: the two answers; None for both when the address
    is banned (no greeting)."""
    c = Client(s.smtp, source)
    try:
        if not c.line():
            return None, None
        c.send("EHLO client.test\r\n")
        c.reply()
        assert c.ask("MAIL FROM:<sender@remote.test>") == "250 OK"
        rcpt = c.ask("RCPT TO:<ann@local.test>")
        c.ask("RSET")
        auth = c.ask("AUTH PLAIN " + plain("ann@local.test", "pw"))
        c.ask("QUIT")
        return rcpt, auth
    finally:
        c.sock.close()


class Load:
    """RCPT, AUTH and LOGIN of ann@local.test from each of SOURCES, a
    thread each, over and over until stopped; every answer is counted, and
    one that refuses for good (or a ban) fails the wait at once."""

    def __init__(self, s):
        self.s = s
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.answers = collections.Counter()
        self.failures = []
        self.threads = [threading.Thread(target=self.run, args=(source,), daemon=True)
                        for source in SOURCES]
        for t in self.threads:
            t.start()

    def run(self, source):
        try:
            while not self.stopped.is_set():
                rcpt, auth = rcpt_and_auth(self.s, source)
                answer = login(self.s, source)
                got = [("RCPT", rcpt), ("AUTH", auth), ("LOGIN", answer)]
                with self.lock:
                    self.answers.update(got)
                    self.failures += [f"{source}: {a}" for a in got if a not in ALLOWED]
        except Exception as e:  # noqa: BLE001 - reported by the waits
            self.failures.append(f"{source}: {e!r}")

    def count(self, kind, answer):
        with self.lock:
            return self.answers[(kind, answer)]

    def await_more(self, kind, answer):
        """Waits until one more `answer` to `kind` than now has come."""
        seen = self.count(kind, answer)
        waits.until(lambda: self.failures or self.count(kind, answer) > seen,
                    f"another {kind} answered {answer!r}", vorn=self.s.vorn)
        assert not self.failures, self.failures[:8]

    def stop(self):
        """The answers, once every thread has ended; every client address
        still signs in (none was banned)."""
        self.stopped.set()
        for t in self.threads:
            t.join(waits.DEADLINE)
        assert not self.failures, self.failures[:8]
        for source in SOURCES:
            assert login(self.s, source) == LOGIN_OK, source
        return dict(self.answers)


def user(email):
    """A stored user of the address, password "pw"."""
    return {"Uid": email, "Email": email,
            "Password": hashlib.sha512(b"pw").hexdigest(),
            "DisplayName": "", "AlternateEmails": None, "Quota": -1}


def database(marker):
    """A user file of local.test: ann and a user whose address tells the
    versions apart."""
    return json.dumps({"Users": [user("ann@local.test"), user(f"{marker}@local.test")],
                       "Groups": None, "Redirects": None})


def test_a_user_file_away_for_a_moment_is_waited_for_not_replaced(
        home, configured, tmp_path, run_vorn):
    mail_domains(configured)
    udb = configured / "udb"
    away = configured / "udb.away"
    path = udb / f"jsonUserDB_{LOCAL_ID}.gob"
    udb.rename(away)

    # The directory is missing at start: no user is unknown, the console's
    # sign-in and the provider's pages say why, and nothing is made in its
    # place.
    s = Server(home, configured, tmp_path, run_vorn)
    assert rcpt_and_auth(s, SOURCES[0]) == (RCPT_LATER, AUTH_LATER)
    for _ in range(3):
        assert login(s, SOURCES[0]) == NOT_CHECKED
    s.vorn.wait_line(f"setting plugins|1|jsonFileUserDB|{LOCAL_ID}|Dir holds a directory "
                     f"whose user database cannot be read (\"{udb}\": open {path}: "
                     "No such file or directory)")
    status, _, page = s.sign_in(SOURCES[0])
    assert status == 503 and CANNOT_CHECK in page
    admin = Console(s.http).signed_in("qelvo", "secret")
    r = admin.post("/ctl", {"action": "userdb_ctl", "sub_action": "main",
                            "PluginName": "jsonFileUserDB", "SourceID": LOCAL_ID})
    assert r.status_code == 200
    assert "Провайдер БД пользователей не работает" in r.text
    assert f"Файл базы пользователей {path} сейчас не прочитать" in r.text
    assert not udb.exists()
    away.rename(udb)
    assert rcpt_and_auth(s, SOURCES[0]) == (RCPT_OK, AUTH_OK)
    assert login(s, SOURCES[0]) == LOGIN_OK
    assert s.sign_in(SOURCES[0])[:2] == (303, "/")

    # Under load, the file goes away and comes back in each way, again and
    # again; each time the readers meet it missing, and what comes back is
    # what the file holds.
    def editor(text):  # removes the file, then writes it anew
        path.unlink()
        yield
        path.write_text(text)

    def aside(text):  # moves the file aside, then back
        aside_path = udb / "aside.gob"
        path.rename(aside_path)
        aside_path.write_text(text)
        yield
        aside_path.rename(path)

    def directory(text):  # moves the whole directory aside, then back
        udb.rename(away)
        (away / path.name).write_text(text)
        yield
        away.rename(udb)

    load = Load(s)
    for round_ in range(12):
        text = database(f"v{round_}")
        steps = [editor, aside, directory][round_ % 3](text)
        next(steps)
        load.await_more("RCPT", RCPT_LATER)
        load.await_more("LOGIN", NOT_CHECKED)
        assert not path.exists(), round_
        next(steps, None)
        load.await_more("RCPT", RCPT_OK)
        load.await_more("LOGIN", LOGIN_OK)
        assert path.read_text() == text, round_
    load.stop()


def test_administrator_saves_racing_readers_are_what_the_file_holds(
        home, configured, tmp_path, run_vorn):
    """Saves on the console (the server's own writer) and by an editor
    outside (the file removed and written anew), in turn, while the load
    reads: after each, the file holds what was saved."""
    mail_domains(configured)
    path = configured / "udb" / f"jsonUserDB_{LOCAL_ID}.gob"
    s = Server(home, configured, tmp_path, run_vorn)
    admin = Console(s.http).signed_in("qelvo", "secret")
    expected = {"ann@local.test", "boss@local.test"}
    load = Load(s)
    for i in range(30):
        email = f"user{i}@local.test"
        if i % 2 == 0:
            r = admin.post("/ctl", {
                "action": "userdb_ctl", "sub_action": "save_new_user",
                "PluginName": "jsonFileUserDB", "SourceID": LOCAL_ID,
                "displayName": f"User {i}", "email": email, "alternateEmails": "",
                "quota": "", "password": "pw", "passVerify": "pw"})
            assert r.status_code == 200
            assert "Изменение не сохранено" not in r.text
        else:
            db = json.loads(path.read_text())
            db["Users"].append(user(email))
            path.unlink()
            path.write_text(json.dumps(db))
        expected.add(email)
        load.await_more("RCPT", RCPT_OK)
        assert {u["Email"] for u in json.loads(path.read_text())["Users"]} == expected, i
    load.stop()


def test_the_providers_form_saved_while_its_file_is_away_writes_nothing(
        home, configured, tmp_path, run_vorn):
    """The provider's settings form saved with its own directory, however
    it is typed, while its file, then the whole directory, is moved aside:
    refused on the form, which names the missing file; nothing is stored,
    renamed or made in its place. The provider list and the form say that it does not work
    meanwhile, and the file moved back serves at once, also after the
    server has started again."""
    mail_domains(configured)
    udb = configured / "udb"
    path = udb / f"jsonUserDB_{LOCAL_ID}.gob"
    kept = path.read_bytes()
    away = tmp_path / "away"
    s = Server(home, configured, tmp_path, run_vorn)
    admin = Console(s.http).signed_in("qelvo", "secret")

    def page(fields):
        r = admin.post("/ctl", fields)
        assert r.status_code == 200, r.status_code
        return html5_strict(r.text)

    form = dict(inputs(page({"action": "edit_userdb_provider", "idx": "1"})))
    assert form["id"] == LOCAL_ID
    settings = [f"UserDBProviders|{LOCAL_ID}|Name",
                f"plugins|1|jsonFileUserDB|{LOCAL_ID}|Dir",
                f"plugins|1|jsonFileUserDB|{LOCAL_ID}|MasterUsersGroup"]
    before = [setting(configured, key) for key in settings]
    cannot_read = (f"Провайдер БД пользователей не работает. Файл базы пользователей {path} "
                   "сейчас не прочитать: его нет на месте, к нему нет доступа или он повреждён.")
    missing = (f"Поле «Directory path of user/group databases»: файла базы пользователей "
               f"{path} нет на месте, параметры не сохранены. Верните файл на место: "
               "провайдер заработает сразу, без перезапуска сервера")
    # The directory however it is typed: through a link to it, which leads
    # nowhere while the directory is away, or with a step up and back.
    link = configured / "udb-link"
    link.symlink_to(udb)
    spellings = (str(udb), f"{udb}/", f"{udb}/../udb", str(link), f"{link}/")
    for moved in (path, udb):
        moved.rename(away)
        assert cannot_read in alerts(page({"action": "userdb_providers"}), "danger")
        assert alerts(page({"action": "edit_userdb_provider", "idx": "1"}), "danger") == \
            [cannot_read]
        for typed in spellings:
            doc = page({**form, "Dir": typed, "name": "renamed", "MasterUsersGroup": "Other"})
            assert title_of(doc) == "Параметры провайдера БД пользователей домена local.test"
            assert alerts(doc, "danger") == [missing, cannot_read], (moved, typed)
            assert (dict(inputs(doc))["name"], dict(inputs(doc))["Dir"]) == ("renamed", typed)
            assert not path.exists() and udb.exists() == (moved == path)
            assert [setting(configured, key) for key in settings] == before
        away.rename(moved)
        assert rcpt_and_auth(s, SOURCES[0]) == (RCPT_OK, AUTH_OK)
        assert login(s, SOURCES[0]) == LOGIN_OK
        assert alerts(page({"action": "userdb_providers"}), "danger") == []
    assert path.read_bytes() == kept

    assert s.vorn.stop() == 0
    s = Server(home, configured, tmp_path, run_vorn)
    assert rcpt_and_auth(s, SOURCES[0]) == (RCPT_OK, AUTH_OK)
    assert login(s, SOURCES[0]) == LOGIN_OK
