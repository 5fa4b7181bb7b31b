"""The mail-storage pages through the real server: binding a domain to the
maildir storage in Chromium and by posted forms, the refused domains, the
kept relay password, removal, and the maildir plugin's mailbox pages over
directories the test makes."""
import os

import pytest

import waits
from console_kit import (browser, browser_sign_in, click_and_load,  # noqa: F401
                         console_server, html5_strict)
from settings_kit import stored
from test_console_settingsdb import page_of, title_of

MAILDIR = "maildirStorage"
ROOT_KEY = f"plugins|2|{MAILDIR}"


def settings(root, smart_host=""):
    """A whole settings form of the maildir storage."""
    return {"MailDirRoot": str(root), "dfArchive": "Архив", "dfDrafts": "Черновики",
            "dfJunk": "Спам", "dfSent": "Отправленные", "dfTrash": "Корзина",
            "smart_host": smart_host, "DefaultUserQuota": "51200",
            "TrashAdditionalQuota": "100", "QuotaNotifyThreshold": "90"}


def add(admin, domain, root):
    return admin.post("/ctl", {"action": "add_mail_storage_settings", "idx": "0",
                               "mail_domain": domain, "plugin_name": MAILDIR,
                               **settings(root)})


def posted_form(doc):
    """What the browser would post for the settings form of `doc`."""
    form = doc.find(".//form[@enctype='application/x-www-form-urlencoded']")
    return {e.get("name"): e.get("value") or "" for e in form.iter("input")
            if e.get("name") and e.get("type") in ("hidden", "text", "number", "password")}


def alerts(doc, kind):
    return [e.text.strip() for e in doc.iter("div") if e.get("class") == f"alert alert-{kind}"]


def is_error(r):
    return alerts(page_of(r), "danger") == ["ошибка сервера"]


