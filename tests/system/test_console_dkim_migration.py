"""The DKIM key pages and the migration-mode pages on one server with three
local domains: keys made in Chromium and checked with openssl, the refused
saves, and a migrating domain whose unmoved mailboxes get their mail on an
old server (aiosmtpd) while moved ones keep it here."""
import base64
import os
import re
import subprocess

import pytest
from aiosmtpd.controller import Controller

import waits
from conftest import Vorn, configure, free_port
from console_kit import (await_port, browser, browser_sign_in, click_and_load,  # noqa: F401
                        html5_strict, start_console_server)
from settings_kit import bind_maildir, set_setting, stored
from test_console_settingsdb import title_of
from test_queue_delivery import Keep
from test_smtp_rcpt_auth import swaks
from test_smtp_server import QUEUE

# Bound in this order, which is not byte order; local.test has the users.
DOMAINS = ["local.test", "c.test", "b.test"]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server for the module, with the JSON users of local.test and
    queue passes every 200 ms. `restart(**settings)` stores settings that
    the running server keeps in memory and starts it again; every page an
    administrator's client of `signed_in()` was shown is kept in `pages`."""
    if os.path.exists("/etc/vorn.conf"):
        pytest.skip("/etc/vorn.conf exists on this machine and would be read")
    base = tmp_path_factory.mktemp("dkim")
    home, data = base / "home", base / "data"
    home.mkdir()
    data.mkdir()
    started = []

    def start(h, **kw):
        started.append(Vorn(h, extra_env={"VORN_TEST_QUEUE_PERIOD_MS": "200"}, **kw))
        return started[-1]
    configure(home, data, start)
    bind_maildir(data, DOMAINS)
    s = start_console_server(data, home, start, settings={
        "SmtpQueue": QUEUE, f"plugins|3|{QUEUE}|SMTPQueueDir": str(base / "queue"),
        "BlockSpfFailedSenders": False, "CheckGreylist": False, "CheckDnsbl": False,
        "MigrationMode": False})
    s.smtp_port = stored(data, "SMTPListenPort")[0]
    s.pages = []

    def restart(**settings):
        s.vorn.kill()
        for key, value in settings.items():
            set_setting(data, key, value)
        s.vorn = start(home)
        await_port(s.port, vorn=s.vorn)
        await_port(s.smtp_port, vorn=s.vorn)

    def signed_in():
        c = s.admin()
        post = c.post

        def keep(path, fields=None, **kw):
            r = post(path, fields, **kw)
            s.pages.append(r.text)
            return r
        c.post = keep
        return c
    s.restart, s.signed_in = restart, signed_in
    yield s
    for v in started:
        v.kill()


@pytest.fixture(scope="module")
def admin(server):
    return server.signed_in()


def page(r):
    assert r.status_code == 200, r.status_code
    return html5_strict(r.text)


def alerts(doc, kind):
    return ["".join(e.itertext()).strip() for e in doc.iter("div")
            if e.get("class") == f"alert alert-{kind}"]


def is_error(doc):
    return alerts(doc, "danger") == ["ошибка сервера"]


def buttons(doc):
    return [e.get("value") for e in doc.iter("input") if e.get("type") == "submit"]


def rows(doc):
    """The cells' texts of the content table's rows."""
    return [["".join(td.itertext()).strip() for td in tr.findall("td")[:-1]]
            for tr in doc.findall(".//table/tbody/tr")]


def form_of(doc, action):
    """The form that posts `action`."""
    return next(f for f in doc.iter("form")
                if any(i.get("value") == action for i in f.iter("input")))


def options(doc, name):
    select = doc.find(f".//select[@name='{name}']")
    return [(o.get("value"), o.get("selected") is not None) for o in select.iter("option")]


