"""Typing mistakes on the administrator's forms through the real server:
each is refused on its own form with a message naming the field, the
typed values come back, nothing is stored and no restart follows; the
settings database is chosen only where it opens; and no directory of a
user's data is ever taken from the server's working directory, nor one
kept where the server cannot: its service's pages say it does not work."""
import contextlib
import imaplib
import json
import os
import shlex
import smtplib
import sqlite3

import pytest

from conftest import VORN_BIN
from console_kit import (DOMAIN, SOURCE_ID, browser, browser_sign_in,  # noqa: F401
                         click_and_load, first_run, html5_strict, start_console_server)
from settings_kit import bind_maildir, set_setting, settings_db, stored
from test_console_settingsdb import form_fields
from test_listeners import accepts

JSON = "jsonFileUserDB"
QUEUE = "sqliteFilesSmtpQueue"
MAILDIR = "maildirStorage"
ABSOLUTE = "нужен абсолютный путь к каталогу (начинается с «/»)"
DB_DIR = "Путь до каталога с БД параметров"
QUEUE_DIR = "Root directory path of smtp queue files"
JSON_DIR = "Directory path of user/group databases"
ROOT = "Корневой каталог почтовых ящиков"
RELAY = "Смартхост (форматы: user:pass@host:port или host:port)"
BITS = "Размер ключа в битах"


@pytest.fixture
def server(configured, home, run_vorn, tmp_path):
    """The console server, with "local.test" bound to maildir, started in a
    working directory of its own that must stay empty."""
    work = tmp_path / "work"
    work.mkdir()
    bind_maildir(configured, [DOMAIN])
    s = start_console_server(configured, home, lambda h: run_vorn(h, cwd=str(work)))
    s.work = work
    return s


def page_of(r):
    assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
    return html5_strict(r.text)


def title_of(doc):
    return doc.find(".//p[@class='text-center font-weight-bold']").text.strip()


def alert_of(doc):
    return "".join(doc.find(".//div[@role='alert']").itertext()).strip()


def shown(doc, name):
    """The value that the form of `doc` shows in the field `name`."""
    for e in doc.iter():
        if e.tag in ("input", "textarea") and e.get("name") == name and \
                e.get("type") != "hidden":
            return (e.text or "") if e.tag == "textarea" else (e.get("value") or "")
    raise AssertionError(f"no field {name}")


def snapshot(data):
    """Every value of the settings database, read-only."""
    uri = f"file:{settings_db(data)}?mode=ro"
    with contextlib.closing(sqlite3.connect(uri, uri=True)) as conn:
        return conn.execute(
            "select name, seq, str_value, int_value, bool_value from param_values "
            "join names on names.id = name_id order by name, seq").fetchall()


def settled(s, before_cfg):
    """Asserts that no restart was asked for: the server noted no request
    before the answers the test has read, the record is unchanged, and the
    server still serves the same generation."""
    assert s.vorn.restart_requests() == 0
    assert (s.data / "cfg.gob").read_text() == before_cfg
    assert s.vorn.proc.poll() is None
    assert not any("Shutting down" in line for line in s.vorn.lines)


@pytest.mark.parametrize("typed, need", [
    ("/x/does-not-exist", "каталог не существует"),
    ("", ABSOLUTE),
    ("data", ABSOLUTE),
])
def test_a_settings_database_that_would_not_open_is_refused(server, typed, need):
    s = server
    admin = s.admin()
    before = (s.data / "cfg.gob").read_text()
    doc = page_of(admin.post("/ctl", {"action": "save_settingsdb",
                                      "plugin_name": "sqliteSettingsDB",
                                      "DatabaseDir": typed}))
    assert title_of(doc) == "Настройка текущей БД параметров"
    assert alert_of(doc) == f"Поле «{DB_DIR}»: {need}"
    assert shown(doc, "DatabaseDir") == typed
    settled(s, before)
    assert title_of(page_of(admin.post("/ctl", {"action": "settingsdb"}))) == "БД параметров"
    assert list(s.work.iterdir()) == []


def test_a_directory_without_a_database_asks_first(server, tmp_path):
    s = server
    admin = s.admin()
    empty = tmp_path / "empty"
    empty.mkdir()
    before = (s.data / "cfg.gob").read_text()
    doc = page_of(admin.post("/ctl", {"action": "save_settingsdb",
                                      "plugin_name": "sqliteSettingsDB",
                                      "DatabaseDir": str(empty)}))
    assert title_of(doc) == "Новая БД параметров"
    assert "новая, пустая БД параметров" in alert_of(doc)
    form = doc.find(".//input[@name='create_new']/..")
    assert {e.get("name"): e.get("value") for e in form.iter("input")
            if e.get("type") == "hidden"} == {
        "plugin_name": "sqliteSettingsDB", "action": "save_settingsdb",
        "create_new": "true", "DatabaseDir": str(empty)}
    assert "confirm('Сервер будет перезапущен')" in \
        form.find(".//input[@type='submit']").get("onclick")
    settled(s, before)
    assert list(empty.iterdir()) == []


