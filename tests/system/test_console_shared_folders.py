"""The shared-folder pages of both consoles, over the test server, whose
storage offers shared folders, keeps them in a JSON file and logs every
action it receives."""
import json

import pytest

from console_kit import (DOMAIN, USERS, browser, browser_sign_in,  # noqa: F401
                         click_and_load, storage_server)
from test_console_calendars import back, form_of, is_error, rows, submit, text
from test_console_settingsdb import page_of, title_of

U, V = f"u@{DOMAIN}", f"v@{DOMAIN}"
ADMIN = "qelvo"
OTHER = "other.test"  # the test storage, no user database
MAILDIR = "mdir.test"  # a maildir domain: no shared folders
GROUPS = {"staff": [U], "beta": [], "Alpha": []}
REPORTS = "&BB4EQgRHBFEEQgRL-"  # "Отчёты"
CHANGES = {"create_shared_folder", "delete_shared_folder",
           "shared_folder_add_access", "shared_folder_del_access"}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with storage_server(tmp_path_factory.mktemp("shared_folders"),
                             {DOMAIN: "testStorage", MAILDIR: "maildirStorage",
                              OTHER: "testStorage"}, GROUPS) as s:
        yield s


def folder(name, creator, emails=(), groups=(), domain=DOMAIN):
    return {"Domain": domain, "Creator": creator, "Name": name,
            "Groups": list(groups), "Emails": list(emails)}


def reset(s, *folders):
    """Replaces the storage's shared folders and empties its log."""
    (s.storage / "storage.json").write_text(json.dumps({"shared_folders": list(folders)}))
    (s.storage / "do.jsonl").write_text("")


def logged(s, actions):
    lines = [json.loads(line) for line in (s.storage / "do.jsonl").read_text().splitlines()]
    return [line for line in lines if line["action"] in actions]


def kept(s):
    return json.loads((s.storage / "storage.json").read_text())["shared_folders"]


def hidden(form):
    return {i.get("name"): i.get("value") for i in form.iter("input")
            if i.get("type") == "hidden" and i.get("name") != "action"}


def message(doc):
    alert = doc.find(".//div[@class='alert alert-danger']")
    return None if alert is None else text(alert)


def control(doc, action):
    """The page's own form of `action` in the side column."""
    return doc.find(f".//ul[@id='menu']//form/input[@name='action'][@value='{action}']/..")


def post(client, path, action, **fields):
    return page_of(client.post(path, dict(fields, action=action)))


def test_menus_and_domain_choice(server):
    s = server
    reset(s)
    admin = s.admin()
    doc = post(admin, "/ctl", "main")
    assert doc.find(".//ul[@id='menu']//input[@value='shared_folder_domains']") is not None
    doc = post(admin, "/ctl", "shared_folder_domains")
    assert title_of(doc) == "Общие папки для домена"
    form = form_of(doc, "sf_folder_list")
    assert form.get("action") == "/ctl"
    assert hidden(form) == {"base_dir": ""}
    assert [(o.get("value"), o.get("selected") is not None) for o in form.iter("option")] == \
        [(DOMAIN, True), (OTHER, False)]
    assert text(doc.find(".//td")) == "Почтовый домен"
    assert doc.find(".//ul[@id='menu']//input[@value='Назад']") is None

    doc = post(s.user(), "/user_ctl", "main")
    assert doc.find(".//ul[@id='menu']//input[@value='sf_folder_list']") is not None