def test_dkim_keys(server, admin, browser):
    from selenium.webdriver.common.by import By
    pem_key = "dkim|{}|privateKeyPem"

    doc = page(admin.post("/ctl", {"action": "dkim"}))
    assert title_of(doc) == "Ключи DKIM"
    assert alerts(doc, "secondary") == ["Нет существующих ключей DKIM"]
    assert "Добавить ключ DKIM" in buttons(doc)
    doc = page(admin.post("/ctl", {"action": "dkim_genkey"}))
    assert title_of(doc) == "Создать ключ DKIM"
    assert options(doc, "mail_domain") == [
        ("local.test", True), ("c.test", False), ("b.test", False)]
    assert doc.find(".//input[@name='selector']").get("value") == "mail"
    bits = doc.find(".//input[@name='bits']")
    assert (bits.get("type"), bits.get("value"), bits.get("min")) == ("number", "1024", "1024")

    # A 2048-bit key for local.test made in Chromium.
    browser_sign_in(browser, server.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='dkim']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Добавить ключ DKIM']"))
    field = browser.find_element(By.NAME, "bits")
    field.clear()
    field.send_keys("2048")
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Сохранить ключ']"))
    assert browser.title.endswith("| Ключи DKIM")
    server.pages.append(browser.page_source)
    doc = page(admin.post("/ctl", {"action": "dkim"}))
    [[domain, line]] = rows(doc)
    assert domain == "local.test"
    assert line.startswith('mail._domainkey.local.test.\tIN\tTXT\t"v=DKIM1; h=sha256; k=rsa; p=')
    p = "".join(re.findall(r'"([^"]*)"', line)).split("p=", 1)[1]
    der = base64.b64decode(p)
    out = subprocess.run(["openssl", "pkey", "-pubin", "-inform", "DER", "-text", "-noout"],
                         input=der, capture_output=True, check=True).stdout.decode()
    assert "Public-Key: (2048 bit)" in out
    form = form_of(doc, "delete_dkim_key")
    assert "Удалить DKIM домена local.test ?" in form.get("onsubmit")

    # Regenerating shows the domain as text, its selector and 1024.
    doc = page(admin.post("/ctl", {"action": "dkim_genkey", "mail_domain": "local.test"}))
    assert doc.find(".//select") is None
    assert "local.test" in "".join(doc.find(".//table//tr/td[2]").itertext())
    assert doc.find(".//input[@name='selector']").get("value") == "mail"
    assert doc.find(".//input[@name='bits']").get("value") == "1024"

    # Refused saves leave the key alone.
    pem = stored(server.data, pem_key.format("local.test"))
    # Typing mistakes come back on the form, naming the field, as typed.
    bits_need = "Поле «Размер ключа в битах»: нужно целое число от 1024 до 4096"
    for selector, size, message in [("mail", "abc", bits_need), ("mail", "", bits_need),
                                    ("mail", "512", bits_need), ("mail", "8192", bits_need),
                                    ("", "1024", "Поле «Селектор»: значение не может быть пустым")]:
        doc = page(admin.post("/ctl", {"action": "save_dkim_key", "mail_domain": "local.test",
                                       "selector": selector, "bits": size}))
        assert alerts(doc, "danger") == [message], (selector, size)
        assert doc.find(".//input[@name='selector']").get("value") == selector
        assert doc.find(".//input[@name='bits']").get("value") == size
        assert stored(server.data, pem_key.format("local.test")) == pem
    doc = page(admin.post("/ctl", {"action": "save_dkim_key", "mail_domain": "elsewhere.test",
                                   "selector": "mail", "bits": "1024"}))
    assert is_error(doc)
    assert stored(server.data, pem_key.format("elsewhere.test")) == []

    # Keys in byte order; the form offers the keyless domain only.
    doc = page(admin.post("/ctl", {"action": "save_dkim_key", "mail_domain": "c.test",
                                   "selector": "s2", "bits": "1024"}))
    assert [r[0] for r in rows(doc)] == ["c.test", "local.test"]
    doc = page(admin.post("/ctl", {"action": "dkim_genkey"}))
    assert options(doc, "mail_domain") == [("b.test", True)]

    doc = page(admin.post("/ctl", {"action": "delete_dkim_key", "mail_domain": "c.test"}))
    assert [r[0] for r in rows(doc)] == ["local.test"]
    assert "Добавить ключ DKIM" in buttons(doc)

    # No page and no journal line shows the private key.
    body = "".join(pem[0].split("\n")[1:-2])
    assert len(body) > 1000
    for text in server.pages + server.vorn.lines:
        assert "PRIVATE KEY" not in text
        assert body[:64] not in text


