"""The calendar pages and the calendar access pages of both consoles, over
the test server, whose storage offers calendars, keeps them in a JSON file
and logs every action it receives."""
import json
import os

import pytest

import waits
from console_kit import (DOMAIN, USERS, browser, browser_sign_in,  # noqa: F401
                         click_and_load, storage_server)
from settings_kit import stored
from test_console_settingsdb import page_of, title_of

U, V = f"u@{DOMAIN}", f"v@{DOMAIN}"
ADMIN = "qelvo"
OTHER = "other.test"  # the test storage, no user database
MAILDIR = "mdir.test"  # a maildir domain: no calendars
GROUPS = {"G": [U], "beta": [], "Alpha": [], "alpha": [], "Ёлка": []}
SETTINGS = ("ShowFromNWeeks", "ShowToNWeeks", "AllowFreebusy", "CalSenderLP")
# The actions that change calendars or grants.
CHANGES = {"cals_add_calendar", "cals_update_calendar", "cals_delete_calendar",
           "cals_add_calendar_access", "cals_update_calendar_access",
           "cals_delete_calendar_access"}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with storage_server(tmp_path_factory.mktemp("calendars"),
                             {DOMAIN: "testStorage", MAILDIR: "maildirStorage",
                              OTHER: "testStorage"}, GROUPS) as s:
        yield s


def cal(cal_id, owner, name, domain=DOMAIN):
    return {"Domain": domain, "Owner": owner, "Id": cal_id, "Name": name,
            "ShowFromNWeeks": 2, "ShowToNWeeks": 52, "AllowFreebusy": True}


def grant(cal_id, to, perm, group=False, domain=DOMAIN):
    return {"CalId": cal_id, "Domain": domain, "AccessTo": to, "IsOwner": False,
            "Permissions": perm, "IsGroup": group}


def reset(s, calendars=(), grants=()):
    """Replaces the storage's calendars and grants and empties its log."""
    doc = {"next_id": max([c["Id"] for c in calendars], default=0) + 1,
           "calendars": list(calendars), "grants": list(grants)}
    (s.storage / "storage.json").write_text(json.dumps({"calendars": doc}))
    (s.storage / "do.jsonl").write_text("")


def logged(s, actions=None):
    """The actions logged since the last reset (only `actions` when given)."""
    lines = [json.loads(line) for line in (s.storage / "do.jsonl").read_text().splitlines()]
    return [line for line in lines if actions is None or line["action"] in actions]


def kept(s):
    return json.loads((s.storage / "storage.json").read_text())["calendars"]


def text(e):
    return "".join(e.itertext()).strip()


def is_error(doc):
    return (doc.find(".//title").text.endswith("| Ошибка")
            and text(doc.find(".//div[@role='alert']")) == "ошибка сервера")


def rows(doc):
    return [[text(td) for td in tr.findall("td")] for tr in doc.findall(".//tbody/tr")]


def side_forms(doc):
    """The page's own forms in the side column, with their line's style."""
    return [(li.get("style"), li.find("form")) for li in doc.findall(".//ul[@id='menu']/li")
            if li.get("style")]


def back(doc):
    """What "Назад" posts: its action and the other hidden fields."""
    form = doc.find(".//ul[@id='menu']//form/input[@value='Назад']/..")
    fields = {i.get("name"): i.get("value") for i in form.iter("input") if i.get("name")}
    return form.get("action"), fields.pop("action"), fields


def form_of(doc, action):
    return doc.find(f".//form/input[@name='action'][@value='{action}']/..")


def entries(doc):
    """The start page's and the hub's buttons: target, action, label."""
    return [(f.get("action"), f.find("input[@name='action']").get("value"),
             f.find("input[@type='submit']").get("value"))
            for f in doc.findall(".//ul[@class='list-group']//form")]


