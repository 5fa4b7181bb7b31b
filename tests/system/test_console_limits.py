"""What clients can cost the console: slow clients hold nobody else up,
bodies before sign-in are bounded, files no page reads cost nobody memory,
and one address cannot crowd the others out."""
import socket
import urllib.parse
import threading
import time

import pytest
import requests

from console_kit import DOMAIN, console_server, first_run  # noqa: F401
from flood_kit import ConnectionFlood, cpu_seconds
from waits import until

pytestmark = pytest.mark.alone

SLOW_CLIENTS = 200


def proc_status_kib(pid, field):
    """A figure of /proc/<pid>/status in KiB: VmRSS, VmSize, VmPeak..."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def test_slow_clients_starve_nobody_and_end_at_the_header_time(first_run):
    _, c = first_run
    slow = []
    for _ in range(SLOW_CLIENTS):
        s = socket.create_connection(("127.0.0.1", c.port), timeout=15)
        s.sendall(b"GET /login HTTP/1.1\r\nHost: x\r\n")
        slow.append(s)
    stop = threading.Event()

    def trickle():
        # A byte a second each, for ever: only the header time ends them.
        while not stop.wait(1):
            for s in slow:
                try:
                    s.send(b"X")
                except OSError:
                    pass
    sender = threading.Thread(target=trickle)
    sender.start()
    try:
        time.sleep(1.5)
        other = requests.Session()
        for _ in range(3):
            start = time.monotonic()
            r = other.get(c.base + "/login", timeout=5)
            assert r.status_code == 200
            # Starved, it would wait for the slow clients' ten seconds.
            assert time.monotonic() - start < 2
        # Each slow client is answered 408 and closed once its head has
        # taken ten seconds, though it never stopped sending.
        for s in slow:
            got = b""
            while chunk := s.recv(4096):
                got += chunk
            assert got.startswith(b"HTTP/1.1 408 "), got[:40]
    finally:
        stop.set()
        sender.join()
        for s in slow:
            s.close()


def test_bodies_before_sign_in_are_bounded(first_run):
    v, c = first_run
    assert c.get("/login").status_code == 200
    before = proc_status_kib(v.proc.pid, "VmRSS")

    def chunks():
        for _ in range(128):
            yield b"x" * 8192
    r = requests.post(c.base + "/login", data=chunks(), headers={"Origin": c.base},
                      allow_redirects=False, timeout=10)
    assert r.status_code == 413

    for size in (64 << 10, (64 << 10) + 1):
        r = c.post("/login", data=b"u" * size)
        assert r.status_code == (303 if size == 64 << 10 else 413), size
    assert proc_status_kib(v.proc.pid, "VmRSS") - before < 8 << 10


def unread_bytes(server_port, client_ports):
    """The bytes that clients on `client_ports` sent to `server_port` and
    the server has not read yet: still on the way or in its receive
    queues."""
    unread = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local = int(fields[1].rsplit(":", 1)[1], 16)
                remote = int(fields[2].rsplit(":", 1)[1], 16)
                unsent, unread_here = (int(n, 16) for n in fields[4].split(":"))
                if local == server_port and remote in client_ports:
                    unread += unread_here
                elif local in client_ports and remote == server_port:
                    unread += unsent
    return unread


def held_back_posts(v, port, head, first, last, count):
    """Posts `count` requests at once, each `head` + `first`, and holds back
    their `last` bytes until the server has read the rest; answers the
    answers and what the server's address space (VmPeak) and resident
    memory (VmHWM) grew by meanwhile, in KiB."""
    pid = v.proc.pid
    size_before = proc_status_kib(pid, "VmSize")
    rss_before = proc_status_kib(pid, "VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # the peak of resident memory starts anew
    clients = [socket.create_connection(("127.0.0.1", port), timeout=60)
               for _ in range(count)]
    answers = []
    try:
        for s in clients:
            s.sendall(head + first)
        ports = {s.getsockname()[1] for s in clients}
        until(lambda: unread_bytes(port, ports) == 0,
              "the server reading the forms", vorn=v)
        for s in clients:
            s.sendall(last)
        for s in clients:
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
            answers.append(answer)
    finally:
        for s in clients:
            s.close()
    return (answers, proc_status_kib(pid, "VmPeak") - size_before,
            proc_status_kib(pid, "VmHWM") - rss_before)


def multipart_head(port, path, boundary, length=None, cookie=None):
    """The head of a form post to `path` of `length` bytes, else chunked."""
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Origin: http://127.0.0.1:{port}\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n")
    if cookie:
        head += f"Cookie: vornCtlSession={cookie}\r\n"
    if length is None:
        return (head + "Transfer-Encoding: chunked\r\n\r\n").encode()
    return (head + f"Content-Length: {length}\r\n\r\n").encode()


GUESTS = 20
GUEST_FILES = 800


@pytest.mark.parametrize("chunked", [False, True], ids=["length", "chunked"])
def test_many_small_files_of_guests_cost_about_their_bytes(first_run, chunked):
    """Twenty guests at once post forms of 800 one-byte files each, nearly
    as much body as a guest may send, with its length or in chunks, and
    hold back their last bytes until the server has read the rest: what
    the server holds for them meanwhile stays near their bytes, in address
    space (a thread's stack each aside) as in resident memory."""
    v, c = first_run
    boundary = "b0"
    body = b"".join(f'--{boundary}\r\nContent-Disposition: form-data; name="f{i}"; '
                    f'filename="{i}"\r\n\r\nz\r\n'.encode() for i in range(GUEST_FILES))
    closing = f"--{boundary}--\r\n".encode()
    assert len(body + closing) <= 64 << 10
    if chunked:
        head = multipart_head(c.port, "/ctl", boundary)
        first = b"%x\r\n%s\r\n" % (len(body), body)
        last = b"%x\r\n%s\r\n0\r\n\r\n" % (len(closing), closing)
    else:
        head = multipart_head(c.port, "/ctl", boundary, len(body + closing))
        first, last = body, closing

    assert c.get("/login").status_code == 200
    answers, size_growth, rss_growth = held_back_posts(v, c.port, head, first, last,
                                                       GUESTS)
    for answer in answers:
        assert answer.startswith(b"HTTP/1.1 303 "), answer[:60]
    print(f"{GUESTS} guest forms of {GUEST_FILES} files: VmSize +{size_growth} KiB, "
          f"VmRSS +{rss_growth} KiB")
    assert size_growth <= 2 << 20
    assert rss_growth <= 16 << 10


SIGNED_IN_POSTS = 20
SIGNED_IN_FILES = 490


def test_files_no_page_reads_cost_a_signed_in_user_nothing(console_server):
    """A mailbox user posts twenty forms at once, each of 490 files a little
    over 64 KiB (as much as a form may hold in memory), half of them named
    as the file a page reads, and holds back their last bytes until the
    server has read the rest: only the first such file of each form is
    kept, in memory about its size, so that the server grows as little as
    for the guests' small files."""
    s = console_server
    user = s.user()
    boundary = "b0"
    content = b"z" * ((64 << 10) + 1)
    parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="action"\r\n\r\n'
             f'main\r\n'.encode()]
    for i in range(SIGNED_IN_FILES):
        name = "attachment" if i % 2 else f"f{i}"
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                     f'filename="{i}"\r\n\r\n'.encode() + content + b"\r\n")
    body = b"".join(parts)
    closing = f"--{boundary}--\r\n".encode()
    assert len(body + closing) <= 32 << 20
    head = multipart_head(s.port, "/user_ctl", boundary, len(body + closing),
                          cookie=user.http.cookies["vornCtlSession"])
    answers, size_growth, rss_growth = held_back_posts(s.vorn, s.port, head, body,
                                                       closing, SIGNED_IN_POSTS)
    for answer in answers:
        assert answer.startswith(b"HTTP/1.1 200 "), answer[:60]
        assert "Профиль пользователя".encode() in answer
    print(f"{SIGNED_IN_POSTS} signed-in forms of {SIGNED_IN_FILES} files: "
          f"VmSize +{size_growth} KiB, VmRSS +{rss_growth} KiB")
    assert size_growth <= 2 << 20
    assert rss_growth <= 16 << 10


