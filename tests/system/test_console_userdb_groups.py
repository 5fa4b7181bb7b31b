"""The JSON user database's redirect, group and group-member pages through
the real server: what each form stores in the database file, the refusals
that leave the file as it was, mail to the redirect's and the group's
addresses accepted until they are deleted, and a member added and removed
in Chromium."""
import json

import pytest

import waits
from console_kit import (DOMAIN, SOURCE_ID, browser,  # noqa: F401
                         browser_sign_in, click_and_load, start_console_server)
from settings_kit import bind_maildir, setting
from test_console_settingsdb import title_of
from test_console_userdb import Pages, alerts, inputs
from test_smtp_rcpt_auth import swaks

QUEUE = "sqliteFilesSmtpQueue"
REDIRECTS = "Список перенаправлений в базе JSON"
GROUPS = "Список групп в базе JSON"


@pytest.fixture(scope="module")
def server(module_vorn):
    """A server that takes mail for local.test, whose JSON user database has
    the users of console_kit with display names and an alternate address."""
    home, data, tmp, start = module_vorn
    bind_maildir(data, [DOMAIN])
    s = start_console_server(data, home, start, settings={
        "SmtpQueue": QUEUE, f"plugins|3|{QUEUE}|SMTPQueueDir": str(tmp / "queue"),
        # Nothing after the recipient asks DNS.
        "BlockSpfFailedSenders": False, "CheckGreylist": False, "CheckDnsbl": False})
    s.smtp_port = setting(data, "SMTPListenPort")
    s.db = data / "udb" / f"jsonUserDB_{SOURCE_ID}.gob"
    db = json.loads(s.db.read_text())
    for user, name in zip(db["Users"], ["alice", "Zed", "Борис"]):
        user["DisplayName"] = name
    db["Users"][1]["AlternateEmails"] = ["vee@local.test"]
    s.db.write_text(json.dumps(db))
    return s


def stored(server):
    return json.loads(server.db.read_text())


def form_of(doc, sub_action):
    """The fields of the form that posts `sub_action`."""
    for form in doc.iter("form"):
        fields = inputs(form)
        if ("sub_action", sub_action) in fields:
            return dict(fields)
    raise AssertionError(f"no form posts {sub_action}")


def own(fields):
    """A form's fields without the routing ones, which `Pages.ctl` adds."""
    return {k: v for k, v in fields.items()
            if k not in ("action", "sub_action", "PluginName", "SourceID")}


def options(doc, name):
    select = doc.find(f".//select[@name='{name}']")
    return [(o.text or "", o.get("value"), o.get("selected")) for o in select.iter("option")]


def rcpt(server, address):
    """The server's answer to RCPT TO `address`."""
    out = swaks(server.smtp_port, "--to", address, "--quit-after", "RCPT")
    return out.split("RCPT TO")[1].splitlines()[1]


