"""The user-database provider pages and the JSON user database's own pages
through the real server: providers added, renamed and removed by posted
forms, the LDAP plugin's settings stored without a directory server, and
a mailbox user created in Chromium who then signs in with that password."""
import hashlib
import json
import re

from console_kit import (SOURCE_ID, ConsoleServer, browser,  # noqa: F401
                         browser_sign_in, click_and_load, console_server, html5_strict)
from settings_kit import stored
from test_console_settingsdb import title_of

JSON = "jsonFileUserDB"
LDAP = "ldapUserDB"


def alerts(doc, kind):
    return [e.text.strip() for e in doc.iter("div") if e.get("class") == f"alert alert-{kind}"]


def inputs(doc):
    """Name and value of every visible or hidden input and text area of the
    page's forms, in order."""
    fields = []
    for e in doc.iter():
        if e.tag not in ("input", "textarea") or not e.get("name") or e.get("type") == "submit":
            continue
        value = (e.text or "") if e.tag == "textarea" else (e.get("value") or "")
        fields.append((e.get("name"), value))
    return fields


class Pages:
    """The administrator's requests; every answer must parse as strict
    HTML, and every text is kept for the leak checks."""

    def __init__(self, server):
        self.admin = server.admin()
        self.texts = []

    def post(self, fields):
        r = self.admin.post("/ctl", fields)
        assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
        self.texts.append(r.text)
        return html5_strict(r.text), r.text

    def doc(self, fields):
        return self.post(fields)[0]

    def ctl(self, source_id, sub_action, **fields):
        return self.doc({"action": "userdb_ctl", "sub_action": sub_action,
                         "PluginName": JSON, "SourceID": source_id, **fields})


def is_error(doc):
    return alerts(doc, "danger") == ["ошибка сервера"]


def providers(data):
    ids = stored(data, "UserDBProviders")
    return [(stored(data, f"UserDBProviders|{i}|Name")[0],
             stored(data, f"UserDBProviders|{i}|MailDomain")[0]) for i in ids]


def add_json(pages, name, domain, directory):
    return pages.doc({"action": "add_usedb_provider_settings", "idx": "0",
                      "name": name, "mail_domain": domain, "plugin_name": JSON,
                      "Dir": str(directory), "MasterUsersGroup": ""})


