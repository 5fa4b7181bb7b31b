"""The rule pages of both consoles through the real server: the domain
choice, the rule lists with their move buttons, the rule editor and its
save cycle, read back from the storage's rule files; one flow in Chromium."""
import contextlib
import imaplib
import json
import os
import shlex
import subprocess

import pytest

import waits
from conftest import VORN_BIN, Vorn, configure
from console_kit import (DOMAIN, USERS, browser, browser_sign_in, click_and_load,  # noqa: F401
                        html5_strict, start_console_server)
from settings_kit import bind_maildir, setting

OTHER = "other.test"
U = f"u@{DOMAIN}"
V = f"v@{DOMAIN}"
SAMPLE = "user@example.com"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server for the module: local.test and other.test on maildir
    storage, the JSON users of local.test."""
    base = tmp_path_factory.mktemp("rules")
    home, data = base / "home", base / "data"
    home.mkdir()
    data.mkdir()
    started = []
    if os.geteuid() == 0:
        # In a mount namespace of its own, where a test may mount over its
        # mail root under it alone.
        wrapper = base / "vorn-with-own-mounts"
        wrapper.write_text(f"#!/bin/sh\nexec unshare -m {shlex.quote(VORN_BIN)}\n")
        wrapper.chmod(0o755)
        kw_binary = {"binary": str(wrapper)}
    else:
        kw_binary = {}

    def start(h, **kw):
        started.append(Vorn(h, **kw_binary, **kw))
        return started[-1]
    configure(home, data, start)
    bind_maildir(data, [DOMAIN, OTHER])
    yield start_console_server(data, home, start)
    for v in started:
        v.kill()


def domain_rules(s, domain=DOMAIN):
    return s.data / "mail" / domain / "vorn_rules.json"


def user_rules(s, email=U):
    local, domain = email.split("@")
    return s.data / "mail" / domain / local / "vorn_rules.json"


def stored(path):
    return json.loads(path.read_text()) if path.exists() else []


@pytest.fixture
def s(server):
    """The shared server with no rules stored."""
    for path in (domain_rules(server), domain_rules(server, OTHER), user_rules(server)):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("[]")
    return server


def page(r):
    assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
    return html5_strict(r.text)


def text(el):
    return "".join(el.itertext()).strip()


def heading(doc):
    return text(doc.find(".//p[@class='text-center font-weight-bold']"))


def forms(doc, action):
    """The forms that post `action`."""
    return [f for f in doc.iter("form")
            if any(i.get("name") == "action" and i.get("value") == action
                   for i in f.iter("input"))]


def hidden(form):
    return {i.get("name"): i.get("value") for i in form.iter("input")
            if i.get("type") == "hidden"}


def labels(form):
    return [i.get("value") for i in form.iter("input") if i.get("type") == "submit"]


def error_page(doc):
    return (text(doc.find(".//title")).endswith("| Ошибка")
            and alert(doc) == "ошибка сервера")


def alert(doc):
    found = doc.find(".//div[@role='alert']")
    return None if found is None else text(found)


def fields(form):
    """What a browser posts from `form` when no button is pressed."""
    out = {}
    for el in form.iter():
        name = el.get("name")
        if not name:
            continue
        if el.tag == "input":
            kind = el.get("type")
            if kind == "submit" or (kind == "radio" and el.get("checked") is None):
                continue
            out[name] = el.get("value", "")
        elif el.tag == "select":
            options = el.findall("option")
            chosen = [o for o in options if o.get("selected") is not None] or options[:1]
            if chosen:
                out[name] = chosen[-1].get("value")
        elif el.tag == "textarea":
            out[name] = el.text or ""
    return out


def rule_form(doc):
    return doc.find(".//form[@id='rule_form']")


def rows(form, table):
    """The body rows of the form's condition (0) or action (1) table, without
    the and/or row and the button rows."""
    body = form.findall("table")[table + 1].find("tbody")
    return [tr for tr in body.findall("tr") if tr.find(".//select") is not None]


def selected(select):
    return [o.text for o in select.findall("option") if o.get("selected") is not None]


class Rules:
    """The rule pages of one owner, driven as the pages' own forms post."""

    def __init__(self, client, path, prefix, id_name, id_val):
        self.client, self.path, self.id = client, path, {id_name: id_val}
        self.prefix = prefix  # "global_rule" or "rule"

    def post(self, action, **data):
        return self.client.post(self.path, {"action": action, **self.id, **data})

    def list(self):
        return page(self.post("global_rules" if self.prefix == "global_rule" else "rules"))

    def edit(self, num):
        return page(self.post(f"{self.prefix}_edit", rule_num=str(num)))

    def submit(self, doc, **changes):
        """Posts the editor's form with `changes` to its fields."""
        data = fields(rule_form(doc))
        data.update(changes)
        return self.client.post(self.path, data)

    def add(self, name, **changes):
        doc = page(self.submit(self.edit(0), rule_name=name, **changes))
        assert heading(doc).endswith(DOMAIN), heading(doc)
        return doc


