"""The settings-database pages: the first-run choice in a browser, the
restart into the chosen database, the pages of a configured server, and a
chosen file that the start would stop on or fill anew."""
import contextlib
import json
import os
import socket
import sqlite3
import subprocess
import sys

import pytest

import waits
from conftest import free_port, write_conf
from console_kit import (Console, ConsoleServer, await_port, browser,  # noqa: F401
                         browser_sign_in, click_and_load, conf_port, console_server,
                         html5_strict)
from netns_bridge import Bridge, run_isolated
from settings_kit import set_setting, setting, settings_db


# The server restarts while the browser waits: other workers beside it on a
# small host stretch the restart past the page's wait.
@pytest.mark.alone
def test_first_run_in_the_browser(home, tmp_path, run_vorn, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data, debug="true")
    v = run_isolated(run_vorn, home, tmp_path)
    bridge = Bridge(v.proc.pid)
    bridge.await_port(conf_port(home, "httpPort"), vorn=v)
    base = f"http://127.0.0.1:{bridge.forward(conf_port(home, 'httpPort'))}"

    browser_sign_in(browser, base, "qelvo", "secret")
    browser.get(base + "/ctl")
    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == \
        "Выбор типа БД параметров"
    choice = Select(browser.find_element(By.NAME, "settingsdb_type"))
    assert [(o.text, o.get_attribute("value")) for o in choice.options] == \
        [("SQLite settings database", "sqliteSettingsDB")]
    assert choice.first_selected_option.get_attribute("value") == "sqliteSettingsDB"
    assert browser.find_element(By.XPATH, "//input[@name='new']").get_attribute("value") == "true"
    click_and_load(browser,
                   browser.find_element(By.XPATH, "//input[@type='submit' and @value='Далее']"))

    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == \
        "Настройка новой БД параметров"
    cells = [td.text for td in browser.find_elements(By.CSS_SELECTOR, "form table td")]
    assert cells[:2] == ["Тип БД параметров", "SQLite settings database"]
    assert browser.find_element(By.NAME, "DatabaseDir").get_attribute("value") == str(data)
    # The server checks the choice before anything asks about a restart:
    # the directory holds no database yet, so the page says a new, empty
    # one will be made, and asks before the restart.
    click_and_load(browser,
                   browser.find_element(By.XPATH, "//input[@value='Сохранить параметры']"))
    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == \
        "Новая БД параметров"
    assert "новая, пустая БД параметров" in \
        browser.find_element(By.CSS_SELECTOR, "div.alert-warning").text
    assert not (data / "cfg.gob").exists() or \
        not json.loads((data / "cfg.gob").read_text()).get("SettingsDB")
    browser.find_element(By.XPATH, "//input[@value='Создать БД параметров']").click()
    alert = browser.switch_to.alert
    assert alert.text == "Сервер будет перезапущен"
    alert.accept()
    WebDriverWait(browser, waits.DEADLINE).until(
        lambda b: b.find_elements(By.CSS_SELECTOR, "div.alert-success"))
    assert browser.find_element(By.CSS_SELECTOR, "div.alert-success").text == \
        "БД параметров настроена"

    record = json.loads((data / "cfg.gob").read_text())
    assert record["SettingsDB"] == {"PluginName": "sqliteSettingsDB",
                                    "Params": {"DatabaseDir": str(data)}}
    # The restarted server writes the defaults and starts the mail services
    # on their default ports, inside its own network.
    bridge.await_port(143, vorn=v)
    with sqlite3.connect(settings_db(data)) as conn:
        names = {n for (n,) in conn.execute("select name from names")}
    assert {"ServerName", "IMAPListenPort", "SMTPListenPort"} <= names


def page_of(r):
    assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
    return html5_strict(r.text)


def title_of(doc):
    return doc.find(".//p[@class='text-center font-weight-bold']").text.strip()


