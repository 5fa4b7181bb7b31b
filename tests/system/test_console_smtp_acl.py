"""The SMTP access-list pages and the banned-address page, on one server
with a local domain and a queue: the lists as the settings database holds
them, bans made by failed console sign-ins from 127.0.0.2, and the sender
black list as the SMTP server applies it."""
import os
import re
import time

import pytest
import requests

from conftest import Vorn, free_port, write_conf, write_defaults
from console_kit import ConsoleServer, add_json_userdb, html5_strict
from settings_kit import MAILDIR, bind_storages, set_list, set_setting, stored
from test_smtp_rcpt_auth import swaks
from test_smtp_server import QUEUE

OUTSIDE = "127.0.0.2"
# An expired ban, and a ban time whose address is not on the banned list.
STALE, ORPHAN = "192.0.2.9", "192.0.2.50"

# action, add, remove, field, title, heading, placeholder, empty notice,
# table class, settings key.
LISTS = [
    ("ips_whitelist", "whitelist_ip", "unwhitelist_ip", "ip",
     "Белый список IP серверов отправителей", "IP сервера отправителя", "IP или CIDR",
     "Нет адресов IP", "table-striped w-auto", "smtp_whitelist|ip"),
    ("ips_blacklist", "blacklist_ip", "unblacklist_ip", "ip",
     "Чёрный список IP серверов отправителей", "IP сервера отправителя", "IP или CIDR",
     "Нет адресов IP", "table-striped", "smtp_blacklist|ip"),
    ("senders_whitelist", "whitelist_sender", "unwhitelist_sender", "email",
     "Белый список email отправителей", "email отправителя", "email или шаблон",
     "Нет адресов email", "table-striped", "smtp_whitelist|sender"),
    ("senders_blacklist", "blacklist_sender", "unblacklist_sender", "email",
     "Чёрный список email отправителей", "email отправителя", "email или шаблон",
     "Нет адресов email", "table-striped", "smtp_blacklist|sender"),
]
KEYS = [row[-1] for row in LISTS]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    if os.path.exists("/etc/vorn.conf"):
        pytest.skip("/etc/vorn.conf exists on this machine and would be read")
    tmp = tmp_path_factory.mktemp("acl")
    home, data = tmp / "home", tmp / "data"
    home.mkdir()
    data.mkdir()
    write_defaults(home, data)
    write_conf(home, data, debug="true", extra=f"ctlPort = {free_port()}\n")
    add_json_userdb(data)
    bind_storages(data, {"local.test": MAILDIR}, desc="Maildir")
    now = int(time.time())
    set_list(data, "security|banned", [STALE])
    settings = {
        "SMTPListenIP": "127.0.0.1", "IMAPListenIP": "127.0.0.1",
        "SMTPListenPort": free_port(), "SMTPSListenPort": free_port(),
        "IMAPListenPort": free_port(), "IMAPSListenPort": free_port(),
        "SmtpQueue": QUEUE, f"plugins|3|{QUEUE}|SMTPQueueDir": str(tmp / "queue"),
        # Nothing after the access lists asks DNS.
        "BlockSpfFailedSenders": False, "CheckGreylist": False, "CheckDnsbl": False,
        f"security|banned|{STALE}|bt": now - 2 * 3600,
        f"security|banned|{ORPHAN}|bt": now,
    }
    for key, value in settings.items():
        set_setting(data, key, value)
    v = Vorn(home)
    try:
        s = ConsoleServer(v, home, data)
        s.smtp_port = settings["SMTPListenPort"]
        yield s
    finally:
        v.kill()


@pytest.fixture(scope="module")
def admin(server):
    return server.admin()


class SourceAdapter(requests.adapters.HTTPAdapter):
    """Connects from the loopback address `source`."""

    def __init__(self, source):
        self.source = source
        super().__init__()

    def init_poolmanager(self, *args, **kwargs):
        kwargs["source_address"] = (self.source, 0)
        super().init_poolmanager(*args, **kwargs)


def outside_client(server):
    c = server.client()
    c.http.mount("http://", SourceAdapter(OUTSIDE))
    return c


def page(client, action, **fields):
    r = client.post("/ctl", {"action": action, **fields})
    assert r.status_code == 200, (action, r.status_code, r.headers.get("Location"))
    return html5_strict(r.text)