def test_providers(console_server, tmp_path):
    s = console_server
    pages = Pages(s)
    # The server starts with the provider "Users" of local.test.
    doc, text = pages.post({"action": "userdb_providers"})
    assert title_of(doc) == "Провайдеры БД пользователей"

    doc = add_json(pages, "main", "Example.test", tmp_path / "main")
    assert title_of(doc) == "Провайдеры БД пользователей"
    text = pages.texts[-1]
    assert "<b>main</b> <sub>(JSON File User DB)</sub>" in text
    assert text.count('value="Панель управления"') == 2
    ids = stored(s.data, "UserDBProviders")
    assert ids[0] == SOURCE_ID and re.fullmatch("[0-9a-f]{32}", ids[1])
    main_id = ids[1]
    assert providers(s.data) == [("Users", "local.test"), ("main", "example.test")]
    assert main_id in stored(s.data, f"plugins|1|{JSON}|SourceIDs")

    # An LDAP provider is stored from its own form, with no panel button.
    doc = pages.doc({"action": "add_userdb_provider"})
    assert title_of(doc) == "Выбор типа добавляемого провайдера"
    assert [o.get("value") for o in doc.iter("option")] == [JSON, LDAP]
    doc = pages.doc({"action": "edit_userdb_provider", "idx": "0", "provider_type": LDAP})
    assert title_of(doc) == "Добавление провайдера БД пользователей"
    form = dict(inputs(doc))
    assert form["action"] == "add_usedb_provider_settings" and form["name"] == ""
    form.update(name="directory", mail_domain="ldap.test", ConnectPassword="ldap-s3cret")
    doc = pages.doc(form)
    assert title_of(doc) == "Провайдеры БД пользователей"
    assert pages.texts[-1].count('value="Панель управления"') == 2
    assert "<b>directory</b> <sub>(" in pages.texts[-1]
    ldap_id = stored(s.data, "UserDBProviders")[2]

    # Refusals of the add form: the name first, then the domain.
    for name, domain, message in [("---", "x.test", "Неправильное название провайдера"),
                                  ("---", "...", "Неправильное название провайдера"),
                                  ("other", "...", "Неправильный почтовый домен")]:
        doc = add_json(pages, name, domain, tmp_path / "x")
        assert title_of(doc) == "Добавление провайдера БД пользователей"
        assert alerts(doc, "danger") == [message]
        assert dict(inputs(doc))["plugin_name"] == JSON
    taken = "Поле «Название провайдера»: провайдер с таким названием уже есть"
    doc = add_json(pages, "main", "other.test", tmp_path / "x")
    assert alerts(doc, "danger") == [taken]
    assert (dict(inputs(doc))["name"], dict(inputs(doc))["Dir"]) == ("main", str(tmp_path / "x"))
    assert len(providers(s.data)) == 3

    # The edit form of an existing provider.
    doc = pages.doc({"action": "edit_userdb_provider", "idx": "2"})
    assert title_of(doc) == "Параметры провайдера БД пользователей домена example.test"
    form = inputs(doc)
    assert [n for n, _ in form if n == "mail_domain"] == ["mail_domain"]
    assert doc.find(".//input[@type='text'][@name='mail_domain']") is None
    fields = dict(form)
    assert (fields["id"], fields["mail_domain"], fields["name"]) == (main_id, "example.test", "main")
    assert fields["action"] == "update_userdb_provider_settings"

    # Renaming: to a taken name is refused, to a free one works.
    before = providers(s.data)
    doc = pages.doc({**fields, "name": "Users"})
    assert alerts(doc, "danger") == [taken]
    assert dict(inputs(doc))["name"] == "Users"
    assert providers(s.data) == before
    doc = pages.doc({**fields, "name": "renamed"})
    assert "<b>renamed</b> <sub>(JSON File User DB)</sub>" in pages.texts[-1]
    # A forged identifier reaches nothing.
    source_ids = stored(s.data, f"plugins|1|{JSON}|SourceIDs")
    for forged in ["f" * 32, ldap_id, "../../etc"]:
        assert is_error(pages.doc({**fields, "id": forged}))
        assert is_error(pages.doc({"action": "delete_userdb_provider",
                                   "plugin_name": JSON, "id": forged}))
        assert is_error(pages.ctl(forged, "main"))
    assert stored(s.data, f"plugins|1|{JSON}|SourceIDs") == source_ids

    # The LDAP password is never shown and survives a save that leaves it
    # empty.
    pass_key = f"plugins|1|{LDAP}|{ldap_id}|ConnectPassword"
    assert stored(s.data, pass_key) == ["ldap-s3cret"]
    doc = pages.doc({"action": "edit_userdb_provider", "idx": "3"})
    fields = dict(inputs(doc))
    assert fields["ConnectPassword"] == ""
    assert title_of(pages.doc(fields)) == "Провайдеры БД пользователей"
    assert stored(s.data, pass_key) == ["ldap-s3cret"]

    # Removal: not with another plugin's name.
    assert is_error(pages.doc({"action": "delete_userdb_provider",
                               "plugin_name": JSON, "id": ldap_id}))
    doc = pages.doc({"action": "delete_userdb_provider", "plugin_name": LDAP, "id": ldap_id})
    assert title_of(doc) == "Провайдеры БД пользователей"
    assert providers(s.data) == [("Users", "local.test"), ("renamed", "example.test")]
    assert stored(s.data, pass_key) == []
    assert not any("ldap-s3cret" in t for t in pages.texts)
    assert not any("ldap-s3cret" in line for line in s.vorn.lines)


def user_form(doc):
    return {n: v for n, v in inputs(doc)}