def test_first_run_refuses_a_missing_directory(first_run):
    v, console = first_run
    console.signed_in("qelvo", "secret")
    doc = page_of(console.post("/ctl", {"action": "save_settingsdb",
                                        "plugin_name": "sqliteSettingsDB",
                                        "DatabaseDir": "/x/does-not-exist"}))
    assert title_of(doc) == "Настройка новой БД параметров"
    assert alert_of(doc) == f"Поле «{DB_DIR}»: каталог не существует"
    assert shown(doc, "DatabaseDir") == "/x/does-not-exist"
    assert v.restart_requests() == 0
    assert v.proc.poll() is None
    assert not any("Shutting down" in line for line in v.lines)


def provider(name, directory, domain="new.test"):
    return {"action": "add_usedb_provider_settings", "idx": "0", "plugin_name": JSON,
            "name": name, "mail_domain": domain, "Dir": directory,
            "MasterUsersGroup": "M"}


def storage(domain, root="/srv/mail", relay=""):
    return {"action": "add_mail_storage_settings", "idx": "0", "plugin_name": MAILDIR,
            "mail_domain": domain, "MailDirRoot": root, "dfArchive": "A",
            "dfDrafts": "D", "dfJunk": "J", "dfSent": "S", "dfTrash": "T",
            "smart_host": relay, "DefaultUserQuota": "1", "TrashAdditionalQuota": "2",
            "QuotaNotifyThreshold": "90"}


def dkim(bits="2048", selector="mail"):
    return {"action": "save_dkim_key", "mail_domain": DOMAIN, "selector": selector,
            "bits": bits}


def json_user(email, alternates=""):
    return {"action": "userdb_ctl", "sub_action": "save_new_user", "PluginName": JSON,
            "SourceID": SOURCE_ID, "displayName": "Иван", "email": email,
            "alternateEmails": alternates, "quota": "-1", "password": "pw",
            "passVerify": "pw"}


NEW_PROVIDER = "Добавление провайдера БД пользователей"
NEW_STORAGE = "Добавление хранилища почты"
NEW_KEY = "Создать ключ DKIM"
NEW_USER = "Создание нового пользователя"
FOREIGN = "нужен адрес в домене local.test"
# What is posted, the form that comes back, its message, and the fields
# whose typed values it must show.
MISTAKES = [
    ({"action": "save_smtp_queue", "plugin_name": QUEUE, "SMTPQueueDir": "queue"},
     "Параметры новой очереди SMTP", f"Поле «{QUEUE_DIR}»: {ABSOLUTE}", ["SMTPQueueDir"]),
    ({"action": "save_smtp_queue", "plugin_name": QUEUE, "SMTPQueueDir": ""},
     "Параметры новой очереди SMTP", f"Поле «{QUEUE_DIR}»: {ABSOLUTE}", ["SMTPQueueDir"]),
    (provider("main", ""), NEW_PROVIDER, f"Поле «{JSON_DIR}»: {ABSOLUTE}",
     ["name", "mail_domain", "Dir", "MasterUsersGroup"]),
    (provider("main", "udb"), NEW_PROVIDER, f"Поле «{JSON_DIR}»: {ABSOLUTE}",
     ["name", "mail_domain", "Dir"]),
    (provider("Users", "/srv/udb"), NEW_PROVIDER,
     "Поле «Название провайдера»: провайдер с таким названием уже есть",
     ["name", "mail_domain", "Dir", "MasterUsersGroup"]),
    (storage(DOMAIN), NEW_STORAGE,
     "Поле «Почтовый домен»: домен уже привязан к хранилищу почты",
     ["mail_domain", "MailDirRoot", "dfArchive", "DefaultUserQuota"]),
    (storage("new.test", root=""), NEW_STORAGE, f"Поле «{ROOT}»: {ABSOLUTE}",
     ["mail_domain", "MailDirRoot", "dfTrash"]),
    (storage("new.test", root="mail"), NEW_STORAGE, f"Поле «{ROOT}»: {ABSOLUTE}",
     ["mail_domain", "MailDirRoot"]),
    (storage("new.test", relay="это не хост"), NEW_STORAGE,
     f"Поле «{RELAY}»: нужен адрес вида host:port или user:pass@host:port "
     "(порт от 1 до 65535)", ["mail_domain", "smart_host"]),
    (storage("new.test", relay="relay.test:70000"), NEW_STORAGE,
     f"Поле «{RELAY}»: нужен адрес вида host:port или user:pass@host:port "
     "(порт от 1 до 65535)", ["smart_host"]),
    (dkim(bits="abc"), NEW_KEY, f"Поле «{BITS}»: нужно целое число от 1024 до 4096",
     ["bits", "selector"]),
    (dkim(bits=""), NEW_KEY, f"Поле «{BITS}»: нужно целое число от 1024 до 4096",
     ["bits"]),
    (dkim(bits="8192"), NEW_KEY, f"Поле «{BITS}»: нужно целое число от 1024 до 4096",
     ["bits"]),
    (dkim(selector=""), NEW_KEY, "Поле «Селектор»: значение не может быть пустым",
     ["bits", "selector"]),
    (json_user("ivan"), NEW_USER, f"Поле «Адрес e-mail»: {FOREIGN}",
     ["displayName", "email"]),
    (json_user("petr@other.test"), NEW_USER, f"Поле «Адрес e-mail»: {FOREIGN}",
     ["email"]),
    (json_user("petr@local.test", "p@local.test\npetr@other.test"), NEW_USER,
     f"Поле «Список дополнительных адресов e-mail»: {FOREIGN}",
     ["email", "alternateEmails"]),
]


