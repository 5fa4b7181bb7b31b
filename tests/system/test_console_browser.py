"""The console in a real browser: headless Chromium signs in, walks the
administrator's menu and signs out."""
import pytest

import waits
from console_kit import (DOMAIN, browser, browser_sign_in, click_and_load,  # noqa: F401
                        first_run, html5_strict, start_console_server)
from settings_kit import MAILDIR, bind_storages, set_setting

pytest.importorskip("selenium.webdriver")

QUEUE = "sqliteFilesSmtpQueue"

DROP_DOWN = ["ips_whitelist", "senders_whitelist", "ips_blacklist", "senders_blacklist"]
MENU = ["main", "settings", "dkim", "migration"] + DROP_DOWN + [
    "banned_ips", "userdb_providers", "mail_storages", "global_rules_domains",
    "smtp_queue", "settingsdb", "misc"]
# The pages built so far, by title.
BUILT = {"main": "Информационная панель", "settings": "Основные настройки",
         "mail_storages": "Хранилища почты", "smtp_queue": "Очередь SMTP",
         "settingsdb": "БД параметров", "misc": "Инструменты",
         "global_rules_domains": "Управление правилами для следующего домена"}
BUILT.update({"ips_whitelist": "Белый список IP серверов отправителей",
              "senders_whitelist": "Белый список email отправителей",
              "ips_blacklist": "Чёрный список IP серверов отправителей",
              "senders_blacklist": "Чёрный список email отправителей",
              "banned_ips": "Заблокированные IP"})
BUILT.update({"dkim": "Ключи DKIM", "migration": "Домены в режиме миграции"})
BUILT["userdb_providers"] = "Провайдеры БД пользователей"


def submit_of(browser, action):
    from selenium.webdriver.common.by import By
    return browser.find_element(
        By.XPATH, f"//ul[@id='menu']//form[input[@name='action' and @value='{action}']]"
                  "//input[@type='submit']")


def test_signs_in_through_the_form(first_run, browser):
    from selenium.webdriver.common.by import By
    _, c = first_run
    browser.get(c.base + "/")
    assert browser.current_url == c.base + "/login"
    assert browser.title == "Панель управления Vorn | Авторизация"
    browser.find_element(By.NAME, "username").send_keys("qelvo")
    browser.find_element(By.NAME, "password").send_keys("secret")
    click_and_load(browser, browser.find_element(By.CSS_SELECTOR, "input[type=submit]"))
    # Signed in: "/" leads on to the administrator's console.
    assert browser.current_url == c.base + "/ctl"
    cookie = browser.get_cookie("vornCtlSession")
    assert cookie and cookie["httpOnly"] and cookie["sameSite"] == "Strict"


