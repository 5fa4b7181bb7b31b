"""The web console's server: built-in files, routes, sign-in and sign-out."""
import gzip
import http.client
import pathlib
import re
import socket
import subprocess
import time
import urllib.parse

import brotli
import requests

import waits
from conftest import ROOT, write_conf
from console_kit import (DOMAIN, MASTER, USERS, Console, await_port, conf_port,  # noqa: F401
                         console_server, first_run, html5_strict)

STATIC = ROOT / "src" / "ctl_ng" / "static"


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


def fetch(port, path, **headers):
    """GET `path` as sent, its body as it came (no coding undone)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=waits.DEADLINE)
    try:
        conn.request("GET", path, headers=headers)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def test_built_in_files_come_packed_with_validators(first_run):
    _, c = first_run
    decode = {"br": brotli.decompress, "gzip": gzip.decompress, None: lambda b: b}
    # (Accept-Encoding, the coding of the answer)
    codings = [("br", "br"), ("gzip, deflate, br", "br"), ("gzip", "gzip"),
               ("br;q=0, gzip;q=0.5", "gzip"), ("br;q=0.4, gzip;q=0.5", "gzip"),
               ("*", "br"), ("*;q=0, identity", None), ("deflate", None), (None, None)]
    for name in ("css/bootstrap.min.css", "js/bootstrap.bundle.min.js",
                 "js/jquery-3.6.1.min.js"):
        plain = (STATIC / name).read_bytes()
        tags = set()
        for accept, coding in codings:
            headers = {"Accept-Encoding": accept} if accept else {}
            status, h, body = fetch(c.port, "/static/" + name, **headers)
            assert status == 200, (name, accept)
            assert h.get("content-encoding") == coding, (name, accept)
            assert decode[coding](body) == plain, (name, accept)
            assert h["vary"] == "Accept-Encoding"
            assert re.fullmatch(r"(public, )?max-age=\d{4,}", h["cache-control"]), h
            assert re.fullmatch(r'"[^"]+"', h["etag"]), h
            tags.add(h["etag"])
            # The tag of the form sent, plain or weak, is answered 304.
            for condition in (h["etag"], "W/" + h["etag"], f'"other", {h["etag"]}', "*"):
                status, again, body = fetch(c.port, "/static/" + name,
                                            **{**headers, "If-None-Match": condition})
                assert (status, body) == (304, b""), (name, accept, condition)
                assert again["etag"] == h["etag"] and "cache-control" in again
            status, _, body = fetch(c.port, "/static/" + name,
                                    **{**headers, "If-None-Match": '"other"'})
            assert (status, decode[coding](body)) == (200, plain)
        # Each form has a tag of its own.
        assert len(tags) == 3, tags

    # An image goes out as it is, whatever the client takes.
    status, h, body = fetch(c.port, "/static/icons/logo-200x200.png", **{"Accept-Encoding": "br"})
    assert (status, "content-encoding" in h) == (200, False)
    assert body == (STATIC / "icons/logo-200x200.png").read_bytes()
    assert fetch(c.port, "/static/icons/logo-200x200.png", **{"If-None-Match": h["etag"]})[0] == 304

    # A page is compressed on its way, to the same text.
    status, h, page = fetch(c.port, "/login")
    for accept, coding in codings[:3]:
        status, h, body = fetch(c.port, "/login", **{"Accept-Encoding": accept})
        assert (status, h.get("content-encoding"), h["vary"]) == (200, coding, "Accept-Encoding")
        assert decode[coding](body) == page


def test_administrator_signs_in_and_out(first_run):
    v, c = first_run
    for path in ("/", "/logout", "/ctl", "/user_ctl"):
        r = c.get(path)
        assert (r.status_code, r.headers["Location"]) == (303, "/login"), path
    page = c.get("/login")
    assert page.status_code == 200
    doc = html5_strict(page.text)
    assert doc.find("./head/title").text == "Панель управления Vorn | Авторизация"
    # The console's shared head, and a body without menu or footer.
    icons = [e.get("href") for e in doc.findall("./head/link")]
    assert "/static/icons/favicon-192x192.png" in icons, icons
    assert doc.find("./body/footer") is None and doc.find(".//ul") is None
    form = doc.find("./body/div/div/form")
    assert (form.get("action"), form.get("method")) == ("/login", "post")
    names = [e.get("name") for e in form.iter("input")]
    assert names[:3] == ["username", "password", "rurl"], names
    assert form.find(".//input[@type='submit']").get("value") == "Login"
    assert c.http.put(c.base + "/login", allow_redirects=False).status_code == 400

    r = c.sign_in("qelvo", "wrong")
    assert (r.status_code, r.headers["Location"]) == (303, "/login")
    assert "Set-Cookie" not in r.headers
    v.wait_line("<6>[WEB] Auth failed. Client [127.0.0.1]")
    # No user database on a first run: a mailbox user is refused the same way.
    r = c.sign_in(f"u@{DOMAIN}", USERS[f"u@{DOMAIN}"])
    assert (r.status_code, r.headers["Location"]) == (303, "/login")
    wait_count(v, "<6>[WEB] Auth failed. Client [127.0.0.1]", 2)

    r = c.post("/login", {"username": "qelvo", "password": "secret"}, origin="http://evil.test")
    assert r.status_code == 403 and "Set-Cookie" not in r.headers

    # Only a path of this console is followed; browsers drop the tab of
    # "/\t/evil.test/x" and would go to another host.
    for rurl, location in (("/\\evil", "/"), ("/\t/evil.test/x", "/"), ("/x\n", "/"),
                           ("/ctl?a=1", "/ctl?a=1")):
        r = Console(c.port).sign_in("qelvo", "secret", rurl=rurl)
        assert (r.status_code, r.headers["Location"]) == (303, location), rurl
    r = c.sign_in("qelvo", "secret", rurl="//evil")
    assert (r.status_code, r.headers["Location"]) == (303, "/")
    cookie = r.headers["Set-Cookie"]
    assert cookie.startswith("vornCtlSession=")
    for attr in ("Path=/", "Expires=", "Max-Age=3600", "HttpOnly", "SameSite=Strict"):
        assert attr in cookie
    assert "Secure" not in cookie
    assert c.get("/").headers["Location"] == "/ctl"
    assert c.get("/login").headers["Location"] == "/"
    assert c.get("/ctl").status_code == 200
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


def wait_count(vorn, text, n, timeout=None):
    """Waits until exactly `n` lines contain `text`."""
    waits.until(lambda: sum(text in l for l in vorn.lines) >= n,
                f"{n} lines with {text!r}", vorn, timeout, interval=0.02)
    assert sum(text in l for l in vorn.lines) == n


def sign_in_from(server, address, username, password):
    """Posts the sign-in form from the local `address`; answers the status,
    the Location and whether a cookie was set."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5,
                                      source_address=(address, 0))
    body = urllib.parse.urlencode({"username": username, "password": password})
    conn.request("POST", "/login", body, {
        "Origin": server.base, "Content-Type": "application/x-www-form-urlencoded"})
    r = conn.getresponse()
    answer = (r.status, r.getheader("Location"), r.getheader("Set-Cookie") is not None)
    conn.close()
    return answer


