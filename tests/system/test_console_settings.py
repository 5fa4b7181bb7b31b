"""The general settings page and its saving through the real server, and
the tools page."""
import time

import pytest
import requests

import waits
from conftest import free_port
from console_kit import (await_port, browser, browser_sign_in, click_and_load,  # noqa: F401
                         console_server, html5_strict)
from settings_kit import set_setting, stored
from test_console_settingsdb import form_fields, page_of, port_open, title_of

QUEUE = {"QueueConcurrentJobs", "QueueJobTtlMinutes"}


def test_page(console_server):
    s = console_server
    set_setting(s.data, "RemoteTLSMinVer", "1.1")
    r = s.admin().post("/ctl", {"action": "settings"})
    doc = page_of(r)
    assert title_of(doc) == "Основные настройки"
    form = doc.find(".//form[@action='/ctl'][@method='post']/input[@value='update_settings']/..")
    assert form.get("accept-charset") == "utf-8"
    fields = form_fields(doc)
    del fields["action"]
    assert len(fields) == 48
    headings = [b.text.strip() for b in form.iter("b")]
    assert len(headings) == 16
    assert headings[0] == "Общие" and headings[-1] == "Миграция с/на другой сервера"
    labels = [td.text.strip() for td in form.iter("td") if td.text]
    assert ("Включить доставку писем через LMTP (в противном случае будет запущен "
            "собственный сервер IMAP") in labels
    assert {e.get("name") for e in form.iter("input") if e.get("min") is not None} == QUEUE
    assert all(e.get("min") == "1" for e in form.iter("input") if e.get("name") in QUEUE)
    submit = form.find(".//input[@type='submit']")
    assert submit.get("value") == "Обновить"
    # The browser checks the fields before it asks to confirm the restart.
    assert submit.get("onclick") == ("if (!this.form.reportValidity()) return false; "
                                     "return confirm('Сервер будет перезапущен');")
    # A stored value outside the three choices preselects none: the browser
    # shows the first.
    options = [(o.get("value"), o.get("selected") is not None)
               for o in form.find(".//select[@name='RemoteTLSMinVer']").iter("option")]
    assert options == [("1.3", False), ("1.2", False), ("1.0", False)]
    assert fields["RemoteTLSMinVer"] == "1.3"


SERVER_NAME = "Имя сервера (используется в приветствии SMTP и в HELO/EHLO)"
# Values the services cannot run with: each is refused, naming its field and
# the rule, on the form as it was typed, and nothing is stored.
REFUSED = [
    ("ServerName", "", SERVER_NAME, "значение не может быть пустым"),
    ("SMTPListenPort", "", "Порт SMTP", "нужно целое число"),
    ("SMTPListenPort", "2 5", "Порт SMTP", "нужно целое число"),
    ("SMTPListenPort", "70000", "Порт SMTP", "нужен номер порта от 1 до 65535"),
    ("IMAPSListenPort", "0", "Порт IMAPS (SSL)", "нужен номер порта от 1 до 65535"),
    ("LMTPPort", "-1", "Порт LMTP", "нужен номер порта от 1 до 65535"),
    ("QueueConcurrentJobs", "0", "Число параллельных обработчиков очереди SMTP",
     "нужно целое число не меньше 1"),
    ("IMAPMaxClients", "-1", "Макс. количество одновременных входящих соединений IMAP",
     "нужно целое число не меньше 1"),
    ("MsgSizeLimit", "x", "Макс. размер письма в МБ", "нужно целое число"),
    ("BanTimeMinutes", "0", "Длительность бана (минуты)", "нужно целое число не меньше 1"),
    ("FailedAuthLookupMinutes", "0",
     "Время жизни записи о проваленной попытке авторизации (минуты)",
     "нужно целое число не меньше 1"),
    ("MaxFailedAuthAttempts", "0", "Макс. количество провалов авторизации до бана",
     "нужно целое число не меньше 1"),
    ("MilterNetTimeout", "-5", "Сетевой таймаут ответа антивируса/антиспама (сек)",
     "нужно целое число не меньше 0"),
    ("RemoteTLSMinVer", "1.1", "Минимальная версия TLS для исходящих соединений SMTP",
     "допустимы только версии 1.3, 1.2 и 1.0"),
    ("IMAPListenIP", "127.0.0.l", "IP, на котором слушать порт IMAP",
     "нужен IP-адрес (IPv4 или IPv6)"),
    ("SMTPListenIP", "localhost", "IP, на котором слушать порт SMTP",
     "нужен IP-адрес (IPv4 или IPv6)"),
    ("FullallowedHosts", "127.0.0.1\n1 0.0.0.1", "Список IP с полным доступом (один на строку)",
     "нужны IP-адреса (IPv4 или IPv6), по одному на строку"),
]


