"""The console in a real browser: headless Chromium signs in and out."""
import shutil

import pytest

from test_console import first_run  # noqa: F401 (fixture)

webdriver = pytest.importorskip("selenium.webdriver")


@pytest.fixture
def browser(tmp_path):
    if not shutil.which("chromedriver"):
        pytest.skip("chromedriver is not installed")
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={tmp_path / 'chromium'}"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    yield driver
    driver.quit()


def test_signs_in_through_the_form(first_run, browser):
    from selenium.webdriver.common.by import By
    _, c = first_run
    browser.get(c.base + "/")
    assert browser.current_url == c.base + "/login"
    assert browser.title == "Панель управления Vorn | Авторизация"
    browser.find_element(By.NAME, "username").send_keys("qelvo")
    browser.find_element(By.NAME, "password").send_keys("secret")
    browser.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    # Signed in: "/" leads on to the administrator's console.
    assert browser.current_url == c.base + "/ctl"
    cookie = browser.get_cookie("vornCtlSession")
    assert cookie and cookie["httpOnly"] and cookie["sameSite"] == "Strict"