def test_pages_of_a_configured_server(console_server):
    s = console_server
    admin = s.admin()
    r = admin.post("/ctl", {"action": "settingsdb"})
    doc = page_of(r)
    assert title_of(doc) == "БД параметров"
    button = doc.find(".//td[@class='col-6']//button")
    assert "Изменить параметры  <sub>(SQLite settings database)</sub>" in r.text
    assert button.find("sub").text == "(SQLite settings database)"
    # The SQLite settings database has no pages of its own.
    assert doc.find(".//input[@value='settingsdb_ctl']") is None
    r = admin.post("/ctl", {"action": "settingsdb_ctl", "sub_action": "main",
                            "PluginName": "sqliteSettingsDB"})
    assert page_of(r).find(".//div[@role='alert']").text.strip() == "ошибка сервера"

    # The current database's form, with the error shown as text.
    r = admin.post("/ctl", {"action": "edit_settingsdb", "err_msg": "<b>x</b>"})
    doc = page_of(r)
    assert title_of(doc) == "Настройка текущей БД параметров"
    assert doc.find(".//div[@class='alert alert-danger']").text.strip() == "<b>x</b>"
    assert doc.find(".//input[@name='DatabaseDir']").get("value") == str(s.data)
    assert "Сменить тип БД параметров" not in r.text
    style = doc.find(".//head/style").text
    assert "\tpadding-left: 1ch !important;\n" in style
    assert "\tmin-width: 40ch;\n" in style

    for data in [{"action": "edit_settingsdb", "new": "true"},
                 {"action": "edit_settingsdb", "new": "true", "settingsdb_type": "nope"},
                 {"action": "save_settingsdb", "DatabaseDir": "/x"},
                 {"action": "save_settingsdb", "plugin_name": "nope"}]:
        doc = page_of(admin.post("/ctl", data))
        assert doc.find(".//div[@role='alert']").text.strip() == "ошибка сервера", data


def form_fields(doc):
    """What the browser would post for the settings form of `doc`."""
    form = doc.find(".//form[@method='post']/input[@value='update_settings']/..")
    fields = {}
    for e in form.iter("input"):
        if e.get("name") and e.get("type") in ("hidden", "text", "number"):
            fields[e.get("name")] = e.get("value") or ""
    for e in form.iter("textarea"):
        fields[e.get("name")] = e.text or ""
    for e in form.iter("select"):
        chosen = [o for o in e.iter("option") if o.get("selected") is not None]
        fields[e.get("name")] = (chosen or list(e.iter("option")))[0].get("value")
    return fields


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def test_unwritable_record_keeps_the_old_choice(console_server):
    s = console_server
    admin = s.admin()
    # Taken up only by a restart.
    moved = free_port()
    set_setting(s.data, "IMAPListenPort", moved)
    before = (s.data / "cfg.gob").read_text()
    # Another directory that holds a settings database, so that only the
    # record's write fails.
    elsewhere = s.data.parent / "elsewhere"
    elsewhere.mkdir()
    copied_settings(s.data, settings_db(elsewhere))
    (s.data / "cfg.gob").unlink()
    (s.data / "cfg.gob").mkdir()
    try:
        r = admin.post("/ctl", {"action": "save_settingsdb", "plugin_name": "sqliteSettingsDB",
                                "DatabaseDir": str(elsewhere), "confirmed": "true"})
        assert page_of(r).find(".//div[@role='alert']").text.strip() == "ошибка сервера"
        s.vorn.wait_line("is a directory")
    finally:
        (s.data / "cfg.gob").rmdir()
    (s.data / "cfg.gob").write_text(before)
    assert s.vorn.restart_requests() == 0
    assert not port_open(moved)
    # A later save of the general settings rewrites the record with the old
    # choice, not the failed one.
    fields = form_fields(page_of(admin.post("/ctl", {"action": "settings"})))
    fields["IMAPListenPort"] = str(moved)
    r = admin.post("/ctl", fields)
    assert title_of(page_of(r)) == "Основные настройки"
    record = json.loads((s.data / "cfg.gob").read_text())
    assert record["SettingsDB"]["Params"] == {"DatabaseDir": str(s.data)}
    await_port(moved, vorn=s.vorn)