def test_refused_values_change_nothing(console_server):
    s = console_server
    admin = s.admin()
    fields = form_fields(page_of(admin.post("/ctl", {"action": "settings"})))
    moved = free_port()
    fields["IMAPListenPort"] = str(moved)
    fields["WebInboxCn"] = "changed"
    before = stored(s.data, "WebInboxCn")
    for key, value, label, rule in REFUSED:
        doc = page_of(admin.post("/ctl", dict(fields, **{key: value})))
        assert doc.find(".//title").text.endswith("| Основные настройки"), (key, value)
        assert doc.find(".//div[@role='alert']").text.strip() == f"Поле «{label}»: {rule}"
        typed = form_fields(doc)
        assert typed["WebInboxCn"] == "changed"
        # A drop-down list shows only the values it offers.
        assert typed[key] == value or key == "RemoteTLSMinVer", (key, typed[key])
        assert stored(s.data, "WebInboxCn") == before, (key, value)
    time.sleep(1.5)
    assert not port_open(moved)

    # "+25" is a number, an IPv6 address is an address, 0 is a time-out, the
    # authentication whitelist takes networks; a checkbox that is not posted
    # is false.
    port = free_port()
    fields.update(SMTPListenPort=f"+{port}", SMTPListenIP="::1", MilterNetTimeout="0",
                  FailedAuthWhitelist="192.168.0.0/24\r\nFE80::1\r\n")
    del fields["MigrationMode"]
    set_setting(s.data, "MigrationMode", True)
    doc = page_of(admin.post("/ctl", fields))
    assert title_of(doc) == "Основные настройки"
    assert stored(s.data, "SMTPListenPort") == [port]
    assert stored(s.data, "SMTPListenIP") == ["::1"]
    assert stored(s.data, "MilterNetTimeout") == [0]
    assert stored(s.data, "FailedAuthWhitelist") == ["192.168.0.0/24", "fe80::1"]
    assert stored(s.data, "MigrationMode") == [0]
    assert stored(s.data, "WebInboxCn") == ["changed"]
    await_port(moved, vorn=s.vorn)


def test_an_emptied_server_name_keeps_the_bindings(configured, home, tmp_path, run_vorn):
    """A database whose server name was emptied (as the form once allowed)
    starts with its user databases, storages and queue: the first-run step
    writes only what is missing."""
    from console_kit import start_console_server
    queue = "sqliteFilesSmtpQueue"
    s = start_console_server(configured, home, run_vorn, {
        "ServerName": "", "SmtpQueue": queue,
        f"plugins|3|{queue}|SMTPQueueDir": str(tmp_path / "queue")})
    assert stored(configured, "ServerName") == ["mail.example.com"]
    assert stored(configured, "SmtpQueue") == [queue]
    assert len(stored(configured, "UserDBProviders")) == 1
    assert s.user().get("/user_ctl").status_code == 200
    await_port(stored(configured, "SMTPListenPort")[0], vorn=s.vorn)


def test_saves_in_quick_succession_all_take_effect(console_server):
    s = console_server
    admin = s.admin()
    fields = form_fields(page_of(admin.post("/ctl", {"action": "settings"})))
    first, second = free_port(), free_port()
    assert page_of(admin.post("/ctl", dict(fields, IMAPListenPort=str(first))))
    # The second save comes once the new generation serves, on the
    # connection the first one kept: the retired console must not take it.
    s.vorn.wait_line("[System] Shutting down")
    await_port(first, vorn=s.vorn)
    # A connection the retiring console closed just as the save was sent is
    # sent again, as browsers do.
    for attempt in range(2):
        try:
            r = admin.post("/ctl", dict(fields, IMAPListenPort=str(second)))
            break
        except requests.ConnectionError:
            assert attempt == 0
    assert title_of(page_of(r)) == "Основные настройки"
    await_port(second, vorn=s.vorn)
    time.sleep(2.5)
    assert port_open(second) and not port_open(first)
    assert not any("service shutdown failed" in line for line in s.vorn.lines)


