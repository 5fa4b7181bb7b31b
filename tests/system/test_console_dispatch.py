"""The consoles' dispatch through the real server: actions, the Session's
user and domain, and the first-run settings-database choice."""

from conftest import write_conf
from console_kit import (DOMAIN, MASTER, USERS, Console, await_port, conf_port,  # noqa: F401
                         console_server, html5_strict)

U = f"u@{DOMAIN}"


def page_of(r):
    """A 200 console page, parsed strictly."""
    assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    return html5_strict(r.text)


def menu_forms(doc):
    return doc.findall(".//ul[@id='menu']//form")


def hidden(form, name):
    field = form.find(f".//input[@name='{name}']")
    return None if field is None else field.get("value")


def wait_debug(vorn, text, timeout=None):
    return vorn.wait_line(f"[DEBUG] {text}", timeout)


def test_actions_of_both_consoles(console_server):
    s = console_server
    admin, user = s.admin(), s.user()
    # A GET runs "main", whatever its query says.
    doc = page_of(admin.get("/ctl?action=settings"))
    assert doc.find(".//title").text.endswith("Информационная панель")
    assert not any("settings.Page" in l for l in s.vorn.lines)
    forms = menu_forms(doc)
    assert {f.get("action") for f in forms} == {"/ctl", "/logout"}
    assert "settings" in [hidden(f, "action") for f in forms]

    for client, path, data in [
        (admin, "/ctl", {"x": "1"}),
        (admin, "/ctl", {"action": "rules"}),
        (admin, "/ctl", {"action": "cals_shared_list"}),
        (user, "/user_ctl", {"action": "settings"}),
        # A mailbox user acts for nobody else.
        (user, "/user_ctl", {"action": "main", "user_email": f"v@{DOMAIN}"}),
        # "qelvo" holds no "@": the administrator must name a user.
        (admin, "/user_ctl", {"action": "main"}),
        (admin, "/user_ctl", {"action": "main", "user_email": f"../x@{DOMAIN}"}),
        # No mailbox has an address longer than 320 characters.
        (admin, "/user_ctl", {"action": "main", "user_email": "u" * 310 + f"@{DOMAIN}"}),
        (admin, "/ctl", {"action": "main", "user_email": "u" * 310 + f"@{DOMAIN}"}),
    ]:
        r = client.post(path, data)
        assert (r.status_code, r.headers.get("Location")) == (303, "/"), (path, data)

    # The user's own page: the user menu, acting for the user everywhere.
    for client, data in [(user, {"action": "main", "user_email": f"  {U} "}),
                         (admin, {"action": "main", "user_email": U})]:
        doc = page_of(client.post("/user_ctl", data))
        forms = [f for f in menu_forms(doc) if f.get("action") != "/logout"]
        assert {f.get("action") for f in forms} == {"/user_ctl"}
        assert [hidden(f, "user_email") for f in forms] == [U] * len(forms)
        assert [hidden(f, "action") for f in forms] == ["main", "rules"]
        assert doc.find(".//title").text.endswith(f"Профиль пользователя: {U}")

    # The fields that route to a plugin's pages name a page, a plugin or a
    # source: a longer value is the error page, shown nowhere.
    for field in ("sub_action", "PluginName", "SourceID"):
        posted = {"action": "userdb_ctl", "sub_action": "main",
                  "PluginName": "jsonFileUserDB", "SourceID": "0" * 32,
                  field: "r" * 1001}
        r = admin.post("/ctl", posted)
        assert page_of(r).find(".//div[@role='alert']").text.strip() == \
            "ошибка сервера", field
        assert "r" * 1001 not in r.text, field

    # A page's message travels in "err_msg", shown as posted; one longer
    # than any message is dropped before a page reads it.
    for message, shown in (("x", True), ("x" * 1001, False)):
        r = admin.post("/ctl", {"action": "edit_settingsdb", "err_msg": message})
        page_of(r)
        assert (f">{message}</div>" in r.text) == shown, len(message)
        assert ("x" * 1001 in r.text) is False

    # A master user's sign-in acts for the mailbox.
    master = s.client().signed_in(f"{U}*{MASTER}", USERS[MASTER])
    forms = menu_forms(page_of(master.get("/user_ctl")))
    assert hidden(forms[0], "user_email") == U


def test_first_run_shows_the_settings_database_choice(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data, debug="true")
    v = run_vorn(home)
    await_port(conf_port(home, "httpPort"))
    c = Console(conf_port(home, "httpPort")).signed_in("qelvo", "secret")
    for r in (c.get("/ctl"), c.post("/ctl", {"action": "settings"}),
              c.post("/ctl", {"action": "dkim"})):
        doc = page_of(r)
        assert doc.find(".//title").text.endswith("| Выбор типа БД параметров")
    # Without "new" the form is still that of a new database: none is open.
    doc = page_of(c.post("/ctl", {"action": "edit_settingsdb",
                                  "settingsdb_type": "sqliteSettingsDB"}))
    assert doc.find(".//title").text.endswith("| Настройка новой БД параметров")
    for data, debug in (({"action": "edit_settingsdb"}, "plugin not found"),
                        ({"action": "save_settingsdb"}, "no such key: plugin_name")):
        doc = page_of(c.post("/ctl", data))
        assert doc.find(".//div[@role='alert']").text.strip() == "ошибка сервера"
        v.wait_line(f"[DEBUG] {debug}")
