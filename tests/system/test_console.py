"""The web console's server: built-in files, routes, sign-in and sign-out."""
import http.client
import pathlib
import re
import socket
import subprocess
import time

import pytest
import requests

from conftest import ROOT, write_conf

STATIC = ROOT / "src" / "ctl_ng" / "static"


def conf_port(home, key):
    return int(re.search(rf"^{key} = (\d+)$", (home / "vorn.conf").read_text(), re.M).group(1))


def await_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"port {port} never answered")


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


@pytest.fixture
def first_run(home, tmp_path, run_vorn):
    """A first-run server (no settings database) and a client of its console."""
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    v = run_vorn(home)
    port = conf_port(home, "httpPort")
    await_port(port)
    return v, Console(port)


def test_built_in_files_and_router(first_run):
    _, c = first_run
    cases = [
        ("/static/css/bootstrap.min.css", 200, "text/css", STATIC / "css/bootstrap.min.css"),
        ("/static/js/jquery-3.6.1.min.js", 200, "application/javascript; charset=utf-8",
         STATIC / "js/jquery-3.6.1.min.js"),
        ("/static/icons/logo-200x200.png", 200, "image/png", STATIC / "icons/logo-200x200.png"),
        ("/static/css/none.css", 404, None, "Not found"),
        ("/ctl/", 404, None, "404 page not found"),
        ("/static/icons/", 404, None, "404 page not found"),
    ]
    for path, status, ctype, body in cases:
        r = c.get(path)
        assert r.status_code == status, path
        if ctype:
            assert r.headers["Content-Type"] == ctype, path
        want = body.read_bytes() if isinstance(body, pathlib.Path) else body.encode()
        assert r.content == want, path
    # Sent as it is: the client library would clean the path itself.
    conn = http.client.HTTPConnection("127.0.0.1", c.port, timeout=5)
    conn.request("GET", "/static/css/../x?q=1")
    r = conn.getresponse()
    assert (r.status, r.getheader("Location")) == (301, "/static/x?q=1")
    conn.close()


def test_administrator_signs_in_and_out(first_run):
    v, c = first_run
    for path in ("/", "/logout", "/ctl", "/user_ctl"):
        r = c.get(path)
        assert (r.status_code, r.headers["Location"]) == (303, "/login"), path
    page = c.get("/login")
    assert page.status_code == 200
    assert "<title>Панель управления Vorn | Авторизация</title>" in page.text
    for part in ('name="username"', 'name="password"', 'name="rurl"', 'value="Login"'):
        assert part in page.text
    assert c.http.put(c.base + "/login", allow_redirects=False).status_code == 400

    r = c.sign_in("qelvo", "wrong")
    assert (r.status_code, r.headers["Location"]) == (303, "/login")
    assert "Set-Cookie" not in r.headers
    v.wait_line("<6>[WEB] Auth failed. Client [127.0.0.1]")

    r = c.post("/login", {"username": "qelvo", "password": "secret"}, origin="http://evil.test")
    assert r.status_code == 403 and "Set-Cookie" not in r.headers

    r = c.sign_in("qelvo", "secret", rurl="//evil")
    assert (r.status_code, r.headers["Location"]) == (303, "/")
    cookie = r.headers["Set-Cookie"]
    assert cookie.startswith("vornCtlSession=")
    for attr in ("Path=/", "Expires=", "Max-Age=3600", "HttpOnly", "SameSite=Strict"):
        assert attr in cookie
    assert "Secure" not in cookie
    assert c.get("/").headers["Location"] == "/ctl"
    assert c.get("/login").headers["Location"] == "/"
    assert c.get("/ctl").status_code == 501
    assert c.get("/logout").headers["Location"] == "/"  # GET does not sign out

    r = c.post("/logout")
    assert (r.status_code, r.headers["Location"]) == (303, "/")
    assert c.get("/").headers["Location"] == "/login"
    assert not any("secret" in line for line in v.lines)


def test_body_bound(first_run):
    _, c = first_run
    r = c.post("/login", data=b"x" * (70 << 20))
    assert r.status_code == 413


def test_taken_port_fails_alone(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    port = conf_port(home, "httpPort")
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", port))
        taken.listen()
        v = run_vorn(home)
        line = v.wait_line("[HTTP] listen failed: ")
        assert line.startswith("<3>[HTTP] listen failed: ")
        time.sleep(0.5)
        assert v.proc.poll() is None
        assert sum("listen failed" in l for l in v.lines) == 1
        assert v.stop() == 0


def test_https_beside_http(configured, home, tmp_path, run_vorn):
    from conftest import set_setting
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    set_setting(configured, "SslCert", str(cert))
    set_setting(configured, "SslKey", str(key))
    https_port = conf_port(home, "httpsPort")
    v = run_vorn(home)
    await_port(https_port)
    base = f"https://127.0.0.1:{https_port}"
    r = requests.post(base + "/login", data={"username": "qelvo", "password": "secret"},
                      headers={"Origin": base}, allow_redirects=False, verify=False)
    assert r.status_code == 303 and r.headers["Set-Cookie"].endswith("; Secure")
    assert v.stop() == 0

    # A key that cannot be loaded: one line, and plain HTTP serves on.
    key.write_text("not a key\n")
    v = run_vorn(home)
    v.wait_line("[HTTPS] listen failed: ")
    await_port(conf_port(home, "httpPort"))
    assert Console(conf_port(home, "httpPort")).get("/login").status_code == 200
    assert sum("listen failed" in l for l in v.lines) == 1
    assert v.stop() == 0
