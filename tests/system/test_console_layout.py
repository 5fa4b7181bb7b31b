"""The console's pages in Chromium at the narrow window widths an
administrator works in: the dashboard, the rule editor, the queue's status
page and its list with a waiting message fit the main column beside the
menu, with long values wrapped rather than cut."""
import pytest

from console_kit import (DOMAIN, ConsoleServer, add_json_userdb, browser,  # noqa: F401
                        browser_sign_in, click_and_load)
from conftest import write_conf
from settings_kit import bind_maildir, set_setting
from test_console_dashboard import SERVER, make_cert

# A long domain, and a DKIM record of a 2048-bit key as the key store
# writes it: one line of some 420 characters.
LONG = "a-rather-long-department-name.regional-office.example-holding.test"
DKIM = (f'mail._domainkey.{LONG}.\tIN\tTXT\t"v=DKIM1; h=sha256; k=rsa; p='
        + "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA" * 9 + 'IDAQAB"')
WIDTHS = (1024, 1280)
QUEUE = "sqliteFilesSmtpQueue"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    from conftest import Vorn, configure
    base = tmp_path_factory.mktemp("layout")
    home, data = base / "home", base / "data"
    home.mkdir()
    data.mkdir()
    started = []

    def start(h, **kw):
        started.append(Vorn(h, **kw))
        return started[-1]
    configure(home, data, start)
    for v in started:
        v.kill()
    write_conf(home, data)
    add_json_userdb(data)
    bind_maildir(data, [DOMAIN, LONG])
    make_cert(data)
    set_setting(data, "SslCert", str(data / "tls-cert.pem"))
    set_setting(data, "SslKey", str(data / "tls-key.pem"))
    set_setting(data, f"dkim|{LONG}|dnsTxt", DKIM)
    set_setting(data, "SmtpQueue", QUEUE)
    set_setting(data, f"plugins|3|{QUEUE}|SMTPQueueDir", str(data / "queue"))
    s = ConsoleServer(start(home), home, data)
    yield s
    for v in started:
        v.kill()


def overflow(browser):
    """What of the page is wider than its room: the main column's content
    beyond the column, and any text box whose text is cut or which reaches
    past the column."""
    return browser.execute_script("""
        const col = document.querySelector('body > div.row > div.col');
        const out = [];
        if (col.scrollWidth > col.clientWidth)
            out.push(['column', col.scrollWidth, col.clientWidth]);
        const right = col.getBoundingClientRect().right;
        for (const box of col.querySelectorAll('textarea')) {
            if (box.scrollWidth > box.clientWidth)
                out.push(['text cut', box.scrollWidth, box.clientWidth]);
            if (box.getBoundingClientRect().right > right + 0.5)
                out.push(['box past the column', box.getBoundingClientRect().right, right]);
        }
        const page = document.documentElement;
        if (page.scrollWidth > page.clientWidth)
            out.push(['page', page.scrollWidth, page.clientWidth]);
        return out;""")


def cut_controls(browser):
    """The buttons of the main column that reach past its right edge."""
    return browser.execute_script("""
        const col = document.querySelector('body > div.row > div.col');
        const right = col.getBoundingClientRect().right;
        return [...col.querySelectorAll('input[type=submit], button')]
            .filter(b => b.getBoundingClientRect().right > right + 0.5)
            .map(b => b.value || b.textContent);""")


def submit(browser, value):
    from selenium.webdriver.common.by import By
    element = browser.find_element(By.XPATH, f"//input[@type='submit' and @value='{value}']")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    click_and_load(browser, element)


def open_rule_editor(browser, base):
    browser.get(base + "/ctl")
    from selenium.webdriver.common.by import By
    menu = browser.find_element(By.XPATH, "//ul[@id='menu']//form[input[@value="
                                          "'global_rules_domains']]//input[@type='submit']")
    click_and_load(browser, menu)
    submit(browser, "Далее")
    submit(browser, "Добавить правило")
    # Rows of every kind a rule is made of.
    submit(browser, "Добавить условие")
    submit(browser, "Добавить действие")
    assert browser.title.endswith("| Новое глобальное правило")


@pytest.mark.parametrize("width", WIDTHS)
def test_dashboard_and_rule_editor_fit_the_column(server, browser, width):
    browser.set_window_size(width, 900)
    browser_sign_in(browser, server.base, "qelvo", "secret")
    assert browser.title.endswith("Информационная панель")
    assert LONG in browser.page_source
    assert overflow(browser) == [], "dashboard"
    open_rule_editor(browser, server.base)
    assert overflow(browser) == [], "rule editor"


def open_queue_page(browser, base, width, button, title):
    """Signs in at `width` and opens the queue plugin's page behind `button`
    of its panel."""
    from selenium.webdriver.common.by import By
    browser.set_window_size(width, 900)
    browser_sign_in(browser, base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='smtp_queue']]//input[@type='submit']"))
    submit(browser, "Панель управления")
    submit(browser, button)
    assert browser.title.endswith("| " + title)


@pytest.mark.parametrize("width", WIDTHS)
def test_queue_status_fits_the_column(server, browser, width):
    open_queue_page(browser, server.base, width, "Состояние очереди и управление ею",
                    "Состояние очереди и управление ею")
    assert overflow(browser) == [], "queue status"
    assert cut_controls(browser) == [], "queue status"


@pytest.fixture(scope="module")
def waiting(server):
    """One item of the server's queue, waiting for its second try, between
    two long addresses."""
    import contextlib
    import sqlite3
    import time
    import uuid
    import waits
    queue = server.data / "queue"
    index = queue / "meta" / "smtp_queue.sqlite3"

    def made():
        try:
            with contextlib.closing(sqlite3.connect(f"file:{index}?mode=ro", uri=True)) as c:
                return c.execute("select count(*) from sqlite_master where name = 'queue'"
                                 ).fetchone() == (1,)
        except sqlite3.OperationalError:
            return False
    waits.until(made, "the queue index", server.vorn)
    name = uuid.uuid4().hex
    (queue / "spool").mkdir(exist_ok=True)
    (queue / "spool" / name).write_text("Subject: waiting\r\n\r\nbody\r\n")
    now = int(time.time())
    with sqlite3.connect(index) as conn:
        conn.execute("pragma busy_timeout = 5000")
        conn.execute(
            "insert into queue (id, retry_count, last_try_time, message_id, helo, ip, tls, "
            "recv_time, sender_email, rcpt_email, file_name) "
            "values (?, 1, ?, ?, 'client.test', '127.0.0.1', 0, ?, ?, ?, ?)",
            (name, now, f"<{name}@client.test>", now,
             f"a.long.sender.name@{LONG}", f"a.long.recipient.name@{LONG}", name))
    return server


@pytest.mark.parametrize("width", WIDTHS)
def test_queue_list_fits_the_column(waiting, browser, width):
    from selenium.webdriver.common.by import By
    open_queue_page(browser, waiting.base, width, "Список писем в очереди",
                    "Список писем в очереди SMTP")
    assert [e.get_attribute("value") for e in browser.find_elements(
        By.CSS_SELECTOR, "table input[type=submit]")] == ["Обработать", "Удалить"]
    assert overflow(browser) == [], "queue list"
    assert cut_controls(browser) == [], "queue list"
