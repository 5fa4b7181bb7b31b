"""Fixtures of the web console's system tests: clients of the real server,
signed in or not, the strict HTML check and headless Chromium."""
import contextlib
import os
import re
import shutil
import socket

import pytest
import requests

import settings_kit
import waits
from conftest import VORN_TEST_SERVER, Vorn, configure, write_conf
from settings_kit import bind_storages, set_setting

ADMIN_PASSWORD = "secret"
DOMAIN = "local.test"
SOURCE_ID = "0123456789abcdef0123456789abcdef"
# Mailbox users of the JSON user database: address and password. The last
# one is a member of the master-user group.
USERS = {
    f"u@{DOMAIN}": "upw",
    f"v@{DOMAIN}": "vpw",
    f"boss@{DOMAIN}": "mpw",
}
MASTER = f"boss@{DOMAIN}"


def conf_port(home, key):
    return int(re.search(rf"^{key} = (\d+)$", (home / "vorn.conf").read_text(), re.M).group(1))


def await_port(port, timeout=None, vorn=None):
    """Waits until `port` takes connections; fails at once when the server
    `vorn` that should open it has exited."""
    def answers():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    waits.until(answers, f"port {port} never answered", vorn, timeout)


class Console:
    """Requests to the console without following redirects, as a page of
    the console would send them."""

    def __init__(self, port):
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.http = requests.Session()

    def get(self, path, **kw):
        return self.http.get(self.base + path, allow_redirects=False, **kw)

    def post(self, path, data=None, origin=None, **kw):
        headers = {"Origin": origin or self.base}
        return self.http.post(self.base + path, data=data, headers=headers,
                              allow_redirects=False, **kw)

    def sign_in(self, username, password, rurl=None):
        data = {"username": username, "password": password}
        if rurl is not None:
            data["rurl"] = rurl
        return self.post("/login", data)

    def signed_in(self, username, password):
        r = self.sign_in(username, password)
        assert (r.status_code, r.headers.get("Location")) == (303, "/"), r.headers
        assert "vornCtlSession" in self.http.cookies
        return self


def html5_strict(text):
    """Parses a whole page with html5lib in strict mode (any parse error
    raises) and answers its tree."""
    import html5lib
    assert text.startswith("<!DOCTYPE html>\n"), text[:60]
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    return parser.parse(text)


def add_json_userdb(data_dir, domain=DOMAIN, users=USERS, masters=(MASTER,), groups=None):
    """Gives `domain` the JSON-file user database "Users" (SOURCE_ID) holding
    `users`, `masters` in its master-user group "Masters", and `groups`
    (name: members)."""
    groups = dict(groups or {}, Masters=masters)
    settings_kit.add_json_userdb(data_dir, SOURCE_ID, domain, users.items(),
                                 groups=groups.items(), name="Users", desc="JSON")


class ConsoleServer:
    """A running vorn and clients of its console."""

    def __init__(self, vorn, home, data=None):
        self.vorn = vorn
        self.home = home
        self.data = data
        self.port = conf_port(home, "httpPort")
        await_port(self.port, vorn=vorn)

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    def client(self):
        return Console(self.port)

    def admin(self):
        return self.client().signed_in("qelvo", ADMIN_PASSWORD)

    def user(self, email=f"u@{DOMAIN}"):
        return self.client().signed_in(email, USERS[email])


@pytest.fixture
def first_run(home, tmp_path, run_vorn):
    """A first-run server (no settings database) and a client of its console."""
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    v = run_vorn(home)
    port = conf_port(home, "httpPort")
    await_port(port, vorn=v)
    return v, Console(port)


def start_console_server(data, home, run_vorn, settings=None, groups=None):
    """Starts vorn over the settings database of `data` (see `configured`)
    with the JSON user database of "local.test" (and its `groups`) and
    `settings` stored first, debug lines on."""
    write_conf(home, data, debug="true",
               extra=f"ctlPort = {conf_port(home, 'ctlPort')}\n")
    add_json_userdb(data, groups=groups)
    for key, value in (settings or {}).items():
        set_setting(data, key, value)
    return ConsoleServer(run_vorn(home), home, data)


@contextlib.contextmanager
def storage_server(base, domains, groups=None):
    """The test server over a fresh directory `base` with `domains` (name:
    storage plugin) bound in this order and the JSON user database of
    "local.test" with `groups`; the test storage keeps its files in
    `storage` of the server."""
    if not os.path.exists(VORN_TEST_SERVER):
        pytest.skip(f"the test server {VORN_TEST_SERVER} is not built (VORN_TEST_SERVER)")
    if os.path.exists("/etc/vorn.conf"):
        pytest.skip("/etc/vorn.conf exists on this machine and would be read")
    home, data, storage = base / "home", base / "data", base / "storage"
    for d in (home, data, storage):
        d.mkdir()
    started = []

    def start(home, **kwargs):
        v = Vorn(home, binary=VORN_TEST_SERVER,
                 extra_env={"VORN_TEST_STORAGE_DIR": str(storage)}, **kwargs)
        started.append(v)
        return v

    try:
        configure(home, data, start)
        bind_storages(data, domains)
        s = start_console_server(data, home, start, groups=groups)
        s.storage = storage
        yield s
    finally:
        for v in started:
            v.kill()


@pytest.fixture
def console_server(configured, home, run_vorn):
    """A server with a settings database and a JSON user database of
    "local.test" (USERS, with a master user), debug lines on."""
    return start_console_server(configured, home, run_vorn)


@pytest.fixture
def admin_client(console_server):
    """A client signed in as the administrator."""
    return console_server.admin()


@pytest.fixture
def user_client(console_server):
    """A client signed in as the mailbox user u@local.test."""
    return console_server.user()


@pytest.fixture
def browser(tmp_path):
    """Headless Chromium through Debian's chromedriver."""
    webdriver = pytest.importorskip("selenium.webdriver")
    if not shutil.which("chromedriver") or not shutil.which("chromium"):
        pytest.skip("chromium or chromedriver is not installed")
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--window-size=1280,1600",
                f"--user-data-dir={tmp_path / 'chromium'}"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    yield driver
    driver.quit()


def browser_sign_in(browser, base, username, password):
    """Signs in through the sign-in form."""
    from selenium.webdriver.common.by import By
    browser.get(base + "/login")
    browser.find_element(By.NAME, "username").send_keys(username)
    browser.find_element(By.NAME, "password").send_keys(password)
    click_and_load(browser, browser.find_element(By.CSS_SELECTOR, "input[type=submit]"))


def click_and_load(browser, element):
    """Clicks `element` and waits until the page it leads to has loaded:
    a click returns before the browser has left the page."""
    from selenium.common.exceptions import (StaleElementReferenceException,
                                            WebDriverException)
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    page = browser.find_element(By.TAG_NAME, "html")
    element.click()

    def left(_):
        # The old page's node, looked at while the browser swaps documents,
        # may be reported as no longer in the document rather than stale.
        try:
            page.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException as e:
            if "does not belong to the document" in str(e):
                return True
            raise

    WebDriverWait(browser, waits.DEADLINE).until(left)
    WebDriverWait(browser, waits.DEADLINE).until(
        lambda b: b.execute_script("return document.readyState") == "complete")
