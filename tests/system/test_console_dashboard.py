"""The administrator's dashboard and the mailbox user's profile, read from
the real server's settings database, certificate files and DKIM records."""
import subprocess

import pytest

from conftest import write_conf
from console_kit import (DOMAIN, SOURCE_ID, ConsoleServer, add_json_userdb, browser,  # noqa: F401
                        browser_sign_in, conf_port, html5_strict)
from settings_kit import MAILDIR, bind_storages, set_list, set_setting, setting

U = f"u@{DOMAIN}"
PROV_ID = "fedcba9876543210fedcba9876543210"
SERVER = "mail.example.com"
RED = "background: #fbe1df;"
BLOCKS = ["Очередь SMTP", "Интернет-домены", "Антиспам/антивирус",
          "Параметры подключения почтовых клиентов", "Рекомендации для зоны DNS"]
# A record line as the key store writes it, with characters that need
# escaping on a page.
DKIM_LINE = 'sel._domainkey.local.test.\tIN\tTXT\t"v=DKIM1; h=sha256; k=rsa; p=AB+/<&>="'


def start(data, home, run_vorn, prepare):
    """Starts vorn over `data` with the JSON user database of local.test,
    after `prepare(data)` has written its settings."""
    write_conf(home, data, debug="true",
               extra=f"ctlPort = {conf_port(home, 'ctlPort')}\n")
    add_json_userdb(data)
    set_setting(data, "SslCert", str(data / "tls-cert.pem"))
    set_setting(data, "SslKey", str(data / "tls-key.pem"))
    prepare(data)
    return ConsoleServer(run_vorn(home), home, data)


def three_domains(data):
    """local.test: storage and provider; bare.test: storage only;
    prov.test: provider only."""
    bind_storages(data, {DOMAIN: MAILDIR, "bare.test": MAILDIR}, desc="Maildir")
    set_list(data, "UserDBProviders", [SOURCE_ID, PROV_ID])
    for field, value in (("Name", "Prov"), ("MailDomain", "prov.test"),
                         ("PluginName", "jsonFileUserDB"), ("PluginDesc", "JSON 2"),
                         ("UseInGal", False)):
        set_setting(data, f"UserDBProviders|{PROV_ID}|{field}", value)
    set_setting(data, f"dkim|{DOMAIN}|dnsTxt", DKIM_LINE)


@pytest.fixture
def full(configured, home, run_vorn):
    def prepare(data):
        three_domains(data)
        set_setting(data, "MilterHostPort", "127.0.0.1:11332")
        set_setting(data, "MilterScan", True)
        set_setting(data, "SmtpQueue", "sqliteFilesSmtpQueue")
        set_setting(data, "plugins|3|sqliteFilesSmtpQueue|SMTPQueueDir", str(data / "queue"))
    return start(configured, home, run_vorn, prepare)


def make_cert(data):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", f"/CN={SERVER}", "-keyout", str(data / "tls-key.pem"),
                    "-out", str(data / "tls-cert.pem")], check=True, capture_output=True)


def text(el):
    return "".join(el.itertext()).strip() if el is not None else None


def page(r):
    assert r.status_code == 200
    doc = html5_strict(r.text)
    title = text(doc.find(".//p[@class='text-center font-weight-bold']"))
    return doc, title


def blocks(doc):
    """Header cell and data cell of every block, by title."""
    outer = doc.find(".//div/table[@class='table w-auto']")
    rows = outer.find("tbody").findall("tr")
    return [(r.find("th"), r.find("td")) for r in rows]


def inner_rows(td):
    """(header cell, data cell) of each row of the data cell's own table."""
    body = td.find("table/tbody")
    return [(r.find("th"), r.find("td")) for r in body.findall("tr")]


def label(th):
    span = th.find("span")
    return (span.text or "", span.get("style"))


def client_tables(td):
    return {text(th): [(text(h), text(d)) for h, d in inner_rows(cell)]
            for th, cell in inner_rows(td)}


def dns_lines(data, d, dkim=False, tls=False):
    lines = [f"{d}.           \tIN\tMX\t10\t{SERVER}.",
             f'{d}.           \tIN\tTXT\t"v=spf1 mx -all"',
             f'_dmarc.{d}.    \tIN\tTXT\t"v=DMARC1; p=quarantine; rua=mailto:abuse@{d}"']
    if dkim:
        lines.append(DKIM_LINE)
    lines += [f"imap.{d}.      \tIN\tCNAME\t{SERVER}.",
              f"smtp.{d}.      \tIN\tCNAME\t{SERVER}.",
              f"_smtp._tcp.{d}.\tIN\tSRV\t10\t0\t{setting(data, 'SMTPListenPort')}\t{SERVER}."]
    if tls:
        lines += [f"_smtps._tcp.{d}.   \tIN\tSRV\t0\t0\t{setting(data, 'SMTPSListenPort')}\t{SERVER}.",
                  f"_imaps._tcp.{d}.   \tIN\tSRV\t0\t0\t{setting(data, 'IMAPSListenPort')}\t{SERVER}."]
    return "\n".join(lines)


def client_tables_of(data, tls, login=None):
    """The IMAP and SMTP tables of the mail-client block."""
    def rows(proto):
        key = f"{proto}S" if tls else proto
        return client_rows(setting(data, f"{key}ListenPort"), tls, login)
    return {"IMAP": rows("IMAP"), "SMTP": rows("SMTP")}