def test_redirects_groups_and_members(server):
    s = server
    pages = Pages(s)
    ctl = lambda sub_action, **fields: pages.ctl(SOURCE_ID, sub_action, **fields)  # noqa: E731

    def refused(sub_action, message, title, **fields):
        before = s.db.read_bytes()
        doc = ctl(sub_action, **fields)
        assert title_of(doc) == title, message
        assert alerts(doc, "danger") == [message]
        assert s.db.read_bytes() == before, message
        return doc

    # Redirects.
    doc = ctl("redirect_list")
    assert title_of(doc) == REDIRECTS
    assert alerts(doc, "dark") == ["Перенаправления отсутствуют"]
    new = form_of(ctl("add_redirect"), "save_new_redirect")
    new.update(name="Team", email="team@local.test",
               destinationEmails="u@local.test\n\n b@example.test ")
    assert title_of(pages.doc(new)) == REDIRECTS
    team = stored(s)["Redirects"][0]
    assert team["Destinations"] == ["u@local.test", "b@example.test"]
    pages.doc({**new, "name": "Desk", "email": "desk@local.test"})
    add = "Создание нового перенаправления"
    refused("save_new_redirect", "Список e-mail назначения не может быть пустым", add,
            name="x", email="x@local.test", destinationEmails="\n \n")
    refused("save_new_redirect",
            "У какого-то пользователя в альтернативных e-mail есть указанный e-mail группы",
            add, name="x", email="VEE@local.test", destinationEmails="u@local.test")
    edit = form_of(ctl("edit_redirect", rid=team["Rid"]), "update_redirect")
    assert edit["destinationEmails"] == "u@local.test\nb@example.test"
    doc = refused("update_redirect", "Перенаправление с таким адресом e-mail существует",
                  "Редактирование параметров перенаправления [team@local.test]",
                  **{**own(edit), "email": "desk@local.test"})
    assert form_of(doc, "update_redirect")["rid"] == team["Rid"]
    assert form_of(doc, "update_redirect")["email"] == "desk@local.test"
    before = s.db.read_bytes()
    assert title_of(pages.doc(edit)) == REDIRECTS
    assert json.loads(before) == stored(s)

    # Groups.
    doc = ctl("group_list")
    assert title_of(doc) == GROUPS
    new = form_of(ctl("add_group"), "save_new_group")
    for name, email, alternates in [("Staff", "staff@local.test", ""),
                                    ("Ops", "ops@local.test", "ops@local.test"),
                                    ("Core", "core@local.test", "")]:
        new.update(groupName=name, email=email, alternateEmails=alternates)
        assert title_of(pages.doc(new)) == GROUPS
    masters, staff, ops, core = stored(s)["Groups"]
    assert staff["MemberUsers"] == [] and ops["AlternateEmails"] == ["ops@local.test"]
    refused("save_new_group", "Группа с таким именем уже существует", "Создание новой группы",
            groupName=" STAFF ", email="s2@local.test")
    edit_title = "Редактирование параметров группы [Staff]"
    refused("update_group", "Имя не может быть пустым", edit_title,
            gid=staff["Gid"], email="staff@local.test")
    refused("update_group", "Группа с таким адресом e-mail существует", edit_title,
            gid=staff["Gid"], groupName="Staff", email="OPS@local.test")
    # A field left out keeps the stored address; Ops saves unchanged.
    assert title_of(ctl("update_group", gid=staff["Gid"], groupName="Staff team")) == GROUPS
    edit = form_of(ctl("edit_group", gid=ops["Gid"]), "update_group")
    assert title_of(pages.doc(edit)) == GROUPS
    masters, staff, ops, core = stored(s)["Groups"]
    assert (staff["Name"], staff["Email"]) == ("Staff team", "staff@local.test")
    assert ops["AlternateEmails"] == ["ops@local.test"]

    # Members: Staff holds u, Ops and Core; Core holds Ops.
    def members(gid, sub_action=None, **fields):
        return ctl(sub_action or "group_members", gid=gid, **fields)

    uids = [u["Uid"] for u in stored(s)["Users"]]
    doc = members(staff["Gid"], "add_user_to_group", memberUidToAdd=uids[0])
    assert title_of(doc) == "Участники группы [Staff team]"
    for gid in (ops["Gid"], core["Gid"]):
        members(staff["Gid"], "add_group_to_group", memberGidToAdd=gid)
    members(core["Gid"], "add_group_to_group", memberGidToAdd=ops["Gid"])
    doc = members(staff["Gid"])
    assert options(doc, "memberUidToAdd") == [
        ("", "", "selected"), ("Zed (v@local.test)", uids[1], None),
        ("Борис (boss@local.test)", uids[2], None)]
    assert options(doc, "memberGidToAdd") == [
        ("", "", "selected"), ("Masters ()", masters["Gid"], None)]
    assert [o[1] for o in options(doc, "memberGidToDelete")] == ["", core["Gid"], ops["Gid"]]
    summary = [(li.text or "").strip() for li in doc.iter("li")
               if li.get("class") == "list-group-item"]
    assert "alice (u@local.test)" in summary
    assert "Core (core@local.test), Ops (ops@local.test)" in summary

    # A loop is refused and stores nothing; a gid that names no group shows
    # the list.
    before = s.db.read_bytes()
    doc = members(ops["Gid"], "add_group_to_group", memberGidToAdd=staff["Gid"])
    assert title_of(doc) == "Участники группы [Ops]"
    assert alerts(doc, "danger") == ["При добавлении группы найдена петля групп-участников"]
    assert s.db.read_bytes() == before
    for sub_action in ("group_members", "edit_group", "update_group", "delete_group",
                       "add_user_to_group"):
        doc = members("0" * 32, sub_action, memberUidToAdd=uids[1], groupName="x")
        assert title_of(doc) == GROUPS, sub_action
    for sub_action in ("edit_redirect", "update_redirect", "delete_redirect"):
        assert title_of(ctl(sub_action, rid="0" * 32, name="x")) == REDIRECTS, sub_action
    assert s.db.read_bytes() == before

    # Mail reaches the redirect's and the group's addresses until they go.
    assert rcpt(s, "team@local.test") == "<-  250 OK"
    assert rcpt(s, "Staff@local.test") == "<-  250 OK"

    # Ops is a member of Staff and Core: deleting it leaves the others.
    assert title_of(ctl("delete_group", gid=ops["Gid"])) == GROUPS
    groups = {g["Name"]: g for g in stored(s)["Groups"]}
    assert groups["Staff team"]["MemberGroups"] == [core["Gid"]]
    assert groups["Core"]["MemberGroups"] == []
    doc = members(staff["Gid"])
    assert [o[1] for o in options(doc, "memberGidToDelete")] == ["", core["Gid"]]

    assert title_of(ctl("delete_group", gid=staff["Gid"])) == GROUPS
    for rid in [r["Rid"] for r in stored(s)["Redirects"]]:
        doc = ctl("delete_redirect", rid=rid)
    assert alerts(doc, "dark") == ["Перенаправления отсутствуют"]
    assert rcpt(s, "team@local.test") == "<** 550 Unknown mailbox"
    assert rcpt(s, "staff@local.test") == "<** 550 Unknown mailbox"