def copied_settings(data, path):
    """A copy of the settings database of `data` at `path`, as a file
    copied in would be."""
    with contextlib.closing(sqlite3.connect(settings_db(data))) as conn:
        conn.execute("vacuum into ?", (str(path),))


def damaged(data, path):
    """A copy whose first page, the header and the list of tables, is
    whole, so that it opens, and whose other pages are overwritten: the
    server's first read of a setting fails."""
    copied_settings(data, path)
    with contextlib.closing(sqlite3.connect(path)) as conn:
        size = conn.execute("pragma page_size").fetchone()[0]
    with open(path, "r+b") as f:
        rest = len(f.read()) - size
        f.seek(size)
        f.write(b"\xa5" * rest)


def another_program(*tables):
    """A database of another program holding `tables` (table definitions),
    each with a row."""
    def make(_data, path):
        with contextlib.closing(sqlite3.connect(path)) as conn, conn:
            for table in tables:
                conn.execute(f"create table {table}")
                conn.execute(f"insert into {table.split(' ')[0]} default values")
    return make


def no_tables(_data, path):
    with contextlib.closing(sqlite3.connect(path)) as conn:
        conn.execute("pragma user_version = 3")


def changed_copy(script):
    """A copy of the server's settings database changed by `script`, as
    another program, or a hand at the sqlite3 shell, would change it."""
    def make(data, path):
        copied_settings(data, path)
        with contextlib.closing(sqlite3.connect(path)) as conn:
            conn.executescript(script)
    return make


def link_to(target):
    """A link in place of the file, leading to `target` (relative to the
    chosen directory)."""
    def make(_data, path):
        path.symlink_to(target)
    return make


DAMAGED = "файл БД параметров в этом каталоге повреждён или это не БД SQLite"
FOREIGN = "файл БД параметров в этом каталоге — БД другой программы, а не сервера"
UNREADABLE = ("в файле БД параметров в этом каталоге есть данные, которые сервер "
              "не может прочесть")
LINK_NOWHERE = ("файл БД параметров в этом каталоге — ссылка туда, где сервер не может "
                "вести БД параметров")
LINK_LOOP = "файл БД параметров в этом каталоге — ссылка, которая ведёт по кругу"
IN_USE = ("файл БД параметров в этом каталоге сейчас занят другой программой: он "
          "заблокирован или в него идёт запись. Повторите позже")


def alert_texts(doc, kind):
    return ["".join(e.itertext()).strip() for e in doc.iter("div")
            if e.get("class") == f"alert alert-{kind}"]


def started_again(s, run_vorn):
    """Stops the server of `s` and starts it again on the same record: it
    comes up on the database it had, mail listeners included."""
    assert s.vorn.stop() == 0
    again = ConsoleServer(run_vorn(s.home), s.home, s.data)
    await_port(setting(s.data, "IMAPListenPort"), vorn=again.vorn)
    r = again.admin().post("/ctl", {"action": "edit_settingsdb"})
    assert page_of(r).find(".//input[@name='DatabaseDir']").get("value") == str(s.data)
    return again


def snapshot(directory):
    """What is in `directory`: each file with its bytes, each link with
    where it leads."""
    return {p.name: ("link", os.readlink(p)) if p.is_symlink() else
            ("dir",) if p.is_dir() else p.read_bytes()
            for p in directory.iterdir()}


@contextlib.contextmanager
def chosen_file(s, run_vorn, tmp_path, make):
    """Posts to the form of `s` go through the returned function to a
    directory whose settings database `make` wrote. Afterwards the
    directory and the system record are as they were, no restart was asked
    for, and the server still starts."""
    admin = s.admin()
    before = (s.data / "cfg.gob").read_text()
    chosen = tmp_path / "chosen"
    chosen.mkdir()
    make(s.data, settings_db(chosen))
    content = snapshot(chosen)

    def post(**more):
        return page_of(admin.post("/ctl", {"action": "save_settingsdb",
                                           "plugin_name": "sqliteSettingsDB",
                                           "DatabaseDir": str(chosen), **more}))
    yield chosen, post
    assert snapshot(chosen) == content
    assert (s.data / "cfg.gob").read_text() == before
    assert s.vorn.restart_requests() == 0
    started_again(s, run_vorn)