def test_json_user_pages(console_server, browser, tmp_path):
    from selenium.webdriver.common.by import By
    s = console_server
    pages = Pages(s)
    add_json(pages, "main", "Example.test", tmp_path / "main")
    sid = stored(s.data, "UserDBProviders")[1]
    path = tmp_path / "main" / f"jsonUserDB_{sid}.gob"

    doc = pages.ctl(sid, "main")
    assert title_of(doc) == "Управление локальной базой пользователей и групп JSON"
    buttons = [dict(inputs(form)) for form in doc.iter("form")
               if dict(inputs(form)).get("action") == "userdb_ctl"]
    assert [(b["sub_action"], b["SourceID"], b["PluginName"]) for b in buttons] == [
        ("user_list", sid, JSON), ("group_list", sid, JSON), ("redirect_list", sid, JSON)]
    assert is_error(pages.ctl(sid, "nope"))
    assert is_error(pages.ctl("0" * 32, "main"))

    # A user made in Chromium, from the providers' list on.
    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='userdb_providers']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(
        By.XPATH, f"//form[input[@name='SourceID'][@value='{sid}']]//input[@value='Панель управления']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Пользователи']"))
    assert browser.title.endswith("| Список пользователей в базе JSON")
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Добавить пользователя']"))
    assert browser.title.endswith("| Создание нового пользователя")
    for name, value in [("displayName", "Alice"), ("email", "Alice@Example.test"),
                        ("password", "pw"), ("passVerify", "pw")]:
        browser.find_element(By.NAME, name).send_keys(value)
    submit = browser.find_element(By.XPATH, "//input[@value='Создать пользователя']")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", submit)
    click_and_load(browser, submit)
    assert browser.title.endswith("| Список пользователей в базе JSON")
    assert browser.find_element(By.XPATH, "//td[normalize-space()='Alice@Example.test']")
    users = json.loads(path.read_text())["Users"]
    assert len(users) == 1
    alice = users[0]
    assert alice["Email"] == "Alice@Example.test" and alice["DisplayName"] == "Alice"
    assert alice["Password"] == hashlib.sha512(b"pw").hexdigest()
    assert alice["Quota"] == -1 and re.fullmatch("[0-9a-f]{32}", alice["Uid"])
    assert s.client().sign_in("alice@example.test", "pw").headers.get("Location") == "/"

    # A second user and two groups, written into the file directly.
    db = json.loads(path.read_text())
    db["Users"].append({"Uid": "b" * 32, "Email": "bob@example.test", "Password": "",
                        "DisplayName": "Bob", "AlternateEmails": None, "Quota": 5})
    db["Groups"] = [{"Gid": "1" * 32, "Name": "Staff", "Email": "staff@example.test",
                     "AlternateEmails": None, "MemberGroups": None,
                     "MemberUsers": [alice["Uid"], "b" * 32]},
                    {"Gid": "2" * 32, "Name": "Ops", "Email": "ops@example.test",
                     "AlternateEmails": None, "MemberGroups": None,
                     "MemberUsers": ["b" * 32, alice["Uid"]]}]
    path.write_text(json.dumps(db))
    before = path.read_bytes()

    new = {"displayName": "Carol", "email": "carol@example.test", "alternateEmails": "",
           "quota": "", "password": "pw-c", "passVerify": "pw-c"}
    for changes, message in [
            ({"email": "ALICE@example.test", "passVerify": "x"},
             "Другой пользователь с таким адресом e-mail уже есть в БД"),
            ({"passVerify": "x"}, "Пароли не совпадают"),
            ({"displayName": ""}, "Полное имя не может быть пустым"),
            ({"alternateEmails": "c2@example.test\nStaff@example.test"},
             "В БД есть группа с таким адресом e-mail")]:
        posted = {**new, **changes}
        doc = pages.ctl(sid, "save_new_user", **posted)
        assert title_of(doc) == "Создание нового пользователя", message
        assert alerts(doc, "danger") == [message]
        form = user_form(doc)
        for key in ("displayName", "email", "alternateEmails"):
            assert form[key] == posted[key], key
        assert form["password"] == form["passVerify"] == ""
        assert path.read_bytes() == before
    doc = pages.ctl(sid, "save_new_user", **{**new, "quota": "-5"})
    assert title_of(doc) == "Список пользователей в базе JSON"
    assert json.loads(path.read_text())["Users"][2]["Quota"] == -5

    # The edit form saved unchanged; an empty quota keeps the stored one.
    doc = pages.ctl(sid, "edit_user", uid="b" * 32)
    assert title_of(doc) == "Редактирование параметров пользователя [Bob]"
    form = user_form(doc)
    assert form["quota"] == "5" and "password" not in form
    form["quota"] = ""
    assert title_of(pages.doc(form)) == "Список пользователей в базе JSON"
    assert json.loads(path.read_text())["Users"][1]["Quota"] == 5

    # A uid that names no user shows the list and changes nothing.
    before = path.read_bytes()
    for sub_action in ["edit_user", "update_user", "reset_user_password",
                       "save_new_password", "delete_user"]:
        doc = pages.ctl(sid, sub_action, uid="c" * 32, password="x", passVerify="x")
        assert title_of(doc) == "Список пользователей в базе JSON", sub_action
    assert path.read_bytes() == before

    # A new password; only it signs in.
    doc = pages.ctl(sid, "reset_user_password", uid=alice["Uid"])
    assert title_of(doc) == "Новый пароль пользователя [Alice]"
    doc = pages.ctl(sid, "save_new_password", uid=alice["Uid"], password="pw2", passVerify="pw2")
    assert title_of(doc) == "Список пользователей в базе JSON"
    assert s.client().sign_in("alice@example.test", "pw").headers.get("Location") != "/"
    assert s.client().sign_in("alice@example.test", "pw2").headers.get("Location") == "/"

    # Deleting a member of two groups.
    pages.ctl(sid, "delete_user", uid=alice["Uid"])
    db = json.loads(path.read_text())
    assert [u["Email"] for u in db["Users"]] == ["bob@example.test", "carol@example.test"]
    assert [g["MemberUsers"] for g in db["Groups"]] == [["b" * 32], ["b" * 32]]

    digests = [hashlib.sha512(p).hexdigest() for p in (b"pw", b"pw2", b"pw-c")]
    for text in pages.texts + [browser.page_source] + s.vorn.lines:
        assert not any(d in text for d in digests)
        assert "pw2" not in text and "pw-c" not in text