def test_member_added_and_removed_in_chromium(server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    s = server
    Pages(s).ctl(SOURCE_ID, "save_new_group", groupName="Web", email="web@local.test",
                 alternateEmails="")
    web = next(g for g in stored(s)["Groups"] if g["Name"] == "Web")
    zed = next(u for u in stored(s)["Users"] if u["DisplayName"] == "Zed")

    browser_sign_in(browser, s.base, "qelvo", "secret")
    click_and_load(browser, browser.find_element(
        By.XPATH, "//ul[@id='menu']//form[input[@value='userdb_providers']]//input[@type='submit']"))
    click_and_load(browser, browser.find_element(
        By.XPATH, f"//form[input[@name='SourceID'][@value='{SOURCE_ID}']]"
                  "//input[@value='Панель управления']"))
    click_and_load(browser, browser.find_element(By.XPATH, "//input[@value='Группы']"))
    click_and_load(browser, browser.find_element(
        By.XPATH, f"//form[input[@name='gid'][@value='{web['Gid']}']]//input[@value='Участники']"))
    assert browser.title.endswith("| Участники группы [Web]")

    Select(browser.find_element(By.NAME, "memberUidToAdd")).select_by_value(zed["Uid"])
    click_and_load(browser, browser.find_element(
        By.XPATH, "//input[@value='Добавить пользователя в группу']"))
    assert browser.find_element(By.XPATH, "//li[normalize-space()='Zed (v@local.test)']")
    web = next(g for g in stored(s)["Groups"] if g["Name"] == "Web")
    assert web["MemberUsers"][-1] == zed["Uid"]

    Select(browser.find_element(By.NAME, "memberUidToDelete")).select_by_value(zed["Uid"])
    browser.find_element(
        By.XPATH, "//input[@value='Удалить существующего пользователя из группы']").click()
    alert = browser.switch_to.alert
    assert alert.text == "Удалить пользователя из группы?"
    # Cancelled, nothing is posted.
    alert.dismiss()
    assert browser.title.endswith("| Участники группы [Web]")
    assert next(g for g in stored(s)["Groups"] if g["Name"] == "Web")["MemberUsers"] == [zed["Uid"]]
    page = browser.find_element(By.TAG_NAME, "html")
    browser.find_element(
        By.XPATH, "//input[@value='Удалить существующего пользователя из группы']").click()
    browser.switch_to.alert.accept()
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))
    WebDriverWait(browser, waits.DEADLINE).until(
        lambda b: b.find_elements(By.XPATH, "//select[@name='memberUidToDelete']"))
    assert [o.get_attribute("value") for o in browser.find_elements(
        By.XPATH, "//select[@name='memberUidToDelete']/option")] == [""]
    web = next(g for g in stored(s)["Groups"] if g["Name"] == "Web")
    assert web["MemberUsers"] == []