def text(element):
    return "".join(element.itertext()).strip()


def title(doc):
    return text(doc.find(".//p[@class='text-center font-weight-bold']"))


def notice(doc):
    """The grey notice of an empty list, or None."""
    alert = doc.find(".//div[@class='alert alert-secondary']")
    return None if alert is None else text(alert)


def rows(doc):
    """The table's rows: (value, hidden fields of its button, button label)."""
    out = []
    for tr in doc.findall(".//table/tbody/tr"):
        value, cell = tr.findall("td")
        form = cell.find("form")
        assert form.get("onsubmit") is None  # no confirmation
        hidden = {i.get("name"): i.get("value") for i in form.findall("input[@type='hidden']")}
        out.append((value.text, hidden, form.find("input[@type='submit']").get("value")))
    return out


def values(doc):
    return [value for value, _, _ in rows(doc)]


@pytest.mark.parametrize("row", LISTS, ids=[row[0] for row in LISTS])
def test_list_page_add_and_remove(server, admin, row):
    action, add, remove, field, name, heading, placeholder, empty, cls, key = row
    doc = page(admin, action)
    assert title(doc) == name
    assert notice(doc) == empty
    assert doc.find(".//table") is None
    # The add form, in the side column, limited in width.
    li = doc.find(".//ul[@id='menu']/li[@style='max-width: 230px;']")
    form = li.find("form")
    assert form.get("action") == "/ctl"
    assert form.find("input[@name='action']").get("value") == add
    box = form.find(".//input[@type='text']")
    assert (box.get("name"), box.get("placeholder")) == (field, placeholder)
    assert form.find(".//input[@type='submit']").get("value") == "Добавить"
    assert "Назад" not in admin.post("/ctl", {"action": action}).text

    doc = page(admin, add, **{field: "192.0.2.7"})
    assert title(doc) == name
    table = doc.find(".//table")
    assert table.get("class") == cls
    assert [text(th) for th in table.findall("thead/tr/th")] == [heading, "Действие"]
    assert rows(doc) == [("192.0.2.7", {"action": remove, field: "192.0.2.7"},
                          "Удалить из списка")]
    assert notice(doc) is None
    assert stored(server.data, key) == ["192.0.2.7"]

    doc = page(admin, remove, **{field: "192.0.2.7"})
    assert title(doc) == name
    assert notice(doc) == empty
    assert stored(server.data, key) == []


def test_store_rules_through_the_pages(server, admin):
    # A move takes the value off the opposite list of its kind.
    page(admin, "blacklist_ip", ip="10.0.0.0/8")
    assert stored(server.data, "smtp_blacklist|ip") == ["10.0.0.0/8"]
    page(admin, "whitelist_ip", ip="9.0.0.1")
    page(admin, "whitelist_ip", ip="10.0.0.2")
    doc = page(admin, "whitelist_ip", ip="10.0.0.0/8")
    assert stored(server.data, "smtp_blacklist|ip") == []
    assert stored(server.data, "smtp_whitelist|ip") == ["9.0.0.1", "10.0.0.2", "10.0.0.0/8"]
    # Listed in byte order.
    assert values(doc) == ["10.0.0.0/8", "10.0.0.2", "9.0.0.1"]

    # No value is checked: words, "|" and markup are kept as typed.
    for value in ("foo bar", "a|b", "<i>&amp;"):
        doc = page(admin, "blacklist_ip", ip=value)
    assert stored(server.data, "smtp_blacklist|ip") == ["foo bar", "a|b", "<i>&amp;"]
    assert values(doc) == ["<i>&amp;", "a|b", "foo bar"]
    assert rows(doc)[0][1] == {"action": "unblacklist_ip", "ip": "<i>&amp;"}

    # Senders are stored lower-cased and removed in any letter case.
    doc = page(admin, "whitelist_sender", email="Bob@X.test")
    assert stored(server.data, "smtp_whitelist|sender") == ["bob@x.test"]
    assert values(doc) == ["bob@x.test"]
    page(admin, "unwhitelist_sender", email="BOB@x.TEST")
    assert stored(server.data, "smtp_whitelist|sender") == []

    # Nothing to change: the list again.
    before = {key: stored(server.data, key) for key in KEYS}
    for action, fields in [("whitelist_ip", {}), ("whitelist_ip", {"ip": " "}),
                           ("unwhitelist_ip", {"ip": ""}),
                           ("unblacklist_ip", {"ip": "192.0.2.200"}),
                           ("blacklist_sender", {"email": ""}),
                           ("unblacklist_sender", {"email": "nobody@x.test"})]:
        doc = page(admin, action, **fields)
        assert "Чёрный" in title(doc) or "Белый" in title(doc), action
    assert {key: stored(server.data, key) for key in KEYS} == before

    # A control character is refused: the error page, no list changed.
    for action, field in [("blacklist_ip", "ip"), ("whitelist_sender", "email")]:
        doc = page(admin, action, **{field: "a\tb"})
        assert doc.find(".//title").text == "Панель управления Vorn | Ошибка"
        assert text(doc.find(".//div[@class='alert alert-danger']")) == "ошибка сервера"
    assert {key: stored(server.data, key) for key in KEYS} == before

    for value in ("9.0.0.1", "10.0.0.2", "10.0.0.0/8"):
        page(admin, "unwhitelist_ip", ip=value)
    for value in ("foo bar", "a|b", "<i>&amp;"):
        doc = page(admin, "unblacklist_ip", ip=value)
    assert notice(doc) == "Нет адресов IP"
    assert all(stored(server.data, key) == [] for key in KEYS)