def test_start_pages_and_domain_choice(server):
    s = server
    reset(s)
    admin, user = s.admin(), s.user()
    doc = page_of(admin.post("/ctl", {"action": "calendars"}))
    assert title_of(doc) == "Календари"
    assert entries(doc) == [("/ctl", "cals_settings", "Общие настройки"),
                            ("/ctl", "cals_domains", "Общие календари")]
    assert doc.find(".//ul[@id='menu']//input[@value='calendars']") is not None
    # Acting for a user, the administrator gets the user's pages.
    doc = page_of(admin.post("/ctl", {"action": "calendars", "user_email": U}))
    assert entries(doc) == [("/user_ctl", "cals_my_list", "Мои календари"),
                            ("/user_ctl", "cals_shared_list", "Доступные мне")]
    assert doc.find(".//form/input[@name='user_email']").get("value") == U
    doc = page_of(user.post("/user_ctl", {"action": "calendars"}))
    assert entries(doc)[1] == ("/user_ctl", "cals_shared_list", "Доступные мне")
    assert doc.find(".//ul[@id='menu']//input[@value='calendars']") is not None

    doc = page_of(admin.post("/ctl", {"action": "cals_domains"}))
    assert title_of(doc) == "Общие календари для домена"
    form = form_of(doc, "cals_my_list")
    assert form.get("action") == "/ctl"
    options = [(o.get("value"), o.get("selected") is not None) for o in form.iter("option")]
    assert options == [(DOMAIN, True), (OTHER, False)]
    assert back(doc) == ("/ctl", "calendars", {})

    # The list's title and side column follow the form of the pages.
    for data, title, path, width in (
            ({"mail_domain": DOMAIN}, "Общие календари", "/ctl", "width: 223px;"),
            ({"mail_domain": DOMAIN, "user_email": U}, "Мои календари", "/user_ctl",
             "width: 256px;")):
        doc = page_of(admin.post("/ctl", dict(data, action="cals_my_list")))
        assert title_of(doc) == title
        assert text(doc.find(".//div[@class='alert alert-dark']")) == "Календари отсутствуют"
        [(style, form)] = side_forms(doc)
        assert (style, form.get("action")) == (width, path)
        assert form.find("input[@name='mail_domain']").get("value") == DOMAIN
        assert form.find(".//input[@name='cal_name']").get("placeholder") == "название календаря"
    assert [line["params"] for line in logged(s, {"cals_get_user_calendars"})] == [
        {"domain": DOMAIN, "user": ADMIN}, {"domain": DOMAIN, "user": U}]
    # A domain whose storage has no calendars.
    assert is_error(page_of(admin.post("/ctl", {"action": "cals_my_list",
                                                "mail_domain": MAILDIR})))


def submit(browser, action, value=None):
    from selenium.webdriver.common.by import By
    path = f"//form[input[@name='action' and @value='{action}']]//input[@type='submit']"
    if value:
        path = path.replace("@type='submit'", f"@type='submit' and @value='{value}'")
    return browser.find_element(By.XPATH, path)