def test_lists_of_the_administrator_and_of_users(server):
    s = server
    reset(s, folder("A", U), folder("A.B", V), folder("C.D", V), folder("E", V),
          folder("AB.X", V))
    doc = post(s.admin(), "/ctl", "sf_folder_list", mail_domain=DOMAIN)
    assert title_of(doc) == "Содержимое корневой папки"
    assert [text(th) for th in doc.findall(".//thead//th")] == ["Папка", "Владелец", "Действие"]
    assert [r[:2] for r in rows(doc)] == [["", U], ["", V], ["", V], ["", V]]
    labels = [b.get("value") for b in doc.findall(".//tbody/tr/td[1]//input[@type='submit']")]
    assert labels == ["A", "AB", "C", "E"]
    for tr in doc.findall(".//tbody/tr"):
        group = tr.find(".//div[@class='btn-group btn-lg btn-block px-0']")
        assert [i.get("value") for i in group.iter("input") if i.get("type") == "submit"] == \
            ["Редактировать доступ", "Удалить"]
    # The level C has no folder of its own: its sub-folder's creator stands.
    c_open = doc.findall(".//tbody/tr")[2].find(".//td[1]/form")
    assert hidden(c_open) == {"base_dir": "C", "mail_domain": DOMAIN}
    delete = form_of(doc, "sf_delete_folder")
    assert hidden(delete) == {"base_dir": "", "dir": "A", "mail_domain": DOMAIN}
    assert delete.get("onsubmit") == "return confirm('Удалить папку A?');"
    assert doc.find(".//ul[@id='menu']//input[@value='Назад']") is None
    assert hidden(control(doc, "sf_add_folder_page")) == {"base_dir": "", "mail_domain": DOMAIN}

    # Acting for a user, the administrator keeps his rights and gets the
    # user's forms, which keep naming the user.
    doc = post(s.admin(), "/user_ctl", "sf_folder_list", base_dir="A", user_email=U)
    [row] = doc.findall(".//tbody/tr")
    assert text(row.findall("td")[1]) == V
    edit = form_of(doc, "sf_edit_folder")
    assert edit.get("action") == "/user_ctl"
    assert hidden(edit) == {"base_dir": "A", "dir": "B", "mail_domain": DOMAIN,
                            "user_email": U}
    assert back(doc)[2] == {"base_dir": "", "mail_domain": DOMAIN, "user_email": U}

    # A user: no owner column; another user's folder is not his to change.
    user = s.user()
    doc = post(user, "/user_ctl", "sf_folder_list", mail_domain=OTHER)
    assert [text(th) for th in doc.findall(".//thead//th")] == ["Папка", "Действие"]
    assert [r[1] for r in rows(doc)] == ["", "", "", "Создана другим пользователем"]
    assert form_of(doc, "sf_add_folder_page").get("action") == "/user_ctl"
    assert {line["params"]["mail_domain"] for line in logged(s, {
        "get_shared_folders_names_and_owners", "shared_folder_exists"})} == {DOMAIN}

    doc = post(user, "/user_ctl", "sf_folder_list", base_dir="A")
    assert title_of(doc) == "Содержимое папки: A"
    assert [r[1] for r in rows(doc)] == ["Создана другим пользователем"]
    assert back(doc) == ("/user_ctl", "sf_folder_list", {"base_dir": "", "mail_domain": DOMAIN})
    doc = post(user, "/user_ctl", "sf_folder_list", base_dir="Z")
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Папки отсутствуют"

    # Hand-made changes of another user's folder change nothing.
    before = kept(s)
    for action, extra in (("sf_delete_folder", {}), ("sf_add_email_access", {"email": U}),
                          ("sf_delete_group_access", {"group": "staff"})):
        doc = post(user, "/user_ctl", action, base_dir="", dir="E", **extra)
        assert message(doc) is None, action
    assert kept(s) == before
    assert logged(s, CHANGES) == []
    # Deleting a level that is no folder changes nothing either.
    post(user, "/user_ctl", "sf_delete_folder", base_dir="", dir="C")
    assert kept(s) == before


