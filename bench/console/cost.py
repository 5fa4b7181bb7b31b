#!/usr/bin/python3
"""What console requests cost the server, in one run: starts vorn over a
prepared settings database and prints, with the core count and the load
average,

- the growth of the server's peak resident memory (VmHWM) over the bodies
  for posts of SIZE bytes, one and then eight at once, from the
  administrator and from a mailbox user: a url-encoded form that is
  accepted, url-encoded forms refused with the typed values shown again
  (the rule editor with a bad size and a long rule name, the DKIM key form
  with a bad key size and a long selector, the user-database provider form
  with a long name and a bad domain, the mail-storage form with a long
  domain and with a long root directory, the migration form with a long
  server list, the general settings with a long INBOX name, the JSON user
  database's user form with a long name, an access list with a long
  address, and the new shared folder with a long name), a multipart form
  with one long text field, and one with a file in "attachment" (also of
  30 MB, whose file stays in memory);
- the growth of its address space (VmPeak over VmSize before) for one post
  of 28 fields of 2.2 MiB each, on a fresh server;
- the server CPU a request takes for the three largest built-in files with
  "Accept-Encoding: br" and with "gzip";
- the server CPU of a browser's sign-in with its dashboard: the sign-in
  page and the built-in files it names, the sign-in, the redirects and the
  dashboard, the built-in files fetched or revalidated as their caching
  headers allow; for the administrator and for a mailbox user, each with
  an empty cache.

Usage: cost.py BUILD_DIR [SIZE]"""
import base64
import json
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import requests

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "bench" / "console"))
import conftest  # noqa: E402
from throughput import prepare  # noqa: E402
from flood import server_cpu  # noqa: E402
from form_body import long_text, memory_kib, reset_peak  # noqa: E402
from conftest import Vorn  # noqa: E402
from console_kit import (ADMIN_PASSWORD, DOMAIN, SOURCE_ID, USERS, Console,  # noqa: E402
                         await_port)
from settings_kit import JSON_UDB, MAILDIR, bind_maildir  # noqa: E402

STATIC = ROOT / "src" / "ctl_ng" / "static"
USER = f"u@{DOMAIN}"
BROWSER_ENCODINGS = "gzip, deflate, br"


def url_body(fields, long_name, size):
    """The pieces of a url-encoded body of `size` bytes: `fields`, then
    `long_name` with the rest of the bytes."""
    quote = requests.utils.quote
    head = "&".join(f"{quote(k, safe='')}={quote(v, safe='')}" for k, v in fields.items())
    head = (head + "&" if head else "") + long_name + "="
    yield head.encode()
    yield from long_text(size - len(head))


def field_name(kind, idx, row):
    text = json.dumps({"idx": idx, "kw": row, "type": kind}, separators=(",", ":"))
    return base64.urlsafe_b64encode(text.encode()).decode()


def rule_fields(action, extra):
    """A rule whose size condition the server cannot read, as the rule
    editor posts it: the rule is shown again with the typed values."""
    row = ["size", ">", "0"]
    return {"action": action, "rule_num": "0", "cond_op": "and",
            field_name(1, 0, row): "size", field_name(2, 0, row): ">",
            field_name(3, 0, row): "много",
            field_name(4, 0, ["to_folder", "INBOX"]): "to_folder",
            field_name(5, 0, ["to_folder", "INBOX"]): "INBOX", **extra}


class Body:
    """A body of `size` bytes made by the generator `pieces` as it is sent,
    with its length known, as a browser sends a form."""

    def __init__(self, pieces, size):
        self.pieces, self.size, self.left = pieces, size, b""

    def __len__(self):
        return self.size

    def read(self, n=-1):
        while n < 0 or len(self.left) < n:
            more = next(self.pieces, None)
            if more is None:
                break
            self.left += more
        out, self.left = (self.left, b"") if n < 0 else (self.left[:n], self.left[n:])
        return out