def admin_rules(s, domain=DOMAIN):
    return Rules(s.admin(), "/ctl", "global_rule", "mail_domain", domain)


def test_domain_choice_and_new_rule_form(s):
    r = admin_rules(s)
    doc = page(r.client.post("/ctl", {"action": "global_rules_domains"}))
    assert heading(doc) == "Управление правилами для следующего домена"
    (choice,) = forms(doc, "global_rules")
    select = choice.find(".//select[@name='mail_domain']")
    assert [(o.text, o.get("value")) for o in select] == [(DOMAIN, DOMAIN), (OTHER, OTHER)]
    assert selected(select) == [DOMAIN]
    assert labels(choice) == ["Далее"]

    doc = r.list()
    assert heading(doc) == f"Глобальные правила домена: {DOMAIN}"
    assert alert(doc) == "Нет правил"
    (add,) = forms(doc, "global_rule_edit")
    assert labels(add) == ["Добавить правило"]
    assert hidden(add) == {"action": "global_rule_edit", "rule_num": "0", "mail_domain": DOMAIN}

    doc = r.edit(0)
    assert heading(doc) == "Новое глобальное правило"
    form = rule_form(doc)
    assert (form.get("method"), form.get("action")) == ("post", "/ctl")
    assert hidden(form) == {"action": "global_rule_edit_process", "rule_num": "0",
                            "mail_domain": DOMAIN}
    assert form.find(".//input[@id='condOpAnd']").get("checked") == "checked"
    assert form.find(".//input[@id='condOpOr']").get("checked") is None
    (cond,) = rows(form, 0)
    assert selected(cond.find(".//select")) == ["От кого"]
    assert cond.find(".//input[@type='text']").get("value") == SAMPLE
    assert not forms(doc, "global_rule_delete")
    (act,) = rows(form, 1)
    assert [selected(sel) for sel in act.findall(".//select")] == [["Положить в папку"], ["Входящие"]]
    assert "Удалить" not in labels(form)
    (back,) = forms(doc, "global_rules")
    assert labels(back) == ["Назад"] and hidden(back)["mail_domain"] == DOMAIN

    # A service button brings the form back changed, and stores nothing.
    doc = page(r.submit(doc, rule_name="x", add_condition="Добавить условие"))
    assert heading(doc) == "Новое глобальное правило"
    assert len(rows(rule_form(doc), 0)) == 2
    assert stored(domain_rules(s)) == []