@pytest.mark.parametrize("make, need", [
    (damaged, DAMAGED),
    (another_program("contacts (id integer primary key, phone text)"), FOREIGN),
    # Names the server's own tables have, with other columns.
    (another_program("system (hostname text)", "names (id integer primary key, first text)"),
     FOREIGN),
    (another_program("system (id integer primary key, vacuum_time text, owner text)",
                     "jobs (name text)"), FOREIGN),
    # Whole pages, but the index of the keys lacks ServerName: the start
    # would find it unset and come back with the first-run settings.
    (changed_copy("drop index idx_names_name;"
                  "create unique index idx_names_name on names(name) "
                  "where name <> 'ServerName';"
                  "pragma writable_schema = 1;"
                  "update sqlite_master set sql = "
                  "'CREATE UNIQUE INDEX idx_names_name on names(name)' "
                  "where name = 'idx_names_name'"), DAMAGED),
    (changed_copy("update system set vacuum_time = 'soon'"), UNREADABLE),
    (changed_copy("drop index idx_names_name;"
                  "insert into names (name) values ('ServerName')"), UNREADABLE),
    (link_to("gone/settingsdb.sqlite3"), LINK_NOWHERE),
    (link_to("settingsdb.sqlite3"), LINK_LOOP),
], ids=["damaged", "another program's", "another program's, same table names",
        "another program's, with a system table", "an index that lost a key",
        "a text compaction time", "a key twice, its unique index gone",
        "a link into a missing folder", "a link to itself"])
def test_a_database_the_start_would_fail_on_is_refused(console_server, run_vorn, tmp_path,
                                                       make, need):
    """What the server's start would stop on, or read wrongly, is refused
    on the form, naming the field and keeping the typed directory, however
    the post is confirmed: nothing is stored, nothing in the directory is
    touched, no restart follows, and the server still starts."""
    with chosen_file(console_server, run_vorn, tmp_path, make) as (chosen, post):
        for more in ({}, {"confirmed": "true"}, {"create_new": "true"}):
            doc = post(**more)
            assert title_of(doc) == "Настройка текущей БД параметров", more
            assert alert_texts(doc, "danger") == [
                f"Поле «Путь до каталога с БД параметров»: {need}"]
            assert doc.find(".//input[@name='DatabaseDir']").get("value") == str(chosen)


@contextlib.contextmanager
def held(path, hold):
    """Another program's connection to the database at `path` that holds
    it: in a write transaction, or under a lock that keeps readers out.
    (Nothing else of this process may open the file meanwhile: closing it
    would drop the connection's locks.)"""
    conn = sqlite3.connect(path, isolation_level=None)
    try:
        if hold == "lock":
            conn.execute("pragma locking_mode = exclusive")
            conn.execute("begin exclusive")
            conn.execute("select count(*) from names").fetchone()
        else:
            conn.execute("begin immediate")
            conn.execute("insert into names (name) values ('held')")
        yield
    finally:
        conn.close()