# More than the console serves at once (1,024).
FLOOD = 1100


def test_one_address_cannot_crowd_the_others_out(first_run):
    """One address holds more connections than the console serves and opens
    a new one for each that is closed; another address loads the sign-in
    page twice a second for 30 s, and a signed-in administrator there his
    console: every request is answered."""
    v, c = first_run
    admin = c.signed_in("qelvo", "secret")
    cookies = {"vornCtlSession": admin.http.cookies["vornCtlSession"]}
    with ConnectionFlood(c.port, "127.0.0.2", FLOOD) as flood:
        while flood.opened < FLOOD:
            time.sleep(0.1)
        cpu = cpu_seconds(v.proc.pid)
        start = time.monotonic()
        for i in range(60):
            # Each on a connection of its own, as a new visitor's would be.
            if i % 2:
                r = requests.get(c.base + "/ctl", cookies=cookies, allow_redirects=False,
                                 headers={"Connection": "close"}, timeout=30)
                assert r.status_code == 200 and "<title>" in r.text, i
            else:
                r = requests.get(c.base + "/login", headers={"Connection": "close"},
                                 timeout=30)
                assert r.status_code == 200 and 'name="password"' in r.text, i
            time.sleep(max(0.0, start + (i + 1) / 2 - time.monotonic()))
        busy = cpu_seconds(v.proc.pid) - cpu
        opened = flood.opened
    print(f"server CPU under the flood: {busy / (time.monotonic() - start):.2f} cores, "
          f"{opened} connections opened")


# The most body a signed-in request may carry.
SIGNED_IN_BODY = 64 << 20


def form_pieces(size, tail):
    """A url-encoded form of `size` bytes in pieces of 64 KiB: the action,
    a long field whose escapes and pluses are cut across the pieces, and
    `tail`."""
    head = b"action=main&text="
    unit = (b"x%D0%B8+" + b"y" * 57) * 1000
    left = size - len(head) - len(tail)
    yield head
    while left > 0:
        piece = unit[:min(left, 1 << 16)]
        yield piece
        left -= len(piece)
    yield tail


def test_a_large_signed_in_form_arrives_decoded_within_the_limit(console_server):
    """A 60 MB chunked form of the administrator acting for a user: the
    field after the long one is decoded and acted on; a form over the
    limit is refused whether chunked or of declared length."""
    s = console_server
    admin = s.admin()
    user = f"u@{DOMAIN}"
    tail = b"&user_email=" + urllib.parse.quote_plus(f" {user} ").encode()

    def post(body):
        return admin.http.post(admin.base + "/user_ctl", data=body, allow_redirects=False,
                               headers={"Origin": admin.base, "Content-Type":
                                        "application/x-www-form-urlencoded"}, timeout=120)
    r = post(form_pieces(60_000_000, tail))
    assert r.status_code == 200, (r.status_code, r.headers.get("Location"))
    assert f"<title>Панель управления Vorn | Профиль пользователя: {user}</title>" in r.text
    assert f'name="user_email" type="hidden" value="{user}"' in r.text
    assert post(form_pieces(SIGNED_IN_BODY + 1, tail)).status_code == 413
    assert post(b"".join(form_pieces(SIGNED_IN_BODY + 1, tail))).status_code == 413