def test_browser_edits_and_saves_a_rule(s, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    def press(element):
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
        click_and_load(browser, element)

    def submit(value):
        press(browser.find_element(By.XPATH, f"//input[@type='submit' and @value='{value}']"))

    browser_sign_in(browser, s.base, "qelvo", "secret")
    press(browser.find_element(By.XPATH, "//ul[@id='menu']//form[input[@value="
                                         "'global_rules_domains']]//input[@type='submit']"))
    submit("Далее")
    submit("Добавить правило")
    assert browser.title.endswith("| Новое глобальное правило")
    browser.find_element(By.NAME, "rule_name").send_keys("Из отдела")

    # Choosing another condition posts the form at once.
    page_before = browser.find_element(By.TAG_NAME, "html")
    cond = browser.find_element(By.XPATH, "//form[@id='rule_form']/table[2]//select")
    Select(cond).select_by_visible_text("Тема")
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page_before))
    WebDriverWait(browser, waits.DEADLINE).until(lambda b: b.find_elements(By.ID, "rule_form"))
    cond = browser.find_element(By.XPATH, "//form[@id='rule_form']/table[2]//select")
    assert Select(cond).first_selected_option.text == "Тема"
    value = browser.find_element(By.XPATH, "//form[@id='rule_form']/table[2]//input[@type='text']")
    assert value.get_attribute("value") == "some subject"
    assert browser.find_element(By.NAME, "rule_name").get_attribute("value") == "Из отдела"
    value.clear()
    value.send_keys("Отчёт")

    submit("Добавить действие")
    acts = browser.find_elements(By.XPATH, "//form[@id='rule_form']/table[3]/tbody/tr[.//select]")
    assert len(acts) == 2
    assert Select(acts[1].find_element(By.TAG_NAME, "select")).first_selected_option.text == \
        "Отправить копию на"
    acts[1].find_element(By.XPATH, ".//input[@type='text']").send_keys("boss@ex.test")
    submit("Сохранить")

    assert browser.title.endswith(f"| Глобальные правила домена: {DOMAIN}")
    assert browser.find_element(By.XPATH, "//input[@value='Из отдела']")
    assert stored(domain_rules(s)) == [{
        "Name": "Из отдела",
        "Condition": {"Op": "and", "Conditions": [["header", "Subject", "=", "Отчёт"]]},
        "Action": {"Actions": [["to_folder", "INBOX"], ["copy_to", "boss@ex.test"]]}}]


def test_list_moves_and_deletes(s):
    r = admin_rules(s)
    for name in ("one", "two", "three"):
        r.add(name)
    doc = r.list()
    body = doc.find(".//div[@class='col py-3']//tbody")
    arrows = [[labels(f)[0] for f in tr.iter("form") if hidden(f)["action"] == "global_rule_move"]
              for tr in body.findall("tr")]
    assert arrows == [["▼"], ["▲", "▼"], ["▲"]]
    moves = forms(doc, "global_rule_move")
    assert [hidden(f) for f in moves[:2]] == [
        {"action": "global_rule_move", "direction": "down", "rule_num": "1", "mail_domain": DOMAIN},
        {"action": "global_rule_move", "direction": "up", "rule_num": "2", "mail_domain": DOMAIN}]

    def names():
        return [rule["Name"] for rule in stored(domain_rules(s))]
    for num, direction in (("1", "up"), ("3", "down"), ("0", "down"), ("4", "up"),
                           ("2", "left"), ("x", "up")):
        doc = page(r.post("global_rule_move", rule_num=num, direction=direction))
        assert error_page(doc), (num, direction)
        assert names() == ["one", "two", "three"]
    s.vorn.wait_line("[DEBUG] unknown direction: left")

    doc = page(r.post("global_rule_move", rule_num="2", direction="up"))
    assert heading(doc) == f"Глобальные правила домена: {DOMAIN}"
    assert names() == ["two", "one", "three"]

    doc = r.edit(2)
    assert heading(doc) == "Редактирование глобального правила"
    (delete,) = forms(doc, "global_rule_delete")
    assert delete.get("onsubmit") == "return confirm('Удалить правило?');"
    assert labels(delete) == ["Удалить"]
    assert hidden(delete) == {"action": "global_rule_delete", "rule_num": "2", "mail_domain": DOMAIN}
    page(r.client.post("/ctl", hidden(delete)))
    assert names() == ["two", "three"]
    assert [labels(f) for f in forms(r.edit(2), "global_rule_delete")] == [["Удалить"]]
    assert rule_form(r.edit(2)).find(".//input[@name='rule_name']").get("value") == "three"

    # Saving an existing rule replaces it in place.
    page(r.submit(r.edit(1), rule_name="TWO"))
    assert names() == ["TWO", "three"]