@pytest.mark.parametrize("mode", ["delete", "wal"])
@pytest.mark.parametrize("hold", ["write", "lock"])
def test_a_database_in_use_is_refused_at_once(console_server, run_vorn, tmp_path, mode, hold):
    """A database that another program writes, or keeps locked, is refused
    at once as in use, naming the field and keeping the typed directory,
    however the post is confirmed; nothing is stored and the file stays as
    it was. Once the program lets go, the same post is offered for saving,
    and the server still starts on its own database."""
    s = console_server
    admin = s.admin()
    before = (s.data / "cfg.gob").read_text()
    chosen = tmp_path / "chosen"
    chosen.mkdir()
    path = settings_db(chosen)
    copied_settings(s.data, path)
    with contextlib.closing(sqlite3.connect(path)) as conn:
        conn.execute(f"pragma journal_mode = {mode}")
    content = path.read_bytes()

    def post(**more):
        return page_of(admin.post("/ctl", {"action": "save_settingsdb",
                                           "plugin_name": "sqliteSettingsDB",
                                           "DatabaseDir": str(chosen), **more}))
    with held(path, hold):
        for more in ({}, {"confirmed": "true"}):
            doc = post(**more)
            assert title_of(doc) == "Настройка текущей БД параметров", more
            assert alert_texts(doc, "danger") == [
                f"Поле «Путь до каталога с БД параметров»: {IN_USE}"]
            assert doc.find(".//input[@name='DatabaseDir']").get("value") == str(chosen)
    assert path.read_bytes() == content
    assert title_of(post()) == "Сохранение параметров БД параметров"
    assert (s.data / "cfg.gob").read_text() == before
    assert s.vorn.restart_requests() == 0
    started_again(s, run_vorn)


# Run as another program that is killed in the middle of its work: its
# change stays in the database's -wal file, indexed by its -shm file.
KILLED_WRITER = """
import os, sqlite3, sys
conn = sqlite3.connect(sys.argv[1], isolation_level=None)
conn.execute("pragma journal_mode = wal")
conn.execute("update param_values set int_value = ? where name_id = "
             "(select id from names where name = 'IMAPListenPort')", (int(sys.argv[2]),))
os._exit(0)
"""


def test_the_check_leaves_a_write_ahead_log_in_place(console_server, tmp_path):
    """A database whose writer was killed holds its last change in the -wal
    file only: checking it on the form changes nothing in the directory, and
    the server restarted into it reads the change."""
    s = console_server
    admin = s.admin()
    chosen = tmp_path / "chosen"
    chosen.mkdir()
    path = settings_db(chosen)
    copied_settings(s.data, path)
    port = free_port()
    subprocess.run([sys.executable, "-c", KILLED_WRITER, str(path), str(port)], check=True)
    content = snapshot(chosen)
    assert {"settingsdb.sqlite3-wal", "settingsdb.sqlite3-shm"} <= set(content)

    fields = {"action": "save_settingsdb", "plugin_name": "sqliteSettingsDB",
              "DatabaseDir": str(chosen)}
    assert title_of(page_of(admin.post("/ctl", fields))) == \
        "Сохранение параметров БД параметров"
    after = snapshot(chosen)
    # The shared index is the readers' memory: each notes itself in it.
    assert after.keys() == content.keys()
    assert {n: b for n, b in after.items() if not n.endswith("-shm")} == \
        {n: b for n, b in content.items() if not n.endswith("-shm")}
    assert s.vorn.restart_requests() == 0

    r = admin.post("/ctl", {**fields, "confirmed": "true"})
    assert page_of(r).find(".//div[@role='alert']").text.strip() == "БД параметров настроена"
    await_port(port, vorn=s.vorn)


def link_into_empty_folder(_data, path):
    (path.parent / "real").mkdir()
    path.symlink_to("real/settingsdb.sqlite3")


@pytest.mark.parametrize("make", [lambda _data, path: path.write_bytes(b""), no_tables,
                                  link_into_empty_folder],
                         ids=["no bytes", "no tables", "a link to a file the start can make"])
def test_a_database_with_no_tables_is_a_new_one(console_server, run_vorn, tmp_path, make):
    """A file with no tables, or a link to a missing file in a folder the
    server can write, is what the start fills with the first-run settings:
    the form warns of a new, empty database, as for a directory with no
    file, and a confirmation of an existing database's save does
    not stand for making it. Nothing is stored until then."""
    with chosen_file(console_server, run_vorn, tmp_path, make) as (_chosen, post):
        for more in ({}, {"confirmed": "true"}):
            doc = post(**more)
            assert title_of(doc) == "Новая БД параметров", more
            [warning] = alert_texts(doc, "warning")
            assert "там будет создана новая, пустая БД параметров" in warning
            assert doc.find(".//input[@value='Создать БД параметров']") is not None