def test_creating_folders_in_the_browser(server, browser):
    from selenium.webdriver.common.by import By
    s = server
    reset(s, folder("A", U))
    browser_sign_in(browser, s.base, U, USERS[U])
    click_and_load(browser, submit(browser, "sf_folder_list"))
    click_and_load(browser, browser.find_element(By.CSS_SELECTOR, "tbody input[type=submit][value='A']"))
    click_and_load(browser, submit(browser, "sf_add_folder_page"))
    name = browser.find_element(By.NAME, "cname")
    assert name.get_attribute("placeholder") == "Имя папки"
    name.send_keys("a.b/c")
    click_and_load(browser, submit(browser, "sf_add_folder", "Добавить"))
    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == \
        "Редактирование папки: A :: a_b_c"
    assert folder("A.a_b_c", U) in kept(s)

    click_and_load(browser, submit(browser, "sf_folder_list", "Назад"))
    click_and_load(browser, submit(browser, "sf_folder_list", "Назад"))
    click_and_load(browser, submit(browser, "sf_add_folder_page"))
    browser.find_element(By.NAME, "cname").send_keys("Отчёты")
    click_and_load(browser, submit(browser, "sf_add_folder", "Добавить"))
    click_and_load(browser, submit(browser, "sf_folder_list", "Назад"))
    assert [b.get_attribute("value") for b in
            browser.find_elements(By.CSS_SELECTOR, "tbody td:first-child input[type=submit]")] \
        == ["A", "Отчёты"]
    assert [line["params"]["name"] for line in logged(s, {"create_shared_folder"})] == \
        ["A.a_b_c", REPORTS]


def test_refused_creations(server):
    s = server
    reset(s, folder("A", U), folder("A.B", V))
    for client, path, want in (
            (s.admin(), "/ctl", 'Папка "A :: B" существует.'),
            (s.user(V), "/user_ctl", 'Папка "A :: B" существует.'),
            (s.user(U), "/user_ctl", 'Папка "A :: B" создана другим пользователем'),
            (s.user(U), "/user_ctl", "Имя папки не может быть пустым")):
        name = "" if "пуст" in want else "B"
        doc = post(client, path, "sf_add_folder", base_dir="A", cname=name,
                   mail_domain=DOMAIN)
        assert title_of(doc) == "Новая общая папка"
        assert message(doc) == want
        form = form_of(doc, "sf_add_folder")
        assert form.get("action") == path
        assert hidden(form) == {"base_dir": "A", "mail_domain": DOMAIN}
        assert doc.find(".//input[@name='cname']").get("value") is None
    assert logged(s, {"create_shared_folder"}) == []
    # A name of dots alone is a level of its own.
    doc = post(s.user(), "/user_ctl", "sf_add_folder", base_dir="", cname="..")
    assert title_of(doc) == "Редактирование папки: __"