class Client:
    """Posts of one signed-in person."""

    def __init__(self, base, path, cookie):
        self.base, self.path, self.cookie = base, path, cookie

    def post(self, data=None, headers=None):
        return requests.post(self.base + self.path, data=data,
                             headers={"Origin": self.base, **(headers or {})},
                             cookies={"vornCtlSession": self.cookie},
                             allow_redirects=False, timeout=600)

    def url_encoded(self, fields, long_name, size, expect):
        r = self.post(Body(url_body(fields, long_name, size), size),
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert r.status_code == 200, r.status_code
        assert expect in r.text, r.text[-2000:]

    def multipart(self, size, file):
        """A form of `size` bytes: the action and one long text field, or a
        file in "attachment"."""
        boundary = "vornbenchboundary"
        name = 'name="attachment"; filename="big.bin"' if file else 'name="text"'
        head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\n"
                f"main\r\n--{boundary}\r\nContent-Disposition: form-data; {name}\r\n\r\n").encode()
        tail = f"\r\n--{boundary}--\r\n".encode()

        def pieces():
            yield head
            yield from long_text(size - len(head) - len(tail))
            yield tail
        r = self.post(Body(pieces(), size), headers={
            "Content-Type": f"multipart/form-data; boundary={boundary}"})
        assert r.status_code == 200, r.status_code


# Forms refused with a long value, as the administrator posts them: the
# fields, the long one, and a text of the page that refuses them.
REFUSED = [
    ("rule name", rule_fields("global_rule_edit_process", {"mail_domain": DOMAIN}),
     "rule_name", "rule_form"),
    ("DKIM selector", {"action": "save_dkim_key", "mail_domain": DOMAIN, "bits": "много"},
     "selector", "Создать ключ DKIM"),
    ("provider name", {"action": "add_usedb_provider_settings", "idx": "0",
                       "plugin_name": JSON_UDB, "mail_domain": "...", "Dir": "/srv/udb",
                       "MasterUsersGroup": ""},
     "name", "Поле «Название провайдера»: не длиннее 1000 знаков"),
    ("mail-storage domain", {"action": "add_mail_storage_settings", "idx": "0",
                             "plugin_name": MAILDIR, "MailDirRoot": "/srv/mail"},
     "mail_domain", "Поле «Почтовый домен»: не длиннее 253 знаков"),
    ("mail-storage root", {"action": "add_mail_storage_settings", "idx": "0",
                           "plugin_name": MAILDIR, "mail_domain": "a b"},
     "MailDirRoot", "Корневой каталог почтовых ящиков»: не длиннее 64 КиБ"),
    ("migration servers", {"action": "migration_save", "mail_domain": DOMAIN,
                           "add": "true", "virtual_domain": "v.test"},
     "other_servers", "не длиннее 1 МиБ"),
    ("general settings", {"action": "update_settings", "ServerName": "mx.test"},
     "WebInboxCn", "Основные настройки"),
    ("JSON user name", {"action": "userdb_ctl", "sub_action": "save_new_user",
                        "PluginName": JSON_UDB, "SourceID": SOURCE_ID,
                        "email": f"n@{DOMAIN}"},
     "displayName", "Поле «Полное имя»: не длиннее 1000 знаков"),
    ("access-list address", {"action": "whitelist_sender"},
     "email", "Поле «email отправителя»: не длиннее 320 знаков"),
]


