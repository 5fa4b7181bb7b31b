import socket, time
from test_imap_session import imap  # noqa
from test_smtp_rcpt_auth import mail  # noqa
from test_smtp_server import start  # noqa

def test_probe(imap):
    _, port, _ = imap()
    s = socket.create_connection(("127.0.0.1", port))
    def rd():
        time.sleep(0.5); return s.recv(100000)
    rd()
    msg = b"From: a@x\r\nX-TUID: abcdefghijkl\r\nSubject: s\r\n\r\nbody\r\n"
    s.sendall(b"a LOGIN ann@local.test pw\r\n"); rd()
    s.sendall(b"a SELECT INBOX\r\n"); rd()
    s.sendall(b"a APPEND INBOX {%d}\r\n" % len(msg)); print(rd())
    s.sendall(msg + b"\r\n"); print(rd())
    for c in [b"a UID FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (X-TUID)])", b"a FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)])", b"a FETCH 1 (BODY.PEEK[HEADER])", b"a FETCH 1 (BODY.PEEK[HEADER.FIELDS (X-NONE)])"]:
        s.sendall(c + b"\r\n"); print(repr(rd()))
    assert 0