def test_access_pages(server):
    s = server
    reset(s, folder("A", U, emails=["z@x.test", "B@x.test", "a@x.test"],
                    groups=["staff", "Alpha"]),
          folder("O", ADMIN, domain=OTHER))
    user = s.user()
    at = {"base_dir": "", "dir": "A"}
    doc = post(user, "/user_ctl", "sf_edit_folder", **at)
    assert title_of(doc) == "Редактирование папки: A"
    assert [hidden(f) for f in doc.findall(".//ul[@class='list-group']//form")] == \
        [dict(at, mail_domain=DOMAIN)] * 2
    assert back(doc) == ("/user_ctl", "sf_folder_list", {"base_dir": "", "mail_domain": DOMAIN})

    doc = post(user, "/user_ctl", "sf_email_access", **at)
    assert title_of(doc) == "Список доступа для адресов email на папку: A"
    assert [text(th) for th in doc.findall(".//thead//th")] == ["email", "Действие"]
    assert [r[0] for r in rows(doc)] == ["B@x.test", "a@x.test", "z@x.test"]
    add = control(doc, "sf_add_email_access")
    assert hidden(add) == dict(at, mail_domain=DOMAIN)
    assert add.find(".//input[@name='email']").get("placeholder") == "email"
    assert back(doc) == ("/user_ctl", "sf_edit_folder", dict(at, mail_domain=DOMAIN))
    doc = post(user, "/user_ctl", "sf_add_email_access", email="c'\"@x.test", **at)
    assert [r[0] for r in rows(doc)] == ["B@x.test", "a@x.test", "c'\"@x.test", "z@x.test"]
    assert form_of(doc, "sf_delete_email_access").get("onsubmit") == \
        "return confirm('Удалить доступ для email B@x.test?');"
    weird = [f for f in doc.findall(".//tbody//form") if hidden(f)["email"] == "c'\"@x.test"]
    assert weird[0].get("onsubmit") == "return confirm('Удалить доступ для email c@x.test?');"
    doc = post(user, "/user_ctl", "sf_delete_email_access", email="z@x.test", **at)
    assert kept(s)[0]["Emails"] == ["B@x.test", "a@x.test", "c'\"@x.test"]

    doc = post(user, "/user_ctl", "sf_group_access", **at)
    assert title_of(doc) == "Список доступа для групп на папку: A"
    assert [r[0] for r in rows(doc)] == ["Alpha", "staff"]
    add = control(doc, "sf_add_group_access")
    assert [(o.get("value"), o.get("selected") is not None) for o in add.iter("option")] == \
        [("Masters", True), ("beta", False)]
    for group in ("Masters", "beta"):
        doc = post(user, "/user_ctl", "sf_add_group_access", group=group, **at)
    assert control(doc, "sf_add_group_access") is None
    assert [r[0] for r in rows(doc)] == ["Alpha", "Masters", "beta", "staff"]
    doc = post(user, "/user_ctl", "sf_delete_group_access", group="staff", **at)
    assert [r[0] for r in rows(doc)] == ["Alpha", "Masters", "beta"]
    assert kept(s)[0]["Groups"] == ["Alpha", "Masters", "beta"]

    # A domain without a user database offers no groups.
    doc = post(s.admin(), "/ctl", "sf_group_access", base_dir="", dir="O", mail_domain=OTHER)
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Группы отсутствуют"
    assert control(doc, "sf_add_group_access") is None
    # The maildir storage has none of these actions.
    doc = post(s.admin(), "/ctl", "sf_email_access", base_dir="", dir="O", mail_domain=MAILDIR)
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Адреса email отсутствуют"


def test_values_longer_than_any_name_or_path_go_no_further(server):
    s = server
    reset(s, folder("A", U, emails=["a@x.test"]))
    user = s.user()
    at = {"base_dir": "", "dir": "A"}
    long_name = "я" * 1001
    doc = post(user, "/user_ctl", "sf_add_folder", base_dir="A", cname=long_name)
    assert (title_of(doc), message(doc)) == ("Новая общая папка",
                                             "Поле «Имя папки»: не длиннее 1000 знаков")
    assert hidden(form_of(doc, "sf_add_folder")) == {"base_dir": "A", "mail_domain": DOMAIN}
    long_address = "a" * 320 + "@x.test"
    doc = post(user, "/user_ctl", "sf_add_email_access", email=long_address, **at)
    assert message(doc) == "Поле «email»: не длиннее 320 знаков"
    assert [r[0] for r in rows(doc)] == ["a@x.test"]
    assert logged(s, CHANGES) == []

    # A position no folder has is the error page; the pages carry on the
    # position and nothing else that was posted.
    long_path = "p" * 4097
    for action, field in (("sf_folder_list", "base_dir"), ("sf_edit_folder", "dir"),
                          ("sf_delete_folder", "dir"), ("sf_email_access", "base_dir")):
        r = user.post("/user_ctl", dict(at, action=action, **{field: long_path}))
        assert is_error(page_of(r)), action
        assert long_path not in r.text, action
    junk = "j" * 100_000
    r = user.post("/user_ctl", dict(at, action="sf_edit_folder", junk=junk))
    assert [hidden(f) for f in page_of(r).findall(".//ul[@class='list-group']//form")] == \
        [dict(at, mail_domain=DOMAIN)] * 2
    r = user.post("/user_ctl", {"action": "sf_add_folder_page", "base_dir": "A", "junk": junk})
    assert back(page_of(r))[1:] == ("sf_folder_list", {"base_dir": "A", "mail_domain": DOMAIN})
    assert junk not in r.text
    assert logged(s, CHANGES) == []