def client_rows(number, tls, login=None):
    rows = [("Server", SERVER), ("Port", str(number)), ("Шифрование", "SSL/TLS" if tls else ""),
            ("Проверка подлинности", "Простой пароль / Логин")]
    return rows + ([("Логин/Имя пользователя", login)] if login else [])


def test_dashboard_blocks_with_and_without_tls(full):
    admin = full.admin()
    for tls in (False, True, False):
        if tls:
            make_cert(full.data)
        else:
            for name in ("tls-cert.pem", "tls-key.pem"):
                (full.data / name).unlink(missing_ok=True)
        doc, title = page(admin.get("/ctl"))
        assert title == "Информационная панель"
        assert doc.find(".//title").text.endswith("Информационная панель")
        rows = blocks(doc)
        assert [text(th) for th, _ in rows] == BLOCKS
        assert all(th.get("scope") == "row" for th, _ in rows)
        queue, domains, antispam, mail, dns = (td for _, td in rows)

        # The queue tells no host: its description alone.
        assert label(rows[0][0]) == ("Очередь SMTP", "")
        assert text(queue) == "Sqlite metadata and message files"

        got = {}
        for th, td in inner_rows(domains):
            (storage_th, storage_td), (users_th, users_td) = inner_rows(td)
            got[text(th)] = (label(storage_th), text(storage_td), label(users_th),
                             [text(div) for div in users_td.findall("div")])
        assert list(got) == [DOMAIN, "bare.test", "prov.test"]
        assert got == {
            DOMAIN: (("Хранилище", ""), "Maildir",
                     ("Провайдеры БД пользователей", ""), ["JSON"]),
            "bare.test": (("Хранилище", ""), "Maildir",
                          ("Провайдеры БД пользователей", RED), []),
            "prov.test": (("Хранилище", RED), "",
                          ("Провайдеры БД пользователей", ""), ["JSON 2"]),
        }

        assert [(text(h), text(d)) for h, d in inner_rows(antispam)] == [
            ("Milter-агент", "127.0.0.1:11332, Статус: включен")]

        assert client_tables(mail) == client_tables_of(full.data, tls)

        areas = {text(th): td.find("textarea") for th, td in inner_rows(dns)}
        assert list(areas) == [DOMAIN, "bare.test", "prov.test"]
        for d, area in areas.items():
            assert area.text == dns_lines(full.data, d, dkim=d == DOMAIN, tls=tls), (d, tls)
            assert {k: area.get(k) for k in ("cols", "rows", "wrap", "disabled")} == {
                "cols": "80", "rows": "7", "wrap": "off", "disabled": "true"}
        assert "_carddavs" not in admin.get("/ctl").text
        assert "_caldavs" not in admin.get("/ctl").text


def test_profile_of_a_mailbox_user(full):
    user = full.user()
    admin = full.admin()
    for tls in (False, True):
        if tls:
            make_cert(full.data)
        for r in (user.get("/user_ctl"), user.post("/user_ctl", {"action": "main"}),
                  admin.post("/user_ctl", {"action": "main", "user_email": U})):
            doc, title = page(r)
            assert title == f"Профиль пользователя: {U}"
            rows = blocks(doc)
            assert [text(th) for th, _ in rows] == ["Параметры подключения почтовых клиентов"]
            assert client_tables(rows[0][1]) == client_tables_of(full.data, tls, login=U)


def test_no_domain_no_queue_milter_off(configured, home, run_vorn):
    s = start(configured, home, run_vorn,
              lambda data: set_list(data, "UserDBProviders", []))
    doc, title = page(s.admin().get("/ctl"))
    rows = blocks(doc)
    assert [text(th) for th, _ in rows] == BLOCKS
    # No queue chosen.
    assert label(rows[0][0]) == ("Очередь SMTP", RED)
    assert text(rows[0][1]) == ""
    for _, td in (rows[1], rows[4]):
        assert inner_rows(td) == []
    assert [text(d) for _, d in inner_rows(rows[2][1])] == ["Статус: выключен"]


def test_a_failing_block_gives_the_error_page(configured, home, run_vorn):
    def prepare(data):
        three_domains(data)
        # A queue plugin that is not loaded.
        set_setting(data, "SmtpQueue", "noSuchQueue")
    s = start(configured, home, run_vorn, prepare)
    r = s.admin().get("/ctl")
    doc, _ = page(r)
    assert text(doc.find(".//div[@role='alert']")) == "ошибка сервера"
    assert doc.find(".//title").text.endswith("| Ошибка")
    # No partial dashboard: not one block row.
    assert doc.findall(".//th") == []
    s.vorn.wait_line("plugin not found", 5)


def test_dashboard_in_chromium(full, browser, tmp_path):
    from PIL import Image
    from selenium.webdriver.common.by import By
    browser.set_window_size(1280, 800)
    browser_sign_in(browser, full.base, "qelvo", "secret")
    assert browser.current_url == full.base + "/ctl"
    assert browser.title.endswith("Информационная панель")
    # The footer's bar: black, and fixed to the bottom by the stylesheet's
    # "fixed-bottom", so the vendored Bootstrap is applied.
    bar = browser.find_element(By.CSS_SELECTOR, "footer > div")
    assert bar.value_of_css_property("background-color") in ("rgb(0, 0, 0)", "rgba(0, 0, 0, 1)")
    assert bar.value_of_css_property("position") == "fixed"
    shot = tmp_path / "dashboard.png"
    browser.save_screenshot(str(shot))
    with Image.open(shot) as img:
        # Not one colour: some channel has a lowest value below its highest.
        assert any(low < high for low, high in img.convert("RGB").getextrema())