def memory_cases(admin, user, size):
    """(who, what, post, body size) for the memory table; a multipart body
    of at most 32 MiB keeps its file in memory."""
    small = 30_000_000
    user_rule = rule_fields("rule_edit_process", {})
    refused = [("admin", f"url-encoded, refused: {what}",
                lambda fields=fields, name=name, expect=expect:
                admin.url_encoded(fields, name, size, expect), size)
               for what, fields, name, expect in REFUSED]
    return [
        ("admin", "url-encoded, accepted",
         lambda: admin.url_encoded({"action": "main"}, "text", size, "Информационная панель"),
         size),
        *refused,
        ("admin", "multipart, text field", lambda: admin.multipart(size, file=False), size),
        ("admin", "multipart, attachment", lambda: admin.multipart(size, file=True), size),
        ("admin", f"multipart, attachment, {small / 1e6:.0f} MB",
         lambda: admin.multipart(small, file=True), small),
        ("user", "url-encoded, accepted",
         lambda: user.url_encoded({"action": "main"}, "text", size, "<!DOCTYPE html>"), size),
        ("user", "url-encoded, refused: rule name",
         lambda: user.url_encoded(user_rule, "rule_name", size, "rule_form"), size),
        ("user", "url-encoded, refused: shared folder name",
         lambda: user.url_encoded({"action": "sf_add_folder"}, "cname", size,
                                  "Поле «Имя папки»: не длиннее 1000 знаков"), size),
        ("user", "multipart, text field", lambda: user.multipart(size, file=False), size),
        ("user", "multipart, attachment", lambda: user.multipart(size, file=True), size),
    ]


def measure_memory(pid, post, at_once, size):
    time.sleep(3)  # pages freed by the last round go back to the system first
    before = memory_kib(pid, "VmRSS")
    reset_peak(pid)
    with ThreadPoolExecutor(at_once) as pool:
        list(pool.map(lambda _: post(), range(at_once)))
    peak = memory_kib(pid, "VmHWM")
    return (peak - before) * 1024 / (at_once * size)