def open_settings_page(browser, server):
    """Signs the administrator in and opens the general settings page."""
    from selenium.webdriver.common.by import By
    browser_sign_in(browser, server.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@name='action' and @value='settings']]"
                  "//input[@type='submit']"))
    assert browser.title.endswith("| Основные настройки")


def test_browser_refuses_before_it_asks(console_server, browser):
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By
    s = console_server
    open_settings_page(browser, s)
    submit = browser.find_element(By.XPATH, "//input[@value='Обновить']")
    for name, value in (("ServerName", ""), ("IMAPListenPort", "70000"),
                        ("BanTimeMinutes", "0"), ("SMTPListenIP", "127.0.0.l"),
                        ("FullallowedHosts", "127.0.0.1\nэто не IP"),
                        ("FullallowedHosts", "1 0.0.0.1"),
                        ("FailedAuthWhitelist", "192.168.0.0/24\n10.0.0.0/33")):
        field = browser.find_element(By.NAME, name)
        kept = field.get_attribute("value")
        field.clear()
        field.send_keys(value)
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", submit)
        submit.click()
        with pytest.raises(NoAlertPresentException):
            browser.switch_to.alert.text
        assert not browser.execute_script("return arguments[0].checkValidity();", field), name
        # Refused as typed, not rewritten into another value.
        assert field.get_attribute("value") == value, name
        field.clear()
        field.send_keys(kept)
    assert stored(s.data, "ServerName") == ["mail.example.com"]


def test_save_in_the_browser(console_server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    s = console_server
    open_settings_page(browser, s)
    name = browser.find_element(By.NAME, "ServerName")
    name.clear()
    name.send_keys("mx.changed.test")
    moved = free_port()
    port = browser.find_element(By.NAME, "IMAPListenPort")
    port.clear()
    port.send_keys(str(moved))
    hosts = browser.find_element(By.NAME, "FullallowedHosts")
    hosts.clear()
    hosts.send_keys("127.0.0.1\n ::1 \n\n10.0.0.1")
    box = browser.find_element(By.ID, "CheckGreylist")
    assert box.is_selected()
    box.click()
    assert not port_open(moved)
    submit = browser.find_element(By.XPATH, "//input[@value='Обновить']")
    # Out of the fixed footer's way, as a user would scroll it.
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", submit)
    page = browser.find_element(By.TAG_NAME, "html")
    submit.click()
    alert = browser.switch_to.alert
    assert alert.text == "Сервер будет перезапущен"
    alert.accept()
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))
    WebDriverWait(browser, waits.DEADLINE).until(lambda b: b.find_elements(By.NAME, "ServerName"))

    assert browser.title.endswith("| Основные настройки")
    assert browser.find_element(By.NAME, "FullallowedHosts").get_attribute("value") == \
        "127.0.0.1\n::1\n10.0.0.1"
    assert not browser.find_element(By.ID, "CheckGreylist").is_selected()
    assert stored(s.data, "FullallowedHosts") == ["127.0.0.1", "::1", "10.0.0.1"]
    assert stored(s.data, "CheckGreylist") == [0]
    assert stored(s.data, "ServerName") == ["mx.changed.test"]
    # The new generation listens on the changed port.
    await_port(moved, vorn=s.vorn)


def test_tools_page(console_server):
    admin = console_server.admin()
    for action in ("misc", "edit_misc"):
        doc = page_of(admin.post("/ctl", {"action": action, "plugin_name": "x"}))
        assert title_of(doc) == "Инструменты"
        assert doc.find(".//div[@class='alert alert-secondary']").text.strip() == \
            "Нет установленных модулей инструментов"
    for data, debug in (({"action": "misc_ctl"}, "no such key: sub_action"),
                        ({"action": "misc_ctl", "sub_action": "main"}, "plugin not found")):
        doc = page_of(admin.post("/ctl", data))
        assert doc.find(".//div[@role='alert']").text.strip() == "ошибка сервера"
        console_server.vorn.wait_line(f"[DEBUG] {debug}")