def test_user_console(s):
    user = Rules(s.user(), "/user_ctl", "rule", "user_email", U)
    doc = user.list()
    assert heading(doc) == f"Правила домена: {DOMAIN}"
    assert alert(doc) == "Нет правил"
    user.add("mine")
    user.add("second")
    assert [r["Name"] for r in stored(user_rules(s))] == ["mine", "second"]
    assert stored(domain_rules(s)) == []

    # The administrator acting for u sees and changes the same list.
    admin = Rules(s.admin(), "/user_ctl", "rule", "user_email", U)
    for doc in (admin.list(), admin.edit(1), admin.edit(0)):
        content = doc.find(".//div[@class='col py-3']")
        sidebar = doc.find(".//ul[@id='menu']")
        page_forms = [f for f in list(content.iter("form")) + list(sidebar.iter("form"))
                      if f.get("action") != "/logout"]
        assert page_forms
        for form in page_forms:
            assert form.get("action") == "/user_ctl"
            assert hidden(form)["user_email"] == U, hidden(form)
    page(admin.post("rule_move", rule_num="2", direction="up"))
    assert [r["Name"] for r in stored(user_rules(s))] == ["second", "mine"]
    assert error_page(page(admin.post("rule_move", rule_num="1", direction="up")))
    page(admin.post("rule_delete", rule_num="1"))
    assert [r["Name"] for r in stored(user_rules(s))] == ["mine"]

    # Another user's rules stay out of reach; a domain without storage
    # gives the error page.
    r = user.client.post("/user_ctl", {"action": "rules", "user_email": V})
    assert (r.status_code, r.headers.get("Location")) == (303, "/")
    for action in ("rules", "rule_edit"):
        assert error_page(page(admin.client.post(
            "/user_ctl", {"action": action, "rule_num": "0", "user_email": "x@nowhere.test"})))


def test_refused_folders_and_odd_rules(s):
    # v has a folder of its own, which u does not have.
    imap = imaplib.IMAP4("127.0.0.1", setting(s.data, "IMAPListenPort"),
                         timeout=waits.DEADLINE)
    assert imap.login(V, USERS[V])[0] == "OK"
    assert imap.create("Projects")[0] == "OK"
    imap.logout()

    user = Rules(s.user(), "/user_ctl", "rule", "user_email", U)
    editor = user.edit(0)
    folder = rows(rule_form(editor), 1)[0].findall(".//select")[1]
    assert ["INBOX", "Archive", "Drafts", "Junk", "Sent", "Trash"] == \
        [o.get("value") for o in folder.findall("option")]
    for bad in ("../../x", "Projects"):
        doc = page(user.submit(editor, rule_name="bad", **{folder.get("name"): bad}))
        assert heading(doc) == "Новое правило"
        assert alert(doc) == "Ошибка формы"
        assert rule_form(doc).find(".//input[@name='rule_name']").get("value") == "bad"
    assert stored(user_rules(s)) == []
    assert not (s.data / "mail" / "x").exists()

    # After "stop" no action may follow.
    r = admin_rules(s)
    doc = page(r.submit(r.edit(0), rule_name="s", change_act_0="stop"))
    form = rule_form(doc)
    assert selected(rows(form, 1)[0].find(".//select")) == ["Остановить обработку правил"]
    assert "Добавить действие" not in labels(form)

    # A reply text comes back as it was stored.
    reply = "Tom &amp; Jerry <b>"
    doc = page(r.submit(r.edit(0), rule_name="reply", change_act_0="reply_msg"))
    area = rule_form(doc).find(".//textarea")
    page(r.submit(doc, **{area.get("name"): reply}))
    first = domain_rules(s).read_bytes()
    assert stored(domain_rules(s))[0]["Action"]["Actions"] == [["reply_msg", reply]]
    doc = r.edit(1)
    assert rule_form(doc).find(".//textarea").text == reply
    page(r.submit(doc))
    assert domain_rules(s).read_bytes() == first

    # A stored rule without its conditions cannot be edited.
    domain_rules(s).write_text(json.dumps(
        [{"Name": "broken", "Condition": None, "Action": {"Actions": [["stop"]]}}]))
    doc = r.edit(1)
    assert heading(doc) == "Редактирование глобального правила"
    assert rule_form(doc) is None
    assert alert(doc) == "ошибка сервера"
    s.vorn.wait_line("[DEBUG] invalid rule")