def test_bans_from_failed_console_sign_ins(server, admin):
    outside = outside_client(server)
    # Opening the page lifts the expired ban.
    assert stored(server.data, f"security|banned|{STALE}|bt")
    doc = page(admin, "banned_ips")
    assert title(doc) == "Заблокированные IP"
    assert notice(doc) == "Нет заблокированных адресов IP"
    assert stored(server.data, "security|banned") == []
    assert not stored(server.data, f"security|banned|{STALE}|bt")
    assert doc.find(".//ul[@id='menu']/li[@style]") is None  # no page buttons
    assert "Назад" not in admin.post("/ctl", {"action": "banned_ips"}).text

    for _ in range(3):
        r = outside.sign_in("qelvo", "wrong")
        assert r.headers.get("Location") == "/login"
    r = outside.sign_in("qelvo", "secret")
    assert r.headers.get("Location") == "/login"  # banned
    doc = page(admin, "banned_ips")
    table = doc.find(".//table")
    assert table.get("class") == "table-striped"
    assert [text(th) for th in table.findall("thead/tr/th")] == ["IP", "Действие"]
    assert rows(doc) == [(OUTSIDE, {"action": "unban_ip", "ip": OUTSIDE}, "Разблокировать")]

    # A value that is not banned reaches no key, not even a ban time.
    for ip in (ORPHAN, "", "x|y"):
        doc = page(admin, "unban_ip", ip=ip)
        assert values(doc) == [OUTSIDE]
    assert stored(server.data, f"security|banned|{ORPHAN}|bt")

    doc = page(admin, "unban_ip", ip=OUTSIDE)
    assert notice(doc) == "Нет заблокированных адресов IP"
    assert not stored(server.data, f"security|banned|{OUTSIDE}|bt")
    outside.signed_in("qelvo", "secret")


def test_sender_black_list_in_smtp(server, admin):
    def send():
        return swaks(server.smtp_port, "--from", "a@spam.test", "--to", "u@local.test",
                     source=OUTSIDE)

    refused = re.compile(r"\[Blacklist SID=\w+\] Sender email=a@spam\.test blacklisted$")
    doc = page(admin, "blacklist_sender", email="*@spam.test")
    assert values(doc) == ["*@spam.test"]
    out = send()
    assert "<** 521 Server does not accept mail" in out, out
    assert refused.search(server.vorn.wait_line("Sender email=a@spam.test blacklisted"))

    page(admin, "unblacklist_sender", email="*@spam.test")
    out = send()
    assert "<-  250 " in out.split("<-  354")[1], out
    # The check comes before the message is queued, in the session's order.
    server.vorn.wait_line("Message queued. Message ID: ")
    assert sum(bool(refused.search(l)) for l in server.vorn.lines) == 1