def test_bindings(console_server, browser, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    s = console_server
    admin = s.admin()
    root = tmp_path / "mail"
    seen = []  # every page's text

    def post(fields):
        r = admin.post("/ctl", fields)
        seen.append(r.text)
        return r

    # A fresh database binds nothing.
    r = post({"action": "mail_storages"})
    doc = page_of(r)
    assert title_of(doc) == "Хранилища почты"
    assert alerts(doc, "secondary") == ["Нет существующих хранилищ почты"]
    assert doc.find(".//input[@value='Добавить хранилище']") is not None
    assert doc.find(".//input[@value='Назад']") is None

    # The first binding in Chromium.
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='mail_storages']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Добавить хранилище']"))
    assert browser.title.endswith("| Выбор типа добавляемого хранилища")
    choice = Select(browser.find_element(By.NAME, "storage_type"))
    assert [(o.text, o.get_attribute("value")) for o in choice.options] == \
        [("Maildir mail storage", MAILDIR)]
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Далее']"))
    assert browser.title.endswith("| Добавление хранилища почты")
    browser.find_element(By.NAME, "mail_domain").send_keys("Example.TEST")
    box = browser.find_element(By.NAME, "MailDirRoot")
    assert box.get_attribute("value") == "/var/mail"
    box.clear()
    box.send_keys(str(root))
    submit = browser.find_element(By.XPATH, "//input[@value='Добавить']")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", submit)
    click_and_load(browser, submit)
    assert browser.title.endswith("| Хранилища почты")
    label = browser.find_element(By.XPATH, "//button[b='example.test']")
    assert label.get_attribute("innerHTML") == \
        "<b>example.test</b> <sub>(Maildir mail storage)</sub>"
    assert stored(s.data, "MailStorages") == ["example.test"]
    # Its mailboxes, before any mail came for it: none yet.
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Панель управления']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Почтовые ящики']"))
    assert browser.title.endswith("| Почтовые ящики домена example.test")
    assert "Всего ящиков: 0" in browser.find_element(By.TAG_NAME, "body").text
    assert not root.exists()

    # Refused domains show the same plugin's form again, as typed, and
    # store nothing.
    for bad in ["-.-", "a/b", "x|y", "..", "a b"]:
        doc = page_of(add(admin, bad, root))
        assert title_of(doc) == "Добавление хранилища почты", bad
        assert alerts(doc, "danger") == ["Неправильный почтовый домен"], bad
        assert posted_form(doc)["plugin_name"] == MAILDIR
        assert posted_form(doc)["mail_domain"] == bad
        assert posted_form(doc)["MailDirRoot"] == str(root)
    # An internationalized name is bound in the ASCII form mail names it in.
    for good in ["почта.рф", "12345"]:
        assert title_of(page_of(add(admin, good, root))) == "Хранилища почты"
    assert stored(s.data, "MailStorages") == ["example.test", "xn--80a1acny.xn--p1ai", "12345"]
    # A domain bound already is refused on the form, as typed.
    doc = page_of(add(admin, "EXAMPLE.test", root))
    assert title_of(doc) == "Добавление хранилища почты"
    assert alerts(doc, "danger") == [
        "Поле «Почтовый домен»: домен уже привязан к хранилищу почты"]
    assert posted_form(doc)["mail_domain"] == "EXAMPLE.test"
    assert posted_form(doc)["MailDirRoot"] == str(root)
    for fields in [{"idx": "abc"}, {"idx": "-1"}, {"idx": "4"}, {"idx": "0"},
                   {"idx": "0", "storage_type": "nope"}]:
        assert is_error(post({"action": "edit_mail_storage", **fields})), fields
    assert stored(s.data, "MailStorages") == ["example.test", "xn--80a1acny.xn--p1ai", "12345"]

    # The relay's password is stored but never shown, and survives an
    # unchanged save.
    doc = page_of(post({"action": "edit_mail_storage", "idx": "1"}))
    assert title_of(doc) == "Параметры хранилища почты домена example.test"
    fields = posted_form(doc)
    assert fields["action"] == "update_mail_storage_settings"
    assert fields["mail_domain"] == "example.test"
    fields["smart_host"] = "u:s3cret@h:2525"
    assert title_of(page_of(post(fields))) == "Хранилища почты"
    pass_key = f"{ROOT_KEY}|example.test|SmartHost|Pass"
    assert stored(s.data, pass_key) == ["s3cret"]
    fields = posted_form(page_of(post({"action": "edit_mail_storage", "idx": "1"})))
    assert fields["smart_host"] == "u@h:2525"
    assert title_of(page_of(post(fields))) == "Хранилища почты"
    assert stored(s.data, pass_key) == ["s3cret"]
    assert stored(s.data, f"{ROOT_KEY}|example.test|SmartHost|User") == ["u"]

    # Deleting with another plugin's name changes nothing.
    domains_key = f"{ROOT_KEY}|mailDomains"
    assert stored(s.data, domains_key) == ["example.test", "xn--80a1acny.xn--p1ai", "12345"]
    for plugin in ["jsonFileUserDB", "nope"]:
        assert is_error(post({"action": "delete_mail_storage",
                              "mail_domain": "example.test", "plugin_name": plugin}))
    assert stored(s.data, "MailStorages") == ["example.test", "xn--80a1acny.xn--p1ai", "12345"]
    assert stored(s.data, domains_key) == ["example.test", "xn--80a1acny.xn--p1ai", "12345"]
    assert stored(s.data, pass_key) == ["s3cret"]
    doc = page_of(post({"action": "delete_mail_storage",
                        "mail_domain": "example.test", "plugin_name": MAILDIR}))
    assert title_of(doc) == "Хранилища почты"
    assert stored(s.data, "MailStorages") == ["xn--80a1acny.xn--p1ai", "12345"]
    assert stored(s.data, domains_key) == ["xn--80a1acny.xn--p1ai", "12345"]
    assert stored(s.data, pass_key) == []

    assert not any("s3cret" in text for text in seen)
    assert not any("s3cret" in line for line in s.vorn.lines)