def test_mailbox_users_and_the_failed_login_ban(console_server):
    s = console_server
    u = s.user()
    assert u.get("/").headers["Location"] == "/user_ctl"
    assert u.get("/ctl").headers["Location"] == "/"
    # The master user signs in for the mailbox with the master's password.
    master = s.client().signed_in(f"u@{DOMAIN}*{MASTER}", USERS[MASTER])
    assert master.get("/").headers["Location"] == "/user_ctl"

    # 127.0.0.2 is not white-listed: three failures ban it, after which
    # even the right password is refused without a line.
    line = "[WEB] Auth failed. Client [127.0.0.2]"
    for n in range(1, 4):
        assert sign_in_from(s, "127.0.0.2", f"u@{DOMAIN}", "wrong") == (303, "/login", False)
        wait_count(s.vorn, line, n)
    for username, password in ((f"u@{DOMAIN}", USERS[f"u@{DOMAIN}"]), ("qelvo", "secret")):
        assert sign_in_from(s, "127.0.0.2", username, password) == (303, "/login", False)
    # 127.0.0.1 is white-listed: its failures are logged, never banned.
    for _ in range(4):
        assert s.client().sign_in("qelvo", "wrong").headers["Location"] == "/login"
    assert sign_in_from(s, "127.0.0.1", "qelvo", "secret") == (303, "/", True)
    time.sleep(0.2)
    assert sum(line in l for l in s.vorn.lines) == 3


def test_a_removed_user_loses_the_console(console_server):
    from console_kit import add_json_userdb
    s = console_server
    u = s.user()
    assert u.get("/user_ctl").status_code == 200
    others = {address: pw for address, pw in USERS.items() if address != f"u@{DOMAIN}"}
    add_json_userdb(s.data, users=others)
    waits.until(lambda: u.get("/user_ctl").status_code != 200,
                "the removed user's cookie still works", s.vorn, interval=0.2)
    assert u.get("/user_ctl").headers["Location"] == "/login"
    # His cookie is no session any more: the sign-in page is shown.
    r = u.get("/login")
    assert r.status_code == 200 and 'name="username"' in r.text
    # The others keep theirs.
    assert s.user(f"v@{DOMAIN}").get("/user_ctl").status_code == 200
