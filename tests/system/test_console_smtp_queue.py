"""The SMTP queue pages through the real server: choosing and configuring
the queue plugin (in Chromium and by posted forms) with the restart into it,
and the queue plugin's own status and message-list pages over items seeded
into its index with the sqlite3 command-line tool."""
import subprocess
import time

import pytest

import waits
from conftest import Vorn, configure, write_conf
from console_kit import (ConsoleServer, browser, browser_sign_in,  # noqa: F401
                         click_and_load, conf_port)
from settings_kit import set_list, set_setting
from test_console_settingsdb import page_of, title_of

QUEUE = "sqliteFilesSmtpQueue"
DIR_KEY = f"plugins|3|{QUEUE}|SMTPQueueDir"
# No queue pass may touch the seeded items while a test runs.
QUIET = {"TZ": "UTC", "VORN_TEST_QUEUE_PERIOD_MS": str(6 * 3600 * 1000)}
# 01.06.2024 12:00:00 UTC
NOON = 1717243200


def alerts(doc, kind):
    return [e.text.strip() for e in doc.iter("div") if e.get("class") == f"alert alert-{kind}"]


def is_error(r):
    doc = page_of(r)
    return doc.find(".//title").text.endswith("| Ошибка") and \
        alerts(doc, "danger") == ["ошибка сервера"]


def index_of(queue_dir):
    return queue_dir / "meta" / "smtp_queue.sqlite3"


def await_file(path, timeout=None, vorn=None):
    """Waits until `path` exists; a `timeout` only lengthens the deadline."""
    waits.until(path.exists, f"{path} never appeared", vorn,
                max(timeout or 0, waits.DEADLINE))


def sql(queue_dir, text):
    """Runs `text` on the queue's index with the sqlite3 tool; its rows."""
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", str(index_of(queue_dir))],
                         input=text, capture_output=True, text=True, check=True)
    return [line.split("|") for line in out.stdout.splitlines()]


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def seed(queue_dir, items):
    """Replaces the queue by `items`, each (id, retry count, last try,
    receive time, sender, recipient), with a spool file named by its id."""
    spool = queue_dir / "spool"
    spool.mkdir(exist_ok=True)
    for f in spool.iterdir():
        f.unlink()
    rows = []
    for qid, retry, last, recv, sender, rcpt in items:
        (spool / qid).write_text("Subject: x\r\n\r\nbody\r\n")
        rows.append(f"({quote(qid)},{retry},{last},'m@x','helo','192.0.2.1',0,{recv},"
                    f"{quote(sender)},{quote(rcpt)},{quote(qid)})")
    text = "begin; delete from queue;"
    for at in range(0, len(rows), 200):
        text += ("insert into queue (id,retry_count,last_try_time,message_id,helo,ip,tls,"
                 "recv_time,sender_email,rcpt_email,file_name) values "
                 + ",".join(rows[at:at + 200]) + ";")
    sql(queue_dir, text + "commit;")


def spooled(queue_dir):
    return {f.name for f in (queue_dir / "spool").iterdir()}


def retries(queue_dir):
    return {qid: (int(r), int(t)) for qid, r, t in
            sql(queue_dir, "select id, retry_count, last_try_time from queue;")}


def signed_in_again(server):
    """The administrator's client once the restarted console answers."""
    end = waits.deadline()
    while True:
        try:
            return server.admin()
        except Exception:
            waits.fail_if_exited(server.vorn, "the restarted console")
            if time.monotonic() > end:
                raise
            time.sleep(0.1)


# The choice of the queue plugin, on a server of its own whose working
# directory the test watches.