def test_every_menu_entry_opens_and_sign_out(configured, home, run_vorn, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    # Two mail domains: the dashboard shows a zone proposal for each.
    bind_storages(configured, {DOMAIN: MAILDIR, "bare.test": MAILDIR}, desc="Maildir")
    s = start_console_server(configured, home, run_vorn,
                             {"SmtpAcl": True, "MigrationMode": True})
    browser_sign_in(browser, s.base, "qelvo", "secret")
    assert browser.current_url == s.base + "/ctl"
    actions = [e.get_attribute("value") for e in browser.find_elements(
        By.XPATH, "//ul[@id='menu']//form[@action='/ctl']/input[@name='action']")]
    assert actions == MENU
    # The same pages as text, for the strict parser.
    raw = s.client()
    raw.http.cookies.set("vornCtlSession", browser.get_cookie("vornCtlSession")["value"])

    for action in MENU:
        browser.get(s.base + "/ctl")
        if action in DROP_DOWN:
            browser.find_element(By.CSS_SELECTOR, "#menu .dropdown-toggle").click()
            WebDriverWait(browser, waits.DEADLINE).until(
                ec.visibility_of(submit_of(browser, action)))
        click_and_load(browser, submit_of(browser, action))
        assert browser.title.startswith("Панель управления Vorn | "), action
        if action in BUILT:
            assert browser.title == "Панель управления Vorn | " + BUILT[action], action
        else:
            # A placeholder: the error page in the skeleton.
            assert browser.find_element(By.CSS_SELECTOR, "div[role=alert]").text == "ошибка сервера"
        assert browser.find_element(By.TAG_NAME, "footer").text.startswith("Почтовый сервер Vorn")
        # No page scrolls sideways in the 1280-pixel window: the page is as
        # wide as the window's room beside its vertical scroll bar.
        wide, room = browser.execute_script(
            "var e = document.documentElement; return [e.scrollWidth, e.clientWidth];")
        assert wide == room, (action, wide, room)
        r = raw.post("/ctl", {"action": action})
        assert r.status_code == 200, action
        html5_strict(r.text)

    click_and_load(browser, browser.find_element(
        By.XPATH, "//form[@action='/logout']//input[@type='submit']"))
    assert browser.current_url == s.base + "/login"
    browser.get(s.base + "/")
    assert browser.current_url == s.base + "/login"


def test_ip_white_list_add_and_remove(configured, home, run_vorn, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    s = start_console_server(configured, home, run_vorn)
    browser_sign_in(browser, s.base, "qelvo", "secret")
    browser.get(s.base + "/ctl")
    browser.find_element(By.CSS_SELECTOR, "#menu .dropdown-toggle").click()
    WebDriverWait(browser, waits.DEADLINE).until(
        ec.visibility_of(submit_of(browser, "ips_whitelist")))
    click_and_load(browser, submit_of(browser, "ips_whitelist"))
    form = browser.find_element(By.XPATH, "//form[input[@name='action' and @value='whitelist_ip']]")
    form.find_element(By.NAME, "ip").send_keys("192.0.2.0/24")
    click_and_load(browser, form.find_element(By.XPATH, ".//input[@value='Добавить']"))
    cells = browser.find_elements(By.CSS_SELECTOR, "table tbody td")
    assert cells[0].text == "192.0.2.0/24"
    click_and_load(browser, cells[1].find_element(By.XPATH, ".//input[@value='Удалить из списка']"))
    assert browser.find_element(By.CSS_SELECTOR, "div.alert-secondary").text == "Нет адресов IP"
    assert not browser.find_elements(By.TAG_NAME, "table")


def test_global_rules_before_any_domain_is_bound(configured, home, run_vorn, browser):
    """The domain choice with no domain to choose says to bind one first,
    and a choice posted without a domain leads back to it."""
    from selenium.webdriver.common.by import By
    s = start_console_server(configured, home, run_vorn)
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, submit_of(browser, "global_rules_domains"))
    assert browser.title == "Панель управления Vorn | Управление правилами для следующего домена"
    assert browser.find_element(By.CSS_SELECTOR, "div[role=alert]").text == (
        "Нет почтовых доменов. Сначала привяжите домен к хранилищу почты: "
        "«Хранилища почты» → «Добавить хранилище».")
    assert not browser.find_elements(By.XPATH, "//input[@value='Далее']")
    # What the empty choice of an older page posted.
    doc = html5_strict(s.admin().post("/ctl", {"action": "global_rules"}).text)
    assert "Сначала привяжите домен" in "".join(doc.find(".//div[@role='alert']").itertext())


def test_a_queue_directory_broken_while_the_server_runs(configured, home, run_vorn, browser,
                                                        tmp_path):
    """The queue's pages and the dashboard say that the queue does not work
    and which field to mend as soon as its directory becomes unusable, and
    work again once it is mended, with no restart."""
    from selenium.webdriver.common.by import By
    queue = tmp_path / "queue"
    set_setting(configured, "SmtpQueue", QUEUE)
    set_setting(configured, f"plugins|3|{QUEUE}|SMTPQueueDir", str(queue))
    s = start_console_server(configured, home, run_vorn)
    browser_sign_in(browser, s.base, "qelvo", "secret")
    links = ("Состояние очереди и управление ею", "Список писем в очереди")
    # The queue's entry page, open in a tab for each of its links.
    tabs = []
    for _ in links:
        if tabs:
            browser.switch_to.new_window("tab")
        browser.get(s.base + "/ctl")
        click_and_load(browser, submit_of(browser, "smtp_queue"))
        click_and_load(browser, browser.find_element(
            By.XPATH, "//input[@value='Панель управления']"))
        assert browser.title.endswith("| Панель управления очередью SMTP")
        tabs.append(browser.current_window_handle)

    queue.rename(tmp_path / "queue.moved")
    queue.write_text("x")
    why = "Поле «Root directory path of smtp queue files»: это не каталог"
    for tab, link in zip(tabs, links):
        browser.switch_to.window(tab)
        click_and_load(browser, browser.find_element(By.XPATH, f"//input[@value='{link}']"))
        assert browser.title.endswith("| Очередь SMTP не работает"), link
        assert browser.find_element(By.CSS_SELECTOR, "div.alert-danger").text == why, link
    browser.get(s.base + "/ctl")
    assert f"Очередь не работает. {why}" in [
        e.text for e in browser.find_elements(By.CSS_SELECTOR, "div.alert-danger")]

    queue.unlink()
    (tmp_path / "queue.moved").rename(queue)
    browser.refresh()
    assert not browser.find_elements(By.CSS_SELECTOR, "div.alert-danger")
    click_and_load(browser, submit_of(browser, "smtp_queue"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Панель управления']"))
    click_and_load(browser, browser.find_element(
        By.XPATH, "//input[@value='Состояние очереди и управление ею']"))
    assert browser.title.endswith("| Состояние очереди и управление ею")