def many_fields(admin, pid):
    """VmPeak growth over VmSize for 28 fields of 2.2 MiB in one post."""
    field = int(2.2 * (1 << 20))

    def body():
        yield b"action=main"
        for i in range(28):
            yield f"&f{i}=".encode()
            yield from long_text(field)
    size = len(b"action=main") + sum(len(f"&f{i}=") for i in range(28)) + 28 * field
    before = memory_kib(pid, "VmSize")
    r = admin.post(Body(body(), size),
                   headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert r.status_code == 200
    return memory_kib(pid, "VmPeak") - before, 28 * field


def static_cpu(base, pid, name, encoding, rounds):
    with requests.Session() as http:
        start = server_cpu(pid)
        for _ in range(rounds):
            r = http.get(f"{base}/static/{name}", headers={"Accept-Encoding": encoding},
                         stream=True)
            r.raw.read()
            assert r.status_code == 200
        spent = server_cpu(pid) - start
        got = r.headers.get("Content-Encoding", "identity")
    return spent / rounds, got


class Browser:
    """What a browser fetches: a page, then the built-in files it names,
    each from its cache while its Cache-Control lifetime lasts, revalidated
    with If-None-Match after, fetched anew when it carried neither."""

    def __init__(self, base):
        self.base = base
        self.http = requests.Session()
        self.http.headers["Accept-Encoding"] = BROWSER_ENCODINGS
        self.cache = {}  # path: (fresh until, ETag)
        self.fetched = self.revalidated = self.cached = 0

    def page(self, method, path, data=None):
        headers = {"Origin": self.base} if method == "POST" else {}
        r = self.http.request(method, self.base + path, data=data, headers=headers,
                              allow_redirects=False)
        if r.status_code in (301, 302, 303):
            return self.page("GET", r.headers["Location"])
        assert r.status_code == 200, (path, r.status_code)
        for ref in re.findall(r'(?:href|src)="(/static/[^"]+)"', r.text):
            self.static(ref)
        return r

    def static(self, path):
        until, etag = self.cache.get(path, (0, None))
        if time.monotonic() < until:
            self.cached += 1
            return
        headers = {"If-None-Match": etag} if etag else {}
        r = self.http.get(self.base + path, headers=headers)
        assert r.status_code in (200, 304), (path, r.status_code)
        if r.status_code == 304:
            self.revalidated += 1
        else:
            self.fetched += 1
        lifetime = re.search(r"max-age=(\d+)", r.headers.get("Cache-Control", ""))
        until = time.monotonic() + int(lifetime.group(1)) if lifetime else 0
        self.cache[path] = (until, r.headers.get("ETag"))


def sign_in_cpu(base, pid, name, password, console, rounds):
    start = server_cpu(pid)
    for _ in range(rounds):
        b = Browser(base)
        b.page("GET", "/login")
        page = b.page("POST", "/login", {"username": name, "password": password})
        assert page.url.endswith(console), page.url
    spent = (server_cpu(pid) - start) / rounds
    return spent, b


def start(build, tmp):
    """The server of `build` over a settings database in `tmp` with the
    mailboxes of DOMAIN on maildir storage; answers it and its port."""
    conftest.VORN_BIN = str(build / "src" / "main" / "vorn")
    home, data = pathlib.Path(tmp, "home"), pathlib.Path(tmp, "data")
    home.mkdir()
    data.mkdir()
    prepare(home, data)
    bind_maildir(data, [DOMAIN])
    server = Vorn(home)
    port = int(re.search(r"^httpPort = (\d+)$", (home / "vorn.conf").read_text(), re.M).group(1))
    await_port(port)
    return server, port


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 60_000_000
    print(f"cores: {os.cpu_count()}, load average: {' '.join(map(str, os.getloadavg()))}")
    tmp = tempfile.mkdtemp(prefix="vorn-cost-bench-")
    try:
        server, port = start(build, tmp)
        pid = server.proc.pid
        base = f"http://127.0.0.1:{port}"
        admin_cookie = Console(port).signed_in("qelvo", ADMIN_PASSWORD).http.cookies["vornCtlSession"]
        admin = Client(base, "/ctl", admin_cookie)
        user_cookie = Console(port).signed_in(USER, USERS[USER]).http.cookies["vornCtlSession"]
        user = Client(base, "/user_ctl", user_cookie)

        grown, sent = many_fields(admin, pid)
        print(f"\n28 fields of 2.2 MiB ({sent / 2**20:.1f} MiB) in one post: "
              f"VmSize grew {grown / 1024:.0f} MiB ({grown * 1024 / sent:.2f}x the body)")

        print(f"\npeak RSS growth over the bodies, posts of {size:,} bytes")
        print(f"{'who':<7}{'post':<48}{'alone':>8}{'8 at once':>11}")
        for who, what, post, body in memory_cases(admin, user, size):
            alone = measure_memory(pid, post, 1, body)
            eight = measure_memory(pid, post, 8, body)
            print(f"{who:<7}{what:<48}{alone:>7.2f}x{eight:>10.2f}x", flush=True)

        print("\nserver CPU per request, built-in files")
        files = sorted((p for p in STATIC.rglob("*") if p.is_file()),
                       key=lambda p: p.stat().st_size, reverse=True)[:3]
        for path in files:
            name = str(path.relative_to(STATIC))
            for encoding in ("br", "gzip"):
                spent, got = static_cpu(base, pid, name, encoding, 500)
                print(f"  {name:<32} {path.stat().st_size:>7} bytes, Accept-Encoding {encoding:<4}"
                      f" -> {got:<8} {spent * 1000:8.2f} ms")

        print("\nserver CPU of a browser's sign-in with its dashboard (empty cache)")
        for name, password, console in (("qelvo", ADMIN_PASSWORD, "/ctl"),
                                        (USER, USERS[USER], "/user_ctl")):
            spent, b = sign_in_cpu(base, pid, name, password, console, 20)
            print(f"  {name:<16} {spent * 1000:8.2f} ms  (built-in files: {b.fetched} fetched, "
                  f"{b.revalidated} revalidated, {b.cached} from the cache)")
        print(f"\nload average at the end: {' '.join(map(str, os.getloadavg()))}")
        server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