def test_choosing_and_configuring_the_queue(home, tmp_path, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    data = tmp_path / "data"
    data.mkdir()
    configure(home, data)
    write_conf(home, data, debug="true", extra=f"ctlPort = {conf_port(home, 'ctlPort')}\n")
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    queue_dir = tmp_path / "queue"
    v = Vorn(home, extra_env=QUIET, cwd=cwd)
    try:
        s = ConsoleServer(v, home, data)
        admin = s.admin()

        doc = page_of(admin.post("/ctl", {"action": "smtp_queue"}))
        assert title_of(doc) == "Очередь SMTP"
        assert alerts(doc, "secondary") == ["Очередь SMTP ещё не настроена"]
        assert doc.find(".//input[@value='Новая очередь']") is not None
        assert doc.find(".//input[@value='Назад']") is None

        # A directory that is missing, empty or relative is refused on its
        # form before anything is stored: no restart, no index in the
        # working directory.
        for fields in ({}, {"SMTPQueueDir": ""}, {"SMTPQueueDir": "queue"}):
            doc = page_of(admin.post("/ctl", {"action": "save_smtp_queue",
                                              "plugin_name": QUEUE, **fields}))
            assert title_of(doc) == "Параметры новой очереди SMTP", fields
            assert alerts(doc, "danger") == [
                "Поле «Root directory path of smtp queue files»: нужен абсолютный путь "
                "к каталогу (начинается с «/»)"], fields
            if "SMTPQueueDir" in fields:
                assert doc.find(".//input[@name='SMTPQueueDir']").get("value") == \
                    fields["SMTPQueueDir"], fields
        # No such plugin, or none named: the error page, nothing restarted.
        for fields in ({"plugin_name": "nope", "SMTPQueueDir": str(queue_dir)},
                       {"SMTPQueueDir": str(queue_dir)}):
            assert is_error(admin.post("/ctl", {"action": "save_smtp_queue", **fields}))
        assert v.restart_requests() == 0
        assert alerts(page_of(admin.post("/ctl", {"action": "smtp_queue"})), "secondary") == \
            ["Очередь SMTP ещё не настроена"]
        assert not queue_dir.exists()
        assert list(cwd.iterdir()) == []
        # A new form names its plugin.
        assert is_error(admin.post("/ctl", {"action": "edit_smtp_queue", "new": "true"}))

        browser_sign_in(browser, s.base, "qelvo", "secret")
        click_and_load(browser, browser.find_element(
            By.XPATH, "//ul[@id='menu']//form[input[@value='smtp_queue']]//input[@type='submit']"))
        click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Новая очередь']"))
        assert browser.title.endswith("| Выбор типа очереди SMTP")
        choice = Select(browser.find_element(By.NAME, "queue_type"))
        assert [(o.text, o.get_attribute("value")) for o in choice.options] == \
            [("Sqlite metadata and message files", QUEUE)]
        click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Далее']"))
        assert browser.title.endswith("| Параметры новой очереди SMTP")
        cells = [td.text for td in browser.find_elements(By.CSS_SELECTOR, "form table td")]
        assert cells[:2] == ["Тип очереди", "Sqlite metadata and message files"]
        assert browser.find_elements(By.XPATH, "//input[@value='Сменить тип обработчика']") == []
        box = browser.find_element(By.NAME, "SMTPQueueDir")
        box.clear()
        box.send_keys(str(queue_dir))
        # The server checks the form first; only then is the restart asked
        # about, with nothing stored before it is confirmed.
        click_and_load(browser, browser.find_element(
            By.XPATH, "//input[@value='Сохранить параметры']"))
        assert browser.title.endswith("| Сохранение параметров очереди SMTP")
        assert "Параметры проверены" in \
            browser.find_element(By.CSS_SELECTOR, "div.alert-warning").text
        assert v.restart_requests() == 0
        assert alerts(page_of(admin.post("/ctl", {"action": "smtp_queue"})), "secondary") == \
            ["Очередь SMTP ещё не настроена"]
        browser.find_element(By.XPATH, "//input[@value='Сохранить параметры']").click()
        alert = browser.switch_to.alert
        assert alert.text == "Сервер будет перезапущен"
        alert.accept()
        WebDriverWait(browser, waits.DEADLINE).until(
            lambda b: b.title.endswith("| Очередь SMTP"))
        label = browser.find_element(By.XPATH, "//td[@class='col-6']//button")
        assert label.get_attribute("innerHTML").strip() == \
            "Изменить параметры  <sub>(Sqlite metadata and message files)</sub>"
        assert browser.find_elements(By.XPATH, "//input[@value='Панель управления']")
        # The new generation opens the queue there.
        await_file(index_of(queue_dir), vorn=v)
        assert list(cwd.iterdir()) == []

        admin = signed_in_again(s)
        r = admin.post("/ctl", {"action": "edit_smtp_queue"})
        doc = page_of(r)
        assert title_of(doc) == "Редактирование параметров очереди SMTP"
        assert doc.find(".//input[@name='SMTPQueueDir']").get("value") == str(queue_dir)
        # One queue plugin is loaded: nothing to change to.
        assert "Сменить тип обработчика" not in r.text
        r = admin.post("/ctl", {"action": "smtp_queue_ctl", "sub_action": "main",
                                "PluginName": QUEUE})
        assert title_of(page_of(r)) == "Панель управления очередью SMTP"
        for fields in ({"sub_action": "nope", "PluginName": QUEUE},
                       {"sub_action": "main", "PluginName": "nope"},
                       {"PluginName": QUEUE}):
            assert is_error(admin.post("/ctl", {"action": "smtp_queue_ctl", **fields})), fields

    finally:
        v.kill()

    # A chosen plugin that is not loaded.
    set_setting(data, "SmtpQueue", "noSuchQueue")
    v = Vorn(home, extra_env=QUIET, cwd=cwd)
    try:
        admin = ConsoleServer(v, home, data).admin()
        for fields in ({"action": "smtp_queue"}, {"action": "edit_smtp_queue"},
                       {"action": "edit_smtp_queue", "new": "true", "queue_type": QUEUE}):
            assert is_error(admin.post("/ctl", fields)), fields
    finally:
        v.kill()


# The queue plugin's pages, on one server for the module with the queue
# chosen and nothing to deliver.

@pytest.fixture(scope="module")
def queue(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("queue_pages")
    home, data, queue_dir = tmp / "home", tmp / "data", tmp / "queue"
    for d in (home, data):
        d.mkdir()
    configure(home, data)
    write_conf(home, data, debug="true", extra=f"ctlPort = {conf_port(home, 'ctlPort')}\n")
    set_setting(data, "SmtpQueue", QUEUE)
    set_setting(data, DIR_KEY, str(queue_dir))
    set_list(data, "SMTPRetryStrategy", [300, 600, 1800])
    v = Vorn(home, extra_env=QUIET)
    try:
        s = ConsoleServer(v, home, data)
        await_file(index_of(queue_dir), vorn=v)
        s.queue_dir = queue_dir
        yield s
    finally:
        v.kill()


class Pages:
    """The queue's pages as the administrator posts them."""

    def __init__(self, server):
        self.admin = server.admin()
        self.dir = server.queue_dir

    def post(self, sub_action, **fields):
        r = self.admin.post("/ctl", {"action": "smtp_queue_ctl", "sub_action": sub_action,
                                     "PluginName": QUEUE, **fields})
        return r, page_of(r)

    def list(self, page="1", **fields):
        return self.post("queue_messages", page=page, **fields)


@pytest.fixture
def pages(queue):
    return Pages(queue)


def forms(doc):
    """The hidden fields of every form, by its submit label."""
    found = {}
    for form in doc.iter("form"):
        label = [e.get("value") for e in form.iter("input") if e.get("type") == "submit"]
        fields = {e.get("name"): e.get("value") for e in form.iter("input")
                  if e.get("type") == "hidden"}
        found.setdefault(label[0] if label else None, []).append(fields)
    return found


def text_of(el):
    return " ".join("".join(el.itertext()).split())


def headers(doc):
    return [text_of(th) for th in doc.findall(".//thead//th")]


def counts(doc):
    return [text_of(td) for td in doc.findall(".//table/tbody/tr/td")]


def test_status_and_queue_wide_commands(pages):
    q = pages.dir
    seed(q, [(f"n{i}", 0, NOON, 1000 + i, "a@x.test", "b@y.test") for i in range(3)]
         + [(f"w{i}", i + 1, NOON, 2000 + i, "a@x.test", "b@y.test") for i in range(2)])
    r, doc = pages.post("status_control")
    assert title_of(doc) == "Состояние очереди и управление ею"
    assert headers(doc) == \
        ["Всего", "Новые", "Ожидающие повторную отправку"]
    assert counts(doc) == ["5", "3", "2"]

    r, doc = pages.post("delete_failed_from_queue", page="7", search="x")
    assert counts(doc) == ["3", "3", "0"]
    assert spooled(q) == {"n0", "n1", "n2"}
    # Only the routing fields travel on.
    found = forms(doc)
    for label, sub_action in (("Очистить всю очередь", "delete_all_from_queue"),
                              ("Удалить ожидающие повтора", "delete_failed_from_queue"),
                              ("Обработать ожидающие повтора", "force_process_queue")):
        assert found[label] == [{"action": "smtp_queue_ctl", "sub_action": sub_action,
                                 "PluginName": QUEUE}]
    assert found["Назад"] == [{"action": "smtp_queue_ctl", "sub_action": "main",
                               "PluginName": QUEUE}]

    seed(q, [("a", 1, NOON, 1, "s@x", "r@x"), ("b", 4, NOON, 2, "s@x", "r@x"),
             ("c", 0, NOON, 3, "s@x", "r@x")])
    r, doc = pages.post("force_process_queue")
    assert retries(q) == {"a": (0, 0), "b": (3, 0), "c": (0, NOON)}
    assert counts(doc) == ["3", "2", "1"]

    r, doc = pages.post("delete_all_from_queue")
    assert counts(doc) == ["0", "0", "0"]
    assert spooled(q) == set()


def rows(doc):
    """Each row's texts; the last cell as the labels of its buttons."""
    found = []
    for tr in doc.findall(".//table/tbody/tr"):
        cells = tr.findall("td")
        found.append([text_of(td) for td in cells[:-1]]
                     + [" ".join(e.get("value") for e in cells[-1].iter("input")
                                 if e.get("type") == "submit")])
    return found


def side_labels(doc):
    column = doc.find(".//ul[@id='menu']/..")
    return [e.get("value") for e in column.iter("input") if e.get("type") == "submit"
            and e.get("value") in ("Искать", "Сбросить фильтр", "Обработать все",
                                   "Обработать на странице", "Удалить все",
                                   "Удалить на странице")]


def test_list_pages_and_next_tries(pages):
    q = pages.dir
    seed(q, [])
    r, doc = pages.list()
    assert title_of(doc) == "Список писем в очереди SMTP"
    assert "Всего писем в очереди: 0" in r.text
    assert headers(doc) == \
        ["Отправитель", "Получатель", "Добавлено в очередь", "Будет обработано", "Действие"]
    assert rows(doc) == []
    assert doc.find(".//div[@class='btn-group btn-lg btn-block px-0 d-flex "
                    "justify-content-center']") is None
    assert side_labels(doc) == ["Искать"]
    assert is_error(pages.list(page="x")[0])
    assert is_error(pages.list(page="")[0])

    # 51 items, received in the reverse of their numbers.
    seed(q, [(f"i{n:02}", 0, 0, NOON - n, f"s{n}@x.test", f"r{n}@y.test") for n in range(51)])
    r, doc = pages.list()
    assert "Всего писем в очереди: 51" in r.text
    listed = rows(doc)
    assert len(listed) == 50
    assert listed[0][:4] == ["s50@x.test", "r50@y.test", "01.06.2024 11:59:10", "Немедленно"]
    bar = doc.find(".//div[@class='btn-group btn-lg btn-block px-0 d-flex "
                   "justify-content-center']")
    assert [i.get("value") for i in bar.iter("input") if i.get("type") == "submit"] == ["1", "2"]
    r, doc = pages.list(page="2")
    assert [row[0] for row in rows(doc)] == ["s0@x.test"]
    assert is_error(pages.list(page="0")[0])

    # Next tries under the strategy 300, 600, 1800.
    seed(q, [("two", 2, NOON, 1, "a@x", "b@x"), ("five", 5, NOON, 2, "a@x", "b@x"),
             ("new", 0, NOON, 3, "a@x", "b@x"), ("due", 1, 0, 4, "a@x", "b@x"),
             ("one", 1, NOON, 5, "<script>alert(1)</script>@x", "b@x")])
    r, doc = pages.list()
    listed = rows(doc)
    assert [row[3] for row in listed] == ["01.06.2024 12:10:00", "01.06.2024 12:30:00",
                                          "Немедленно", "Немедленно", "01.06.2024 12:05:00"]
    assert [row[4] for row in listed] == ["Обработать Удалить"] * 2 + ["Удалить"] + \
        ["Обработать Удалить"] * 2
    assert listed[4][0] == "<script>alert(1)</script>@x"
    assert "<script>alert(1)" not in r.text
    for _ in range(2):
        pages.post("process_item", qid="one")
        assert retries(q)["one"] == (0, 0)
    r, doc = pages.post("delete_item", qid="two", search="a@x", page="3")
    assert "Всего писем в очереди: 4" in r.text
    assert "two" not in spooled(q)


def test_filter_and_commands_over_matches(pages, queue, browser):
    from selenium.webdriver.common.by import By
    q = pages.dir
    items = [("m1", 0, 0, 1, "BOB.x@Example.org", "r@y"), ("m2", 0, 0, 2, "s@y", "bobby@example.com"),
             ("o1", 0, 0, 3, "example@bob.org", "r@y"), ("o2", 0, 0, 4, "alice@example.com", "r@y")]
    seed(q, items)
    r, doc = pages.list(search="bob example")
    assert "Найдено писем: 2" in r.text
    assert [row[0] for row in rows(doc)] == ["BOB.x@Example.org", "s@y"]
    assert side_labels(doc) == ["Искать", "Сбросить фильтр", "Обработать все",
                                "Обработать на странице", "Удалить все", "Удалить на странице"]
    assert doc.find(".//input[@name='search']").get("value") == "bob example"
    r, doc = pages.list(search="nobody")
    assert "Найдено писем: 0" in r.text
    assert side_labels(doc) == ["Искать", "Сбросить фильтр"]

    # 120 matches among others: all of them go, with their spool files.
    seed(q, [(f"b{n:03}", n % 2, NOON, n, "bob@example.com", f"r{n}@y") for n in range(120)]
         + [(f"k{n}", 1, NOON, 500 + n, "kept@example.com", "r@y") for n in range(3)])
    r, doc = pages.post("delete_all_search_items", search="bob example", page="2")
    assert "Найдено писем: 0" in r.text
    assert spooled(q) == {"k0", "k1", "k2"}

    # Processing all matches touches only the waiting ones and returns to
    # the page it was posted from.
    seed(q, [(f"b{n:03}", n % 3, NOON, n, "bob@example.com", f"r{n}@y") for n in range(60)]
         + [("k", 2, NOON, 100, "kept@example.com", "r@y")])
    r, doc = pages.post("process_all_search_items", search="bob", page="2")
    assert [row[0] for row in rows(doc)] == ["bob@example.com"] * 10
    bar = doc.find(".//div[@class='btn-group btn-lg btn-block px-0 d-flex "
                   "justify-content-center']")
    assert [i.get("value") for i in bar.iter("input")
            if i.get("class") == "btn btn-secondary btn-lg btn-block"] == ["2"]
    after = retries(q)
    assert after["k"] == (2, NOON)
    for n in range(60):
        assert after[f"b{n:03}"] == ((n % 3 - 1, 0) if n % 3 else (0, NOON)), n
    # The page commands refuse a page that is not one.
    for sub_action in ("process_page_search_items", "delete_page_search_items"):
        for page in ("x", "0"):
            assert is_error(pages.post(sub_action, search="bob", page=page)[0])
    r, doc = pages.post("delete_page_search_items", search="bob", page="2")
    assert "Найдено писем: 50" in r.text

    # A filter longer than any address matches none: the list refuses it
    # and shows every item, and a command over its matches is the error
    # page, acting on none.
    long_filter = "b" * 321
    kept = spooled(q)
    r, doc = pages.list(search=long_filter)
    assert alerts(doc, "danger") == ["Поле «Фильтр»: не длиннее 320 знаков"]
    assert f"Всего писем в очереди: {len(kept)}" in r.text
    assert long_filter not in r.text
    for sub_action in ("process_all_search_items", "process_page_search_items",
                       "delete_all_search_items", "delete_page_search_items"):
        assert is_error(pages.post(sub_action, search=long_filter, page="1")[0]), sub_action
    assert spooled(q) == kept

    # One row's removal in Chromium.
    seed(q, [("gone", 0, 0, 1, "a@x", "one@y"), ("stays", 0, 0, 2, "a@x", "two@y")])
    browser_sign_in(browser, queue.base, "qelvo", "secret")
    browser.get(queue.base + "/ctl")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='smtp_queue']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Панель управления']"))
    click_and_load(browser, browser.find_element(
        By.XPATH, "//input[@value='Список писем в очереди']"))
    button = browser.find_element(
        By.XPATH, "//tr[td[normalize-space()='one@y']]//input[@value='Удалить']")
    page = browser.find_element(By.TAG_NAME, "html")
    button.click()
    alert = browser.switch_to.alert
    assert alert.text == "Удалить письмо из очереди?"
    alert.accept()
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))
    assert browser.find_elements(By.XPATH, "//td[normalize-space()='one@y']") == []
    assert browser.find_elements(By.XPATH, "//td[normalize-space()='two@y']")
    assert spooled(q) == {"stays"}