def test_the_empty_user_file_is_written_only_for_a_new_or_moved_provider(
        console_server, tmp_path, run_vorn):
    """A new provider, and one moved to a directory that holds no file of
    it, get an empty user file, and the page after the save says so; a
    save into the provider's own directory, or back into one that holds
    its file, writes nothing. The server started again serves the file."""
    s = console_server
    pages = Pages(s)
    made = "В каталоге не было файла базы пользователей: создан новый, пустой файл {}."
    empty = {"Users": None, "Groups": None, "Redirects": None}
    doc = add_json(pages, "main", "example.test", tmp_path / "main")
    sid = stored(s.data, "UserDBProviders")[1]
    path = tmp_path / "main" / f"jsonUserDB_{sid}.gob"
    assert title_of(doc) == "Провайдеры БД пользователей"
    assert alerts(doc, "warning") == [made.format(path)]
    assert json.loads(path.read_text()) == empty
    # A user, so that the file is told apart from an empty one.
    pages.ctl(sid, "save_new_user", displayName="Ann", email="ann@example.test",
              alternateEmails="", quota="", password="pw", passVerify="pw")
    kept = path.read_bytes()
    fields = dict(inputs(pages.doc({"action": "edit_userdb_provider", "idx": "2"})))
    moved = tmp_path / "moved"
    moved.mkdir()
    moved_path = moved / f"jsonUserDB_{sid}.gob"
    for typed, note in [(tmp_path / "main", None), (moved, made.format(moved_path)),
                        (tmp_path / "main", None), (moved, None)]:
        doc = pages.doc({**fields, "Dir": str(typed)})
        assert title_of(doc) == "Провайдеры БД пользователей", typed
        assert alerts(doc, "warning") == ([note] if note else []), typed
        assert alerts(doc, "danger") == [], typed
    assert path.read_bytes() == kept
    assert json.loads(moved_path.read_text()) == empty

    pages.doc({**fields, "Dir": str(tmp_path / "main")})
    assert s.client().sign_in("ann@example.test", "pw").headers.get("Location") == "/"
    assert s.vorn.stop() == 0
    again = ConsoleServer(run_vorn(s.home), s.home, s.data)
    assert again.client().sign_in("ann@example.test", "pw").headers.get("Location") == "/"
    assert path.read_bytes() == kept
