"""The console in a real browser: headless Chromium signs in and out."""
import pytest

from console_kit import browser, first_run  # noqa: F401 (fixtures)

pytest.importorskip("selenium.webdriver")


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