def emails(doc):
    return [e.get("value") for e in doc.iter("input") if e.get("name") == "email"]


def test_mailbox_pages(console_server, browser, tmp_path):
    from selenium.webdriver.common.by import By
    s = console_server
    admin = s.admin()
    root = tmp_path / "mail"
    domain_dir = root / "example.test"
    assert title_of(page_of(add(admin, "example.test", root))) == "Хранилища почты"
    locals_ = ["a"] + [f"m{i:02d}" for i in range(50)]
    for local in locals_:
        (domain_dir / local / ".maildir" / "cur").mkdir(parents=True)
        (domain_dir / local / ".maildir" / "cur" / "1").write_text("mail")
    (domain_dir / "vorn_rules.json").write_text("[]")
    os.symlink(domain_dir / "m00", domain_dir / "alias")

    def ctl(**fields):
        return admin.post("/ctl", {"action": "mailstor_ctl", "PluginName": MAILDIR,
                                   "MailDomain": "example.test", **fields})

    first = page_of(ctl(sub_action="mailboxes", page="1"))
    assert title_of(first) == "Почтовые ящики домена example.test"
    assert "Всего ящиков: 51" in "".join(first.itertext())
    assert emails(first) == [f"{l}@example.test" for l in locals_[:50]]
    assert first.find(".//div[@class='btn-group btn-lg btn-block px-0 d-flex "
                      "justify-content-center']") is not None
    assert emails(page_of(ctl(sub_action="mailboxes", page="2"))) == ["m49@example.test"]
    assert emails(page_of(ctl(sub_action="mailboxes", page="0"))) == emails(first)
    assert is_error(ctl(sub_action="mailboxes", page=""))

    # Through the console in Chromium, down to one mailbox's removal.
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='mail_storages']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Панель управления']"))
    assert browser.title.endswith("| Панель управления почтовым хранилищем")
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Почтовые ящики']"))
    assert browser.title.endswith("| Почтовые ящики домена example.test")
    row = browser.find_element(By.XPATH, "//tr[td[normalize-space()='a@example.test']]")
    page = browser.find_element(By.TAG_NAME, "html")
    button = row.find_element(By.XPATH, ".//input[@value='Удалить']")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
    button.click()
    alert = browser.switch_to.alert
    assert alert.text == "Удалить ящик a@example.test?"
    alert.accept()
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))
    WebDriverWait(browser, waits.DEADLINE).until(lambda b: "Всего ящиков: 50" in b.page_source)
    assert not (domain_dir / "a").exists()

    # Refused: nothing goes.
    for fields in [{"email": "@x"}, {"email": ".@x"}, {"email": "..@x"},
                   {"email": "m01/x@x"}, {"email": "x"}, {"email": "m01\0@x"},
                   {"email": "m01@x", "MailDomain": "other.test"},
                   {"email": "m01@x", "PluginName": "nope"}]:
        assert is_error(ctl(sub_action="delete_mailbox", **fields)), fields
    assert sorted(p.name for p in domain_dir.iterdir()) == \
        sorted(locals_[1:] + ["alias", "vorn_rules.json"])
    # A posted settings root is not taken.
    doc = page_of(ctl(sub_action="delete_mailbox", email="m01@x",
                      sdb_plugin_root="plugins|2|forged"))
    assert "m01@example.test" not in emails(doc)
    assert not (domain_dir / "m01").exists()
    # A link posted as a mailbox goes; what it leads to stays.
    page_of(ctl(sub_action="delete_mailbox", email="alias@example.test"))
    assert not os.path.lexists(domain_dir / "alias")
    assert (domain_dir / "m00" / ".maildir" / "cur" / "1").exists()

    for fields in [{}, {"sub_action": "nope"}]:
        assert is_error(ctl(**fields)), fields
    doc = page_of(ctl(sub_action="main"))
    assert title_of(doc) == "Панель управления почтовым хранилищем"