@contextlib.contextmanager
def broken_root(s, how):
    """The mail root of the running server made a regular file, read-only
    (for root, whom modes do not stop, by a read-only mount in the server's
    own mount namespace) or unreadable; whole again afterwards."""
    root = s.data / "mail"
    if how == "a file":
        away = root.with_name("mail.away")
        root.rename(away)
        root.write_text("x")
        try:
            yield "это не каталог"
        finally:
            root.unlink()
            away.rename(root)
    elif os.geteuid() == 0:
        if how == "unreadable":
            pytest.skip("root reads any directory")

        def in_server(command):
            subprocess.run(["nsenter", "-t", str(s.vorn.proc.pid), "-m", "sh", "-c", command],
                           check=True)
        at = shlex.quote(str(root))
        in_server(f"mount --bind {at} {at} && mount -o remount,bind,ro {at}")
        try:
            yield "сервер не может писать в этот каталог"
        finally:
            in_server(f"umount {at}")
    else:
        root.chmod(0o555 if how == "read-only" else 0)
        try:
            yield "сервер не может писать в этот каталог"
        finally:
            root.chmod(0o755)


def alerts(doc):
    return [text(a) for a in doc.iter("div") if a.get("role") == "alert"]


@pytest.mark.parametrize("how", ["a file", "read-only", "unreadable"])
def test_rule_pages_say_that_the_storage_does_not_work(s, how):
    """With the mail root broken under the running server, the rule pages of
    the domain, of its user and of the administrator acting for the user
    say that the domain's storage does not work and what to do, as the
    storage's own pages do; mended, they work again."""
    admin = admin_rules(s)
    user = Rules(s.user(), "/user_ctl", "rule", "user_email", U)
    for_user = Rules(s.admin(), "/user_ctl", "rule", "user_email", U)
    mend = ("Исправьте параметры хранилища: «Хранилища почты» → кнопка домена "
            f"{DOMAIN}.")
    with broken_root(s, how) as need:
        # "Далее" of the domain choice.
        choice = forms(page(s.admin().post("/ctl", {"action": "global_rules_domains"})),
                       "global_rules")
        assert len(choice) == 1
        for doc, told in [(page(admin.client.post("/ctl", fields(choice[0]))), mend),
                          # A new global rule's editor needs no storage;
                          # its save does.
                          (page(admin.submit(admin.edit(0), rule_name="x")), mend),
                          (user.list(), "Сообщите об этом администратору сервера."),
                          (user.edit(0), "Сообщите об этом администратору сервера."),
                          (for_user.list(), mend)]:
            assert heading(doc) == f"Хранилище почты домена {DOMAIN} не работает"
            assert alerts(doc) == [f"Поле «Корневой каталог почтовых ящиков»: {need}",
                                   told]
    assert heading(admin.list()) == f"Глобальные правила домена: {DOMAIN}"
    assert heading(user.list()) == f"Правила домена: {DOMAIN}"
    assert stored(domain_rules(s)) == []