def test_migration_pages(server, admin):
    data = server.data
    doc = page(admin.post("/ctl", {"action": "migration"}))
    assert title_of(doc) == "Ошибка"
    assert alerts(doc, "danger") == ["Режим миграции выключен"]
    assert "Добавить домен" not in buttons(doc)
    server.restart(MigrationMode=True)
    admin = server.signed_in()
    doc = page(admin.post("/ctl", {"action": "migration"}))
    assert title_of(doc) == "Домены в режиме миграции"
    assert alerts(doc, "secondary") == ["Нет настроенных параметров миграции"]
    assert "Добавить домен" in buttons(doc)
    doc = page(admin.post("/ctl", {"action": "migration_edit", "add": "true"}))
    assert [v for v, _ in options(doc, "mail_domain")] == DOMAINS

    def save(domain, virtual, servers, emails, add=True):
        fields = {"action": "migration_save", "mail_domain": domain,
                  "virtual_domain": virtual, "other_servers": servers,
                  "local_emails": emails}
        if add:
            fields["add"] = "true"
        return page(admin.post("/ctl", fields))

    def keys(domain):
        return {name: stored(data, f"MigrationMode|{domain}|{name}")
                for name in ("Enabled", "VirtualDomain", "LocalEmails", "OtherServers")}

    for virtual, servers, emails, message in [
        ("-.-", "h", "", "Ошибка в виртуальном домене"),
        ("c.test", "h", "", "Ошибка в виртуальном домене"),
        ("v.test", "2001:db8::1", "", "Ошибка в списке серверов"),
        ("v.test", "h", "a@other.test\nb@other.test",
         "Ошибка в списке адресов локальных ящиков"),
    ]:
        doc = save("b.test", virtual, servers, emails)
        assert title_of(doc) == "Параметры миграции", virtual
        assert alerts(doc, "danger") == [message], virtual
        assert options(doc, "mail_domain")[2] == ("b.test", True)
        assert keys("b.test") == {"Enabled": [], "VirtualDomain": [], "LocalEmails": [],
                                  "OtherServers": []}

    doc = save("b.test", "Old.B.Test", "h\r\nh:2525\r\n[2001:db8::1]:2525\r\n2001:db8::1",
               "A@b.test\r\na@b.test\r\nIvan <ivan@b.test>\r\nz@other.test")
    assert rows(doc) == [["b.test", "old.b.test", "2"]]
    assert keys("b.test") == {"Enabled": [1], "VirtualDomain": ["old.b.test"],
                              "LocalEmails": ["a@b.test", "ivan@b.test"],
                              "OtherServers": ["h", "h:2525", "[2001:db8::1]:2525"]}
    assert stored(data, "MigrationMode|Virtual2Dom|old.b.test") == ["b.test"]
    form = form_of(doc, "migration_delete")
    assert "Удалить параметры миграции домена b.test ?" in form.get("onsubmit")

    # A refused edit shows the stored values; a new virtual domain frees the old.
    doc = save("b.test", "-.-", "typed", "", add=False)
    assert alerts(doc, "danger") == ["Ошибка в виртуальном домене"]
    assert doc.find(".//input[@name='virtual_domain']").get("value") == "old.b.test"
    assert doc.find(".//textarea[@name='other_servers']").text == \
        "h\nh:2525\n[2001:db8::1]:2525"
    doc = save("b.test", "new.b.test", "h", "", add=False)
    assert rows(doc) == [["b.test", "new.b.test", "0"]]
    assert stored(data, "MigrationMode|Virtual2Dom|old.b.test") == []

    # Only local domains, each in its state.
    for fields in [{"action": "migration_edit", "mail_domain": "c.test"},
                   {"action": "migration_save", "mail_domain": "elsewhere.test",
                    "add": "true", "virtual_domain": "v", "other_servers": "h"}]:
        assert is_error(page(admin.post("/ctl", fields))), fields

    doc = page(admin.post("/ctl", {"action": "migration_delete", "mail_domain": "b.test"}))
    assert alerts(doc, "secondary") == ["Нет настроенных параметров миграции"]
    assert keys("b.test") == {"Enabled": [], "VirtualDomain": [], "LocalEmails": [],
                              "OtherServers": []}
    assert stored(data, "MigrationMode|Virtual2Dom|new.b.test") == []


def test_unmoved_mailboxes_get_their_mail_on_the_old_server(server):
    # Runs after the migration pages, which switched migration mode on.
    admin = server.signed_in()
    keep = Keep()
    port = free_port()
    old = Controller(keep, hostname="127.0.0.1", port=port)
    old.start()
    try:
        doc = page(admin.post("/ctl", {
            "action": "migration_save", "mail_domain": "local.test", "add": "true",
            "virtual_domain": "old.local.test", "other_servers": f"127.0.0.1:{port}",
            "local_emails": "u@local.test"}))
        assert rows(doc) == [["local.test", "old.local.test", "1"]]
        for rcpt in ("v@local.test", "u@local.test"):
            out = swaks(server.smtp_port, "--to", rcpt, "--header", f"Subject: to {rcpt}")
            assert "<-  250" in out.split("DATA")[-1], out
        waits.until(lambda: keep.envelopes, "the relayed message", server.vorn)
        [env] = keep.envelopes
        assert env.rcpt_tos == ["v@local.test"]
        assert env.mail_from == "v@old.local.test"
        assert b"Subject: to v@local.test" in env.original_content
        server.vorn.wait_line("=> u@local.test local deliver OK")
        inbox = server.data / "mail" / "local.test" / "u" / ".maildir"
        # The run's files reach cur/ together at its end, just after the line.
        [mail] = waits.until(
            lambda: [*(inbox / "new").iterdir(), *(inbox / "cur").iterdir()],
            "the delivered message", server.vorn)
        assert b"Subject: to u@local.test" in mail.read_bytes()
    finally:
        old.stop()
        page(admin.post("/ctl", {"action": "migration_delete", "mail_domain": "local.test"}))