def confirm_and_load(browser, element, question, accept=True):
    """Clicks `element`, checks the browser's question and answers it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
    page = browser.find_element(By.TAG_NAME, "html")
    element.click()
    alert = browser.switch_to.alert
    assert alert.text == question
    if not accept:
        alert.dismiss()
        return
    alert.accept()
    WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))


def listed(browser):
    from selenium.webdriver.common.by import By
    return [tr.find_elements(By.TAG_NAME, "td")[0].text
            for tr in browser.find_elements(By.CSS_SELECTOR, "tbody tr")]


def test_user_creates_renames_and_deletes_in_the_browser(server, browser):
    from selenium.webdriver.common.by import By
    s = server
    reset(s)
    browser_sign_in(browser, s.base, U, USERS[U])
    click_and_load(browser, submit(browser, "calendars"))
    click_and_load(browser, submit(browser, "cals_my_list"))
    assert browser.find_element(By.CSS_SELECTOR, "div.alert-dark").text == "Календари отсутствуют"
    browser.find_element(By.NAME, "cal_name").send_keys("Отпуск")
    click_and_load(browser, submit(browser, "cals_add_calendar_page", "Создать"))

    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == "Добавить календарь"
    cells = [td.text for td in browser.find_elements(By.CSS_SELECTOR, "form table td")]
    assert cells[:2] == ["Название", "Отпуск"]
    assert not browser.find_elements(By.CSS_SELECTOR, "input[name=cal_name][type=text]")
    value = {name: browser.find_element(By.NAME, name).get_attribute("value")
             for name in ("AllowFreebusy", "ShowFromNWeeks", "ShowToNWeeks")}
    assert value == {"AllowFreebusy": "on", "ShowFromNWeeks": "2", "ShowToNWeeks": "52"}
    click_and_load(browser, submit(browser, "cals_add_calendar", "Добавить"))
    assert listed(browser) == ["Отпуск"]
    [added] = logged(s, {"cals_add_calendar"})
    assert added["params"] == {"domain": DOMAIN, "user": U, "name": "Отпуск",
                               "from_weeks": 2, "to_weeks": 52, "allow_fb": True}

    click_and_load(browser, submit(browser, "cals_update_calendar_page", "Свойства"))
    assert browser.find_element(By.CSS_SELECTOR, "p.font-weight-bold").text == \
        'Настройки календаря "Отпуск"'
    name = browser.find_element(By.NAME, "name")
    name.clear()
    name.send_keys("Отпуск 2025")
    click_and_load(browser, submit(browser, "cals_update_calendar", "Сохранить"))
    assert listed(browser) == ["Отпуск 2025"]

    question = "Удалить календарь Отпуск 2025 ?"
    confirm_and_load(browser, submit(browser, "cals_delete_calendar"), question, accept=False)
    assert not logged(s, {"cals_delete_calendar"})
    confirm_and_load(browser, submit(browser, "cals_delete_calendar"), question)
    assert browser.find_element(By.CSS_SELECTOR, "div.alert-dark").text == "Календари отсутствуют"
    assert kept(s)["calendars"] == []


def test_week_counts_and_calendar_numbers(server):
    s = server
    reset(s, [cal(1, U, "c")])
    user = s.user()
    for posted, weeks in (("abc", 0), ("", 0), ("-3", -3), ("+7", 7),
                          ("99999999999999999999", 2**63 - 1),
                          ("-99999999999999999999", -2**63)):
        doc = page_of(user.post("/user_ctl", {
            "action": "cals_add_calendar", "cal_name": "w", "ShowFromNWeeks": posted,
            "ShowToNWeeks": "-3", "AllowFreebusy": "off"}))
        assert title_of(doc) == "Мои календари", posted
        params = logged(s, {"cals_add_calendar"})[-1]["params"]
        assert (params["from_weeks"], params["to_weeks"], params["allow_fb"]) == \
            (weeks, -3, False), posted

    update = {"action": "cals_update_calendar", "cal_id": "1", "name": "",
              "ShowFromNWeeks": "-3", "ShowToNWeeks": "5", "AllowFreebusy": "on"}
    for key in ("ShowFromNWeeks", "ShowToNWeeks"):
        for bad in ("abc", "", "1e3", "99999999999999999999"):
            assert is_error(page_of(user.post("/user_ctl", dict(update, **{key: bad})))), bad
    assert not logged(s, {"cals_update_calendar"})
    assert title_of(page_of(user.post("/user_ctl", update))) == "Мои календари"
    assert kept(s)["calendars"][0] == dict(cal(1, U, ""), ShowFromNWeeks=-3, ShowToNWeeks=5)

    reset(s, [cal(12, U, "c")])
    for action in ("cals_update_calendar_page", "cals_update_calendar",
                   "cals_delete_calendar"):
        assert is_error(page_of(user.post("/user_ctl", dict(update, action=action,
                                                           cal_id="12a")))), action
    assert logged(s, {"cals_get_user_calendar"} | CHANGES) == []
    # Another user's calendar is not found among his own.
    assert is_error(page_of(s.user(V).post("/user_ctl", dict(update, cal_id="12"))))
    assert is_error(page_of(s.user(V).post("/user_ctl", {"action": "cals_delete_calendar",
                                                         "cal_id": "12"})))
    assert kept(s)["calendars"] == [cal(12, U, "c")]


def test_settings(server):
    s = server
    admin = s.admin()
    record = s.data / "cfg.gob"

    def values():
        return [stored(s.data, key) for key in SETTINGS]

    def save(client, path, *posted):
        return page_of(client.post(path, dict(zip(SETTINGS, posted),
                                              action="cals_settings_update")))

    try:
        doc = page_of(admin.post("/ctl", {"action": "cals_settings"}))
        assert title_of(doc) == "Общие настройки календарей"
        assert form_of(doc, "cals_settings_update").get("action") == "/ctl"
        assert [doc.find(f".//input[@name='{k}']").get("value") for k in SETTINGS] == \
            ["2", "52", "on", "calendars"]
        assert back(doc) == ("/ctl", "calendars", {})

        os.utime(record, ns=(0, 0))
        doc = save(admin, "/ctl", "3", "40", "off", " cal ")
        assert title_of(doc) == "Календари"
        assert entries(doc)[0] == ("/ctl", "cals_settings", "Общие настройки")
        assert not doc.findall(".//form/input[@name='ShowToNWeeks']")
        assert values() == [[3], [40], [0], ["cal"]]
        assert record.stat().st_mtime_ns != 0
        # The new presets of a new calendar.
        doc = page_of(admin.post("/ctl", {"action": "cals_add_calendar_page",
                                          "cal_name": "x", "mail_domain": DOMAIN}))
        assert [doc.find(f".//input[@name='{k}']").get("value") for k in SETTINGS[:3]] == \
            ["3", "40", "off"]

        # A refused form, or a user's, changes nothing.
        os.utime(record, ns=(0, 0))
        assert is_error(save(admin, "/ctl", "5", "x", "on", "z"))
        assert is_error(save(s.user(), "/user_ctl", "5", "6", "on", "z"))
        assert is_error(save(admin, "/ctl", "5", "6", "on", "z" * 321))
        assert values() == [[3], [40], [0], ["cal"]]
        assert record.stat().st_mtime_ns == 0

        save(admin, "/ctl", "2", "52", "on", "")
        assert values() == [[2], [52], [1], [""]]
        doc = page_of(admin.post("/ctl", {"action": "cals_settings"}))
        assert doc.find(".//input[@name='CalSenderLP']").get("value") == "calendars"
    finally:
        save(admin, "/ctl", "2", "52", "on", "")


def test_shared_list(server):
    s = server
    reset(s, [cal(1, U, "мой-1"), cal(2, V, "чтение"), cal(3, V, "группа"),
              cal(4, V, "странный"), cal(5, U, "мой-5"), cal(6, V, "скрытый")],
          [grant(2, U, "read"), grant(3, "G", "all", group=True),
           grant(4, U, "weird")])
    doc = page_of(s.user().post("/user_ctl", {"action": "cals_shared_list"}))
    assert title_of(doc) == "Доступные мне"
    assert [text(th) for th in doc.findall(".//thead//th")] == ["Название", "Владелец", "Доступ"]
    assert rows(doc) == [["мой-5", U, "Полный"], ["мой-1", U, "Полный"],
                         ["странный", V, ""], ["группа", V, "Полный"],
                         ["чтение", V, "Только чтение"]]
    assert back(doc) == ("/user_ctl", "calendars", {})
    [asked] = logged(s, {"cals_get_shared_calendars"})
    assert asked["params"] == {"domain": DOMAIN, "user": U, "groups": ["G"], "cal_id": 0}

    # Nothing shared: the title and the back button only.
    doc = page_of(s.user(f"boss@{DOMAIN}").post("/user_ctl", {"action": "cals_shared_list"}))
    assert doc.find(".//table") is None and doc.find(".//div[@class='alert alert-dark']") is None


BASE = {"cal_id": "1", "cal_name": "Мой", "mail_domain": DOMAIN}


def test_an_empty_address_is_refused_on_its_list(server):
    s = server
    reset(s, [cal(1, U, "Мой")])
    user = s.user()
    # From the list's own field, and posted straight to the step that stores.
    for action in ("cals_add_email_access_menu", "cals_add_email_access"):
        doc = page_of(user.post("/user_ctl", dict(BASE, action=action, access_to=" ",
                                                  permissions="all")))
        assert title_of(doc) == 'Список доступа для адресов email к календарю "Мой"', action
        assert text(doc.find(".//div[@role='alert']")) == \
            "Поле «Email»: значение не может быть пустым"
    assert logged(s, CHANGES) == []
    assert kept(s)["grants"] == []


def test_names_and_addresses_longer_than_any_are_refused(server):
    s = server
    reset(s, [cal(1, U, "Мой")])
    user = s.user()
    long_name = "я" * 1001
    name_cap = "Поле «Название»: не длиннее 1000 знаков"
    weeks = {"ShowFromNWeeks": "2", "ShowToNWeeks": "52", "AllowFreebusy": "on"}
    for posted, title, message in (
            ({"action": "cals_add_calendar_page", "cal_name": long_name},
             "Добавить календарь", name_cap),
            ({"action": "cals_add_calendar", "cal_name": long_name, **weeks},
             "Добавить календарь", name_cap),
            ({"action": "cals_update_calendar", "cal_id": "1", "name": long_name, **weeks},
             'Настройки календаря "Мой"', name_cap),
            (dict(BASE, action="cals_add_email_access_menu", access_to="a" * 321),
             'Список доступа для адресов email к календарю "Мой"',
             "Поле «Email»: не длиннее 320 знаков"),
            (dict(BASE, action="cals_add_email_access", access_to="a" * 321,
                  permissions="all"),
             'Список доступа для адресов email к календарю "Мой"',
             "Поле «Email»: не длиннее 320 знаков")):
        r = user.post("/user_ctl", posted)
        doc = page_of(r)
        assert (title_of(doc), text(doc.find(".//div[@role='alert']"))) == \
            (title, message), posted["action"]
        assert long_name not in r.text and "a" * 321 not in r.text
    assert logged(s, CHANGES) == []
    assert kept(s)["calendars"] == [cal(1, U, "Мой")]


def test_address_grants_and_ownership(server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import Select, WebDriverWait
    s = server
    weird = "a'b\"\\c</script>@d"
    reset(s, [cal(1, U, "Мой"), cal(2, V, "Чужой")])
    user = s.user()
    doc = page_of(user.post("/user_ctl", dict(BASE, action="cals_email_access")))
    assert title_of(doc) == 'Список доступа для адресов email к календарю "Мой"'
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Адреса email отсутствуют"
    [(style, form)] = side_forms(doc)
    assert (style, form.get("action")) == ("width: 256px;", "/user_ctl")
    assert form.find("input[@name='action']").get("value") == "cals_add_email_access_menu"
    assert form.find(".//input[@name='access_to']").get("placeholder") == "email"

    doc = page_of(user.post("/user_ctl", dict(BASE, action="cals_add_email_access_menu",
                                              access_to=V)))
    assert title_of(doc) == "Добавить email"
    assert rows(doc)[0] == ["Email", V]
    assert [(o.get("value"), o.get("selected") is not None)
            for o in doc.find(".//select[@name='permissions']").iter("option")] == \
        [("all", True), ("read", False)]
    form = form_of(doc, "cals_add_email_access")
    assert {i.get("name"): i.get("value") for i in form.iter("input")
            if i.get("type") == "hidden" and i.get("name") != "action"} == \
        dict(BASE, access_to=V)
    # The back buttons carry the calendar on, and nothing else posted.
    assert back(doc)[1:] == ("cals_email_access", BASE)

    doc = page_of(user.post("/user_ctl", dict(BASE, action="cals_add_email_access",
                                              access_to=V, permissions="all")))
    assert [row[0] for row in rows(doc)] == [V]
    assert doc.find(".//option[@selected]").get("value") == "all"
    assert back(doc)[1:] == ("cals_edit_access", BASE)

    # Another user's calendar: no list, no change; the administrator passes.
    reset(s, [cal(1, U, "Мой"), cal(2, V, "Чужой")], [grant(2, U, "read")])
    other = dict(BASE, cal_id="2", access_to=U, permissions="all")
    for action in ("cals_email_access", "cals_group_access", "cals_add_email_access",
                   "cals_update_email_access_perm", "cals_delete_email_access",
                   "cals_add_group_access", "cals_update_group_access_perm",
                   "cals_delete_group_access"):
        assert is_error(page_of(user.post("/user_ctl", dict(other, action=action)))), action
    assert [line["action"] for line in logged(s) if "access" in line["action"]] == []
    doc = page_of(s.admin().post("/ctl", dict(other, action="cals_update_email_access_perm")))
    assert rows(doc)[0][0] == U
    assert doc.find(".//form[@id='form_" + U + "']").get("action") == "/ctl"
    assert kept(s)["grants"] == [grant(2, U, "all")]

    # In the browser, picking another permission saves it at once, also for
    # an address that would break a careless script.
    reset(s, [cal(1, U, "Мой")], [grant(1, V, "all"), grant(1, weird, "all")])
    browser_sign_in(browser, s.base, U, USERS[U])
    click_and_load(browser, submit(browser, "calendars"))
    click_and_load(browser, submit(browser, "cals_my_list"))
    click_and_load(browser, submit(browser, "cals_edit_access"))
    click_and_load(browser, submit(browser, "cals_email_access"))
    for who in (weird, V):
        row = next(tr for tr in browser.find_elements(By.CSS_SELECTOR, "tbody tr")
                   if tr.find_element(By.TAG_NAME, "td").text == who)
        page = browser.find_element(By.TAG_NAME, "html")
        Select(row.find_element(By.NAME, "permissions")).select_by_visible_text("Только чтение")
        WebDriverWait(browser, waits.DEADLINE).until(ec.staleness_of(page))
    assert kept(s)["grants"] == [grant(1, V, "read"), grant(1, weird, "read")]
    assert [line["params"]["access_to"] for line in logged(s, {"cals_update_calendar_access"})] \
        == [weird, V]
    question = "Удалить доступ для email ab\\c</script>@d?"
    row = browser.find_elements(By.CSS_SELECTOR, "tbody tr")[1]
    confirm_and_load(browser, row.find_element(By.CSS_SELECTOR, "input[value='Удалить']"),
                     question)
    assert listed(browser) == [V]


def test_group_grants(server):
    s = server
    reset(s, [cal(1, U, "Мой"), cal(2, ADMIN, "Общий", domain=OTHER)],
          [grant(1, "alpha", "read", group=True)])
    user = s.user()

    def group_list():
        doc = page_of(user.post("/user_ctl", dict(BASE, action="cals_group_access")))
        forms = side_forms(doc)
        choices = [(o.get("value"), o.get("selected") is not None)
                   for _, f in forms for o in f.iter("option")]
        return doc, forms, choices

    doc, forms, choices = group_list()
    assert title_of(doc) == 'Список доступа для групп к календарю "Мой"'
    assert [text(th) for th in doc.findall(".//thead//th")] == ["Группа", "Доступ", "Действие"]
    assert rows(doc)[0][0] == "alpha"
    assert doc.find(".//form[@id='form_alpha']").get("style") == "min-width: 400px;"
    assert doc.find(".//table").get("id") is None
    # Byte order; a granted name is dropped, its other spelling is not.
    assert choices == [("Alpha", True), ("G", False), ("Masters", False),
                       ("beta", False), ("Ёлка", False)]
    [(_, form)] = forms
    assert form.find("input[@name='action']").get("value") == "cals_add_group_access_menu"

    doc = page_of(user.post("/user_ctl", dict(BASE, action="cals_add_group_access_menu",
                                              access_to="Ёлка")))
    assert (title_of(doc), rows(doc)[0]) == ("Добавить группу", ["Группа", "Ёлка"])
    assert back(doc)[1] == "cals_group_access"
    for name, _ in choices:
        page_of(user.post("/user_ctl", dict(BASE, action="cals_add_group_access",
                                            access_to=name, permissions="read")))
    doc, forms, choices = group_list()
    assert len(rows(doc)) == 6 and forms == []
    assert back(doc)[1] == "cals_edit_access"
    page_of(user.post("/user_ctl", dict(BASE, action="cals_delete_group_access",
                                        access_to="G")))
    assert [g["AccessTo"] for g in kept(s)["grants"]] == \
        ["alpha", "Alpha", "Masters", "beta", "Ёлка"]

    reset(s, [cal(1, U, "Мой"), cal(2, ADMIN, "Общий", domain=OTHER)])
    doc, forms, choices = group_list()
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Группы отсутствуют"
    assert choices[0] == ("Alpha", True)
    # A domain without user databases has no groups to offer.
    admin = s.admin()
    general = {"cal_id": "2", "cal_name": "Общий", "mail_domain": OTHER}
    assert is_error(page_of(admin.post("/ctl", dict(general, action="cals_group_access"))))
    doc = page_of(admin.post("/ctl", dict(general, action="cals_email_access")))
    assert text(doc.find(".//div[@class='alert alert-dark']")) == "Адреса email отсутствуют"
    [(style, _)] = side_forms(doc)
    assert style == "width: 223px;"


def test_names_and_addresses_show_as_text(server):
    s = server
    name = "<b>\"x'"
    weird = "a'b\"\\c</script>@d"
    reset(s, [cal(1, U, name)], [grant(1, weird, "all")])
    user = s.user()
    r = user.post("/user_ctl", {"action": "cals_my_list"})
    doc = page_of(r)
    assert rows(doc)[0][0] == name and doc.find(".//td/b") is None
    form = form_of(doc, "cals_delete_calendar")
    assert form.get("onsubmit") == "return confirm('Удалить календарь <b>x ?');"
    assert form.find("input[@name='cal_name']").get("value") == name

    params = dict(BASE, cal_name=name)
    for action in ("cals_edit_access", "cals_email_access"):
        r = user.post("/user_ctl", dict(params, action=action))
        doc = page_of(r)
        assert name in title_of(doc), action
        assert "</script>@d" not in r.text and '<b>"x' not in r.text, action
    form = next(f for f in doc.iter("form") if f.get("id") == "form_" + weird)
    assert form.find("input[@name='access_to']").get("value") == weird
    assert form.find("select").get("onchange").startswith(
        "var f = document.getElementById('form_a\\'b\\\"\\\\c</script>@d');")
    assert form_of(doc, "cals_delete_email_access").get("onsubmit") == \
        "return confirm('Удалить доступ для email ab\\\\c</script>@d?');"
    for action in ("cals_add_email_access_menu", "cals_update_calendar_page"):
        r = user.post("/user_ctl", dict(params, action=action, access_to=weird))
        page_of(r)
        assert "</script>@d" not in r.text and '<b>"x' not in r.text, action


def test_a_storage_without_calendars(server):
    s = server
    admin = s.admin()
    general = {"cal_id": "1", "cal_name": "c", "mail_domain": MAILDIR, "access_to": "x",
               "permissions": "all"}
    for action, title in (("cals_edit_access", 'Редактирование доступа к календарю "c"'),
                          ("cals_add_email_access_menu", "Добавить email"),
                          ("cals_add_group_access_menu", "Добавить группу"),
                          ("cals_add_calendar_page", "Добавить календарь"),
                          ("cals_settings", "Общие настройки календарей")):
        assert title_of(page_of(admin.post("/ctl", dict(general, action=action)))) == title
    for action in ("cals_email_access", "cals_group_access", "cals_add_email_access",
                   "cals_update_email_access_perm", "cals_delete_email_access",
                   "cals_add_group_access", "cals_update_group_access_perm",
                   "cals_delete_group_access", "cals_update_calendar_page",
                   "cals_add_calendar", "cals_delete_calendar"):
        assert is_error(page_of(admin.post("/ctl", dict(general, action=action)))), action