def refused_one_by_one(s, mistakes):
    """Posts each mistake as the administrator: its form comes back with its
    message and the typed values, nothing is stored and no restart is
    asked for."""
    admin = s.admin()
    before_cfg = (s.data / "cfg.gob").read_text()
    before = snapshot(s.data)
    user_db = (s.data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob").read_text()
    for posted, title, message, kept in mistakes:
        doc = page_of(admin.post("/ctl", posted))
        assert (title_of(doc), alert_of(doc)) == (title, message), posted
        for field in kept:
            assert shown(doc, field) == posted[field], (posted, field)
        assert snapshot(s.data) == before, posted
    assert (s.data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob").read_text() == user_db
    settled(s, before_cfg)


def test_typing_mistakes_are_refused_on_their_forms(server):
    refused_one_by_one(server, MISTAKES)
    assert list(server.work.iterdir()) == []


def test_a_taken_name_is_refused_on_the_provider_form(server, tmp_path):
    s = server
    admin = s.admin()
    page_of(admin.post("/ctl", provider("main", str(tmp_path / "main"))))
    [_, main_id] = stored(s.data, "UserDBProviders")
    before = snapshot(s.data)
    doc = page_of(admin.post("/ctl", {
        "action": "update_userdb_provider_settings", "idx": "2", "id": main_id,
        "plugin_name": JSON, "name": "Users", "mail_domain": "new.test",
        "Dir": str(tmp_path / "moved"), "MasterUsersGroup": ""}))
    assert title_of(doc) == "Параметры провайдера БД пользователей домена new.test"
    assert alert_of(doc) == "Поле «Название провайдера»: провайдер с таким названием уже есть"
    assert (shown(doc, "name"), shown(doc, "Dir")) == ("Users", str(tmp_path / "moved"))
    assert snapshot(s.data) == before


@pytest.mark.parametrize("key, use", [
    (f"plugins|1|{JSON}|{SOURCE_ID}|Dir", "user"),
    (f"plugins|2|{MAILDIR}|{DOMAIN}|MailDirRoot", "mailbox"),
])
@pytest.mark.parametrize("value", ["", "rel"])
def test_a_stored_relative_directory_is_refused_at_use(server, key, use, value):
    """A value stored before the forms refused it is not used: the journal
    names the setting, and nothing lands in the working directory."""
    s = server
    set_setting(s.data, key, value)
    if use == "user":
        r = s.admin().post("/ctl", json_user("new@local.test"))
        assert title_of(page_of(r)) == "Провайдер БД пользователей не работает"
    else:
        # A sign-in over IMAP opens the user's INBOX below the root. The
        # console answers first; the mail listeners may still be starting.
        port = stored(s.data, "IMAPListenPort")[0]
        assert accepts(port, vorn=s.vorn)
        with contextlib.suppress(imaplib.IMAP4.error, OSError):
            with imaplib.IMAP4("127.0.0.1", port) as imap:
                imap.login(f"u@{DOMAIN}", "upw")
                imap.select("INBOX")
    line = s.vorn.wait_line(f"setting {key} holds no absolute directory")
    assert "[System error]" in line
    assert list(s.work.iterdir()) == []


@pytest.fixture
def walled_server(configured, home, run_vorn, tmp_path):
    """The console server of `server`, beside paths it cannot keep data in:
    the regular file `file` and, in a mount namespace of the server's own,
    the read-only file system `ro`, the read-only `rodb`, holding a copy of
    the settings database in rollback-journal mode, as a copied-in file may
    be, and the writable `rofile`, holding such a copy that is read-only
    itself, as a file of another owner is (root, whom modes do not stop,
    cannot write either)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "file").write_text("x")
    ro, rodb, rofile = tmp_path / "ro", tmp_path / "rodb", tmp_path / "rofile"
    mount = f"mount -t tmpfs -o ro none {shlex.quote(str(ro))}"
    ro.mkdir()
    for d, bound in ((rodb, rodb), (rofile, rofile / settings_db(configured).name)):
        d.mkdir()
        copy = d / settings_db(configured).name
        with contextlib.closing(sqlite3.connect(settings_db(configured))) as conn:
            conn.execute(f"vacuum into '{copy}'")
        with contextlib.closing(sqlite3.connect(copy)) as conn:
            assert conn.execute("pragma journal_mode=delete").fetchone() == ("delete",)
        mount += (f" && mount --bind {shlex.quote(str(bound))} {shlex.quote(str(bound))}"
                  f" && mount -o remount,bind,ro {shlex.quote(str(bound))}")
    wrapper = tmp_path / "vorn-beside-a-read-only-dir"
    wrapper.write_text("#!/bin/sh\nexec unshare -m sh -c "
                       + shlex.quote(f"{mount} && exec {shlex.quote(VORN_BIN)}") + "\n")
    wrapper.chmod(0o755)
    bind_maildir(configured, [DOMAIN])
    s = start_console_server(configured, home,
                             lambda h: run_vorn(h, cwd=str(work), binary=str(wrapper)))
    s.work = work
    return s


# Below the test's directory: a path and what the form says of it.
UNUSABLE_DIRS = [
    ("file", "это не каталог"),
    ("file/queue", "часть пути — не каталог"),
    ("ro", "сервер не может писать в этот каталог"),
    ("ro/queue", "сервер не может создать этот каталог"),
]
# The settings database's directory must exist already; one that holds a
# database that opens must still be one the server can write, and so must
# that database.
UNUSABLE_DATABASE_DIRS = UNUSABLE_DIRS[:3] + [
    ("ro/db", "каталог не существует"),
    ("rodb", "сервер не может писать в этот каталог"),
    ("rofile", "сервер не может писать в файл БД параметров в этом каталоге"),
]


def settings_database(d, **more):
    return {"action": "save_settingsdb", "plugin_name": "sqliteSettingsDB", "DatabaseDir": d,
            **more}


# Each directory field of a form whose plugin keeps data there: what is
# posted for a directory, the form that comes back, its field's label, the
# fields whose typed values it must show, and the paths it refuses.
DIRECTORY_FORMS = [
    (lambda d: {"action": "save_smtp_queue", "plugin_name": QUEUE, "SMTPQueueDir": d},
     "Параметры новой очереди SMTP", QUEUE_DIR, ["SMTPQueueDir"], UNUSABLE_DIRS),
    # Checked again once the restart is confirmed.
    (lambda d: {"action": "save_smtp_queue", "plugin_name": QUEUE, "SMTPQueueDir": d,
                "confirmed": "true"},
     "Параметры новой очереди SMTP", QUEUE_DIR, ["SMTPQueueDir"], UNUSABLE_DIRS),
    (lambda d: storage("new.test", root=d), NEW_STORAGE, ROOT,
     ["mail_domain", "MailDirRoot", "dfArchive", "DefaultUserQuota"], UNUSABLE_DIRS),
    (lambda d: provider("main", d), NEW_PROVIDER, JSON_DIR,
     ["name", "mail_domain", "Dir", "MasterUsersGroup"], UNUSABLE_DIRS),
    (settings_database, "Настройка текущей БД параметров", DB_DIR, ["DatabaseDir"],
     UNUSABLE_DATABASE_DIRS),
    (lambda d: settings_database(d, confirmed="true"), "Настройка текущей БД параметров",
     DB_DIR, ["DatabaseDir"], UNUSABLE_DATABASE_DIRS),
]


def test_a_directory_the_server_cannot_use_is_refused_on_its_form(walled_server, tmp_path):
    s = walled_server
    admin = s.admin()
    before_cfg = (s.data / "cfg.gob").read_text()
    before = snapshot(s.data)
    for form, title, label, kept, paths in DIRECTORY_FORMS:
        for path, need in paths:
            posted = form(str(tmp_path / path))
            doc = page_of(admin.post("/ctl", posted))
            assert (title_of(doc), alert_of(doc)) == (title, f"Поле «{label}»: {need}"), posted
            for field in kept:
                assert shown(doc, field) == posted[field], (posted, field)
            assert snapshot(s.data) == before, posted
    settled(s, before_cfg)
    assert title_of(page_of(admin.get("/ctl"))) == "Информационная панель"
    assert (tmp_path / "file").read_text() == "x"
    assert list(s.work.iterdir()) == []


def test_a_stored_directory_the_server_cannot_use_is_named_and_said(
        configured, home, run_vorn, tmp_path):
    """Directories that became files behind the server's back: the queue's
    is named in the journal at start, the others at their first use, and
    the pages of each say that it does not work, and which field to mend,
    where the error page stood."""
    queue_key = f"plugins|3|{QUEUE}|SMTPQueueDir"
    root_key = f"plugins|2|{MAILDIR}|{DOMAIN}|MailDirRoot"
    udb_key = f"plugins|1|{JSON}|{SOURCE_ID}|Dir"
    bind_maildir(configured, [DOMAIN])
    set_setting(configured, "SmtpQueue", QUEUE)
    for key, name in ((queue_key, "queue"), (root_key, "mail")):
        set_setting(configured, key, str(tmp_path / name))
        (tmp_path / name).write_text("x")
    s = start_console_server(configured, home, run_vorn)
    s.vorn.wait_line(f"setting {queue_key} holds a directory the server cannot use "
                     f"(\"{tmp_path / 'queue'}\": not a directory)")
    # The user database's directory, made a file once the server runs.
    udb = configured / "udb"
    for f in udb.iterdir():
        f.unlink()
    udb.rmdir()
    udb.write_text("x")

    admin = s.admin()
    not_dir = "это не каталог"
    doc = page_of(admin.get("/ctl"))
    assert title_of(doc) == "Информационная панель"
    assert f"Очередь не работает. Поле «{QUEUE_DIR}»: {not_dir}" in \
        [e.text for e in doc.iter("div") if e.get("class") == "alert alert-danger"]
    pages = [({"action": "smtp_queue_ctl", "PluginName": QUEUE, "sub_action": sub, "page": "1"},
              "Очередь SMTP не работает", QUEUE_DIR)
             for sub in ("main", "status_control", "queue_messages")]
    pages += [({"action": "mailstor_ctl", "PluginName": MAILDIR, "MailDomain": DOMAIN,
                "sub_action": sub, "page": "1"},
               f"Хранилище почты домена {DOMAIN} не работает", ROOT)
              for sub in ("main", "mailboxes")]
    pages += [({"action": "userdb_ctl", "PluginName": JSON, "SourceID": SOURCE_ID,
                "sub_action": sub}, "Провайдер БД пользователей не работает", JSON_DIR)
              for sub in ("main", "user_list")]
    for posted, title, label in pages:
        doc = page_of(admin.post("/ctl", posted))
        assert (title_of(doc), alert_of(doc)) == (title, f"Поле «{label}»: {not_dir}"), posted
    for key in (root_key, udb_key):
        assert "[System error]" in s.vorn.wait_line(
            f"setting {key} holds a directory the server cannot use")


def test_the_queue_form_is_checked_before_the_restart_is_asked(server, browser, tmp_path):
    """The restart form of the queue is checked, by the browser and then by
    the server, before anything asks to confirm the restart."""
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By
    s = server
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@name='action' and @value='smtp_queue']]"
                  "//input[@type='submit']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Новая очередь']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Далее']"))
    field = browser.find_element(By.NAME, "SMTPQueueDir")
    submit = browser.find_element(By.XPATH, "//input[@value='Сохранить параметры']")
    for typed in ("queue", ""):
        field.clear()
        field.send_keys(typed)
        submit.click()
        with pytest.raises(NoAlertPresentException):
            browser.switch_to.alert.text
        assert not browser.execute_script("return arguments[0].checkValidity();", field)
    # What only the server can refuse comes back on the form, unasked.
    (tmp_path / "file").write_text("x")
    field.clear()
    field.send_keys(str(tmp_path / "file"))
    click_and_load(browser, submit)
    with pytest.raises(NoAlertPresentException):
        browser.switch_to.alert.text
    assert browser.find_element(By.CSS_SELECTOR, "div.alert-danger").text == \
        f"Поле «{QUEUE_DIR}»: это не каталог"
    assert browser.find_element(By.NAME, "SMTPQueueDir").get_attribute("value") == \
        str(tmp_path / "file")
    assert stored(s.data, "SmtpQueue") in ([], [""])
    assert s.vorn.restart_requests() == 0


def json_page(sub_action, **fields):
    return {"action": "userdb_ctl", "sub_action": sub_action, "PluginName": JSON,
            "SourceID": SOURCE_ID, **fields}


def json_redirect(email="desk@local.test", destinations="u@local.test"):
    return json_page("save_new_redirect", name="Desk", email=email,
                     destinationEmails=destinations)


def json_group(email="staff@local.test", alternates=""):
    return json_page("save_new_group", groupName="Staff", email=email,
                     alternateEmails=alternates)


NEW_REDIRECT = "Создание нового перенаправления"
NEW_GROUP = "Создание новой группы"
FOREIGN_ALTERNATE = f"Поле «Список дополнительных адресов e-mail»: {FOREIGN}"
NOT_AN_ADDRESS = "нужен адрес e-mail вида имя@домен, без пробелов"
FOLDER = "нужно имя папки без «/» и «\\», без пустых частей между точками"
# Values that were stored as typed, or squeezed into another value, with no
# message: what is posted, the form that comes back, its message, and the
# fields whose typed values it must show.
LAST_MISTAKES = [
    (json_redirect(email="desk@other.test"), NEW_REDIRECT,
     f"Поле «Адрес e-mail»: {FOREIGN}", ["name", "email", "destinationEmails"]),
    (json_redirect(email="desk"), NEW_REDIRECT, f"Поле «Адрес e-mail»: {FOREIGN}",
     ["email"]),
    (json_redirect(destinations="u@local.test\nне адрес"), NEW_REDIRECT,
     f"Поле «Список e-mail назначения»: {NOT_AN_ADDRESS}", ["email", "destinationEmails"]),
    (json_redirect(destinations="a@remote.test b@remote.test"), NEW_REDIRECT,
     f"Поле «Список e-mail назначения»: {NOT_AN_ADDRESS}", ["destinationEmails"]),
    (json_group(email="staff@other.test"), NEW_GROUP, f"Поле «Адрес e-mail»: {FOREIGN}",
     ["groupName", "email", "alternateEmails"]),
    (json_group(email="staff"), NEW_GROUP, f"Поле «Адрес e-mail»: {FOREIGN}", ["email"]),
    (json_group(alternates="не адрес"), NEW_GROUP, FOREIGN_ALTERNATE,
     ["email", "alternateEmails"]),
    (json_group(alternates="s2@local.test\ns 3@local.test"), NEW_GROUP,
     f"Поле «Список дополнительных адресов e-mail»: {NOT_AN_ADDRESS}", ["alternateEmails"]),
    (json_user("zq bob3@local.test"), NEW_USER, f"Поле «Адрес e-mail»: {NOT_AN_ADDRESS}",
     ["displayName", "email"]),
    (storage("new@test"), NEW_STORAGE,
     "Поле «Почтовый домен»: нужно имя домена без «@»",
     ["mail_domain", "MailDirRoot", "dfArchive", "DefaultUserQuota"]),
    ({**storage("new.test"), "dfArchive": ""}, NEW_STORAGE,
     "Поле «Архивная папка»: значение не может быть пустым", ["mail_domain", "dfArchive"]),
    ({**storage("new.test"), "dfArchive": "a/b"}, NEW_STORAGE,
     f"Поле «Архивная папка»: {FOLDER}", ["mail_domain", "dfArchive", "dfTrash"]),
]


def test_the_last_typing_mistakes_are_refused_on_their_forms(server):
    refused_one_by_one(server, LAST_MISTAKES)
    assert title_of(page_of(server.admin().post("/ctl", {"action": "mail_storages"}))) == \
        "Хранилища почты"


def test_what_those_fields_take_is_still_stored(server):
    s = server
    admin = s.admin()
    for posted, listed in (
            (json_redirect(destinations=" u@local.test \n\nb@remote.test"),
             "Список перенаправлений в базе JSON"),
            (json_group(alternates="staff2@local.test\n Staff3@LOCAL.test "),
             "Список групп в базе JSON"),
            (json_user("bob3@local.test", "robert3@Local.Test"),
             "Список пользователей в базе JSON")):
        assert title_of(page_of(admin.post("/ctl", posted))) == listed, posted
    db = json.loads((s.data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob").read_text())
    assert [(r["Email"], r["Destinations"]) for r in db["Redirects"]] == [
        ("desk@local.test", ["u@local.test", "b@remote.test"])]
    staff = next(g for g in db["Groups"] if g["Name"] == "Staff")
    assert staff["AlternateEmails"] == ["staff2@local.test", "Staff3@LOCAL.test"]
    bob = next(u for u in db["Users"] if u["Email"] == "bob3@local.test")
    assert bob["AlternateEmails"] == ["robert3@Local.Test"]

    doc = page_of(admin.post("/ctl", {**storage("New.test"), "dfArchive": "Архив.2024"}))
    assert title_of(doc) == "Хранилища почты"
    assert stored(s.data, f"plugins|2|{MAILDIR}|new.test|Archive") == ["Архив.2024"]


NAME_CAP = "не длиннее 1000 знаков"
DOMAIN_CAP = "не длиннее 253 знаков"
SETTING_CAP = "не длиннее 64 КиБ"
LIST_CAP = "не длиннее 1 МиБ"
LONG_NAME = "я" * 1001  # 1,001 characters in 2,002 bytes
LONG_DOMAIN = "d" * 250 + ".test"
LONG_SETTING = "/" + "s" * (64 << 10)
LONG_LIST = "a@local.test\n" * ((1 << 20) // 13 + 1)


def migration(**fields):
    return {"action": "migration_save", "mail_domain": DOMAIN, "add": "true",
            "virtual_domain": "v.test", "other_servers": "old.test:25",
            "local_emails": "", **fields}


HYPHEN = "части имени домена не могут начинаться или кончаться «-»"
NO_ASCII = "имя домена нельзя записать в форме ASCII (xn--…)"
# Mail domains that were stored as typed though no mail could name them:
# what is posted, the form that comes back, its message, and the fields
# whose typed values it must show.
DOMAIN_MISTAKES = [
    (storage("-zqh.test"), NEW_STORAGE, f"Поле «Почтовый домен»: {HYPHEN}",
     ["mail_domain", "MailDirRoot", "dfArchive"]),
    (storage("zqh-.почта.рф"), NEW_STORAGE, f"Поле «Почтовый домен»: {HYPHEN}",
     ["mail_domain"]),
    (storage("zqdot.test.."), NEW_STORAGE,
     "Поле «Почтовый домен»: нужно имя домена без пустых частей между точками",
     ["mail_domain", "MailDirRoot"]),
    (storage("xn--zz.test"), NEW_STORAGE, f"Поле «Почтовый домен»: {NO_ASCII}",
     ["mail_domain"]),
    (provider("main", "/srv/udb", "-zqh.test"), NEW_PROVIDER,
     f"Поле «Почтовый домен»: {HYPHEN}", ["name", "mail_domain", "Dir"]),
    (provider("main", "/srv/udb", "u@zqh.test"), NEW_PROVIDER,
     "Поле «Почтовый домен»: нужно имя домена без «@»", ["name", "mail_domain"]),
    (migration(virtual_domain="v-.test"), "Параметры миграции",
     f"Поле «Виртуальный домен»: {HYPHEN}", ["virtual_domain", "other_servers"]),
]


def test_mistyped_mail_domains_are_refused_on_their_forms(server):
    refused_one_by_one(server, DOMAIN_MISTAKES)


def test_a_new_mail_domain_is_stored_as_mail_names_it(configured, home, run_vorn, tmp_path):
    """A trailing dot goes, letters are lower-cased and an internationalized
    name takes its ASCII form on every form that binds a new domain, and
    mail to each is then local mail."""
    set_setting(configured, "SmtpQueue", QUEUE)
    set_setting(configured, f"plugins|3|{QUEUE}|SMTPQueueDir", str(tmp_path / "queue"))
    bind_maildir(configured, [DOMAIN])
    s = start_console_server(configured, home, run_vorn, {"MigrationMode": True})
    admin = s.admin()
    for posted, listed in (
            (storage("ZqDot.test."), "Хранилища почты"),
            (storage("Почта.рф"), "Хранилища почты"),
            (provider("idn", str(tmp_path / "idn"), "почта.рф."), "Провайдеры БД пользователей"),
            (migration(virtual_domain="Вирт.рф"), "Домены в режиме миграции")):
        assert title_of(page_of(admin.post("/ctl", posted))) == listed, posted
    assert stored(s.data, "MailStorages") == [DOMAIN, "zqdot.test", "xn--80a1acny.xn--p1ai"]
    idn = stored(s.data, "UserDBProviders")[-1]
    assert stored(s.data, f"UserDBProviders|{idn}|MailDomain") == ["xn--80a1acny.xn--p1ai"]
    assert stored(s.data, f"MigrationMode|{DOMAIN}|VirtualDomain") == ["xn--b1amyi.xn--p1ai"]

    port = stored(s.data, "SMTPListenPort")[0]
    assert accepts(port, vorn=s.vorn)
    with smtplib.SMTP("127.0.0.1", port) as smtp:
        smtp.ehlo("client.test")
        smtp.mail("sender@remote.test")
        for rcpt in ("u@zqdot.test", "u@xn--80a1acny.xn--p1ai"):
            # Local domains without that mailbox, no longer a relay.
            assert smtp.rcpt(rcpt)[0] == 550, rcpt


# A value longer than its field takes: what is posted, the long field, the
# form that comes back, its message, and the fields whose typed values it
# must still show. The long value itself is shown nowhere.
LONG_VALUES = [
    ({**provider("main", "/srv/udb"), "name": LONG_NAME}, "name", NEW_PROVIDER,
     f"Поле «Название провайдера»: {NAME_CAP}", ["mail_domain", "Dir"]),
    (provider("main", "/srv/udb", LONG_DOMAIN), "mail_domain", NEW_PROVIDER,
     f"Поле «Почтовый домен»: {DOMAIN_CAP}", ["name", "Dir"]),
    (provider("main", LONG_SETTING), "Dir", NEW_PROVIDER,
     f"Поле «{JSON_DIR}»: {SETTING_CAP}", ["name", "mail_domain"]),
    (storage(LONG_DOMAIN), "mail_domain", NEW_STORAGE,
     f"Поле «Почтовый домен»: {DOMAIN_CAP}", ["MailDirRoot", "dfArchive"]),
    (storage("new.test", root=LONG_SETTING), "MailDirRoot", NEW_STORAGE,
     f"Поле «{ROOT}»: {SETTING_CAP}", ["mail_domain", "dfArchive"]),
    (storage("new.test", relay=LONG_SETTING), "smart_host", NEW_STORAGE,
     f"Поле «{RELAY}»: {SETTING_CAP}", ["mail_domain", "MailDirRoot"]),
    ({"action": "save_smtp_queue", "plugin_name": QUEUE, "SMTPQueueDir": LONG_SETTING},
     "SMTPQueueDir", "Параметры новой очереди SMTP", f"Поле «{QUEUE_DIR}»: {SETTING_CAP}",
     []),
    ({"action": "save_settingsdb", "plugin_name": "sqliteSettingsDB",
      "DatabaseDir": LONG_SETTING}, "DatabaseDir", "Настройка текущей БД параметров",
     f"Поле «{DB_DIR}»: {SETTING_CAP}", []),
    (migration(virtual_domain=LONG_DOMAIN), "virtual_domain", "Параметры миграции",
     f"Поле «Виртуальный домен»: {DOMAIN_CAP}", ["other_servers"]),
    (migration(local_emails=LONG_LIST), "local_emails", "Параметры миграции",
     f"Поле «Адреса локальных ящиков (по одному на строку)»: {LIST_CAP}",
     ["virtual_domain", "other_servers"]),
    ({**json_user("ivan@local.test"), "displayName": LONG_NAME}, "displayName", NEW_USER,
     f"Поле «Полное имя»: {NAME_CAP}", ["email"]),
    (json_user("i" * 310 + "@local.test"), "email", NEW_USER,
     "Поле «Адрес e-mail»: не длиннее 320 знаков", ["displayName"]),
    ({**json_user("ivan@local.test"), "password": LONG_NAME, "passVerify": LONG_NAME},
     "password", NEW_USER, f"Поле «Пароль»: {NAME_CAP}", ["displayName", "email"]),
    ({**json_group(), "groupName": LONG_NAME}, "groupName", NEW_GROUP,
     f"Поле «Имя группы»: {NAME_CAP}", ["email"]),
    (json_group(alternates=LONG_LIST), "alternateEmails", NEW_GROUP,
     f"Поле «Список дополнительных адресов e-mail»: {LIST_CAP}", ["groupName", "email"]),
    ({**json_redirect(), "name": LONG_NAME}, "name", NEW_REDIRECT,
     f"Поле «Название»: {NAME_CAP}", ["email", "destinationEmails"]),
]


def test_values_longer_than_their_fields_take_are_refused_first(server):
    s = server
    admin = s.admin()
    before_cfg = (s.data / "cfg.gob").read_text()
    before = snapshot(s.data)
    user_db = (s.data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob").read_text()
    for posted, field, title, message, kept in LONG_VALUES:
        r = admin.post("/ctl", posted)
        doc = page_of(r)
        assert (title_of(doc), alert_of(doc)) == (title, message), field
        assert shown(doc, field) == "", field
        assert posted[field] not in r.text, field
        for other in kept:
            assert shown(doc, other) == posted[other], (field, other)
        assert snapshot(s.data) == before, field
    assert (s.data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob").read_text() == user_db
    settled(s, before_cfg)
    assert list(s.work.iterdir()) == []


# A form page posted straight with a value past its bound: the page, the
# field, and the refusal it shows instead of the value.
LONG_ON_FORM_PAGES = [
    ({"action": "edit_userdb_provider", "idx": "0", "provider_type": JSON,
      "name": LONG_NAME}, NEW_PROVIDER, "name", f"Поле «Название провайдера»: {NAME_CAP}"),
    ({"action": "edit_mail_storage", "idx": "0", "storage_type": MAILDIR,
      "mail_domain": LONG_DOMAIN}, NEW_STORAGE, "mail_domain",
     f"Поле «Почтовый домен»: {DOMAIN_CAP}"),
    ({"action": "migration_edit", "mail_domain": DOMAIN, "add": "true",
      "virtual_domain": LONG_DOMAIN}, "Параметры миграции", "virtual_domain",
     f"Поле «Виртуальный домен»: {DOMAIN_CAP}"),
    (json_page("add_user", displayName=LONG_NAME), NEW_USER, "displayName",
     f"Поле «Полное имя»: {NAME_CAP}"),
    (json_page("add_redirect", destinationEmails=LONG_LIST), NEW_REDIRECT,
     "destinationEmails", f"Поле «Список e-mail назначения»: {LIST_CAP}"),
]


def test_a_form_page_shows_no_value_past_its_bound_whoever_posts_it(server):
    admin = server.admin()
    for posted, title, field, message in LONG_ON_FORM_PAGES:
        r = admin.post("/ctl", posted)
        doc = page_of(r)
        assert (title_of(doc), alert_of(doc)) == (title, message), field
        assert shown(doc, field) == "", field
        assert posted[field] not in r.text, field


HOSTS = "Список IP с полным доступом (один на строку)"
WHITELIST = ("Список исключения IP системы защиты авторизации (192.168.0.1 или "
             "192.168.0.0/24)")
# A general setting typed wrong, its message, and the fields whose typed
# values the form must show again.
SETTINGS_MISTAKES = [
    ({"FullallowedHosts": "127.0.0.1\nэто не IP"},
     f"Поле «{HOSTS}»: нужны IP-адреса (IPv4 или IPv6), по одному на строку",
     ["FullallowedHosts", "ServerName"]),
    ({"FailedAuthWhitelist": "192.168.0.0/24\n10.0.0.0/33"},
     f"Поле «{WHITELIST}»: нужны IP-адреса или сети CIDR (192.168.0.0/24), по одному "
     "на строку", ["FailedAuthWhitelist"]),
    ({"SMTPListenPort": "abc", "FullallowedHosts": "::1\n10.0.0.1"},
     "Поле «Порт SMTP»: нужно целое число",
     ["SMTPListenPort", "FullallowedHosts", "ServerName", "WebInboxCn"]),
    ({"WebInboxCn": LONG_SETTING},
     "Поле «Понятный псевдоним для папки INBOX (отображается в WEB-панели)»: "
     f"{SETTING_CAP}", ["ServerName"]),
]


def test_a_refused_general_setting_keeps_the_typed_values(server):
    s = server
    admin = s.admin()
    fields = form_fields(page_of(admin.post("/ctl", {"action": "settings"})))
    fields.update(ServerName="mx.typed.test", WebInboxCn="Набрано")
    before_cfg = (s.data / "cfg.gob").read_text()
    before = snapshot(s.data)
    for typed, message, kept in SETTINGS_MISTAKES:
        posted = {**fields, **typed}
        doc = page_of(admin.post("/ctl", posted))
        assert (title_of(doc), alert_of(doc)) == ("Основные настройки", message), typed
        for field in kept:
            assert shown(doc, field) == posted[field], (typed, field)
        assert snapshot(s.data) == before, typed
    settled(s, before_cfg)
    assert title_of(page_of(admin.post("/ctl", {"action": "settings"}))) == \
        "Основные настройки"
