"""The general settings page and its saving through the real server, and
the tools page."""
import sqlite3
import time

import pytest

from conftest import free_port, set_setting, settings_db
from console_kit import (await_port, browser, browser_sign_in, click_and_load,  # noqa: F401
                         console_server, html5_strict)
from test_console_settingsdb import form_fields, page_of, port_open, title_of

QUEUE = {"QueueConcurrentJobs", "QueueJobTtlMinutes"}


def stored(data, key):
    """The values stored under `key`, in order."""
    with sqlite3.connect(settings_db(data)) as conn:
        return [row[0] if row[1] is None else row[1] for row in conn.execute(
            "select coalesce(str_value, int_value), bool_value from param_values "
            "join names on names.id = name_id where name = ? order by seq", (key,))]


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
    assert submit.get("onclick") == "return confirm('Сервер будет перезапущен');"
    # A stored value outside the three choices is kept selected.
    options = [(o.get("value"), o.get("selected") is not None)
               for o in form.find(".//select[@name='RemoteTLSMinVer']").iter("option")]
    assert options == [("1.3", False), ("1.2", False), ("1.0", False), ("1.1", True)]
    assert fields["RemoteTLSMinVer"] == "1.1"


def test_refused_numbers_change_nothing(console_server):
    s = console_server
    admin = s.admin()
    fields = form_fields(page_of(admin.post("/ctl", {"action": "settings"})))
    moved = free_port()
    fields["IMAPListenPort"] = str(moved)
    fields["ServerName"] = "changed.test"
    before = stored(s.data, "ServerName")
    for key, value in [("SMTPListenPort", ""), ("SMTPListenPort", "2 5"),
                       ("SMTPListenPort", "70000"), ("SMTPListenPort", "0"),
                       ("QueueConcurrentJobs", "0"), ("IMAPMaxClients", "-1"),
                       ("MsgSizeLimit", "x")]:
        r = admin.post("/ctl", dict(fields, **{key: value}))
        doc = page_of(r)
        assert doc.find(".//title").text.endswith("| Ошибка"), (key, value)
        assert doc.find(".//div[@role='alert']").text.strip() == "ошибка сервера"
        assert stored(s.data, "ServerName") == before, (key, value)
    time.sleep(1.5)
    assert not port_open(moved)

    # "+25" is a number; a checkbox that is not posted is false; a stored
    # value outside the drop-down's choices is saved as it is.
    set_setting(s.data, "RemoteTLSMinVer", "1.1")
    port = free_port()
    fields.update(SMTPListenPort=f"+{port}", RemoteTLSMinVer="1.1")
    del fields["MigrationMode"]
    set_setting(s.data, "MigrationMode", True)
    doc = page_of(admin.post("/ctl", fields))
    assert title_of(doc) == "Основные настройки"
    assert stored(s.data, "SMTPListenPort") == [port]
    assert stored(s.data, "MigrationMode") == [0]
    assert stored(s.data, "RemoteTLSMinVer") == ["1.1"]
    assert stored(s.data, "ServerName") == ["changed.test"]
    await_port(moved)


def test_save_in_the_browser(console_server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    s = console_server
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@name='action' and @value='settings']]"
                  "//input[@type='submit']"))
    assert browser.title.endswith("| Основные настройки")
    name = browser.find_element(By.NAME, "ServerName")
    name.clear()
    name.send_keys("mx.changed.test")
    moved = free_port()
    port = browser.find_element(By.NAME, "IMAPListenPort")
    port.clear()
    port.send_keys(str(moved))
    hosts = browser.find_element(By.NAME, "FullallowedHosts")
    hosts.clear()
    hosts.send_keys("127.0.0.1\n ::1 \n\n1 0.0.0.1")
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
    WebDriverWait(browser, 10).until(ec.staleness_of(page))
    WebDriverWait(browser, 5).until(lambda b: b.find_elements(By.NAME, "ServerName"))

    assert browser.title.endswith("| Основные настройки")
    assert browser.find_element(By.NAME, "FullallowedHosts").get_attribute("value") == \
        "127.0.0.1\n::1\n10.0.0.1"
    assert not browser.find_element(By.ID, "CheckGreylist").is_selected()
    assert stored(s.data, "FullallowedHosts") == ["127.0.0.1", "::1", "10.0.0.1"]
    assert stored(s.data, "CheckGreylist") == [0]
    assert stored(s.data, "ServerName") == ["mx.changed.test"]
    # The new generation listens on the changed port.
    await_port(moved)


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
