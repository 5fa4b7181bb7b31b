"""Listeners of a generation with a settings database."""
import socket
import subprocess
import time

import waits
from settings_kit import set_setting, setting


def accepts(port, timeout=None, vorn=None):
    """Whether `port` takes a connection within `timeout` seconds (by
    default the start-up deadline, failing at once when the server `vorn`
    has exited). A check that nothing listens passes a short `timeout`."""
    end = waits.deadline(timeout)
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            pass
        if timeout is None:
            waits.fail_if_exited(vorn, f"port {port} never answered")
        if time.monotonic() >= end:
            return False
        time.sleep(0.05)


def await_sessions_ended(pid, port, seconds=None):
    """Waits until the server process `pid` has closed every connection to
    its `port` (none left established or waiting for the server's close);
    the slots they held are free then."""
    def held():
        count = 0
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{pid}/net/{table}") as f:
                for row in f.readlines()[1:]:
                    local, state = row.split()[1], row.split()[3]
                    # ESTABLISHED, CLOSE_WAIT
                    if int(local.rsplit(":", 1)[1], 16) == port and state in ("01", "08"):
                        count += 1
        return count
    deadline = waits.deadline(seconds)
    while held():
        assert time.monotonic() < deadline, "the earlier sessions never ended"
        time.sleep(0.05)
    time.sleep(0.2)  # a session gives its slot back just after its close


def test_implicit_tls_listeners_run_only_with_certificate_and_key(home, configured, tmp_path,
                                                                  run_vorn):
    imap, imaps, smtp = (setting(configured, k)
                         for k in ("IMAPListenPort", "IMAPSListenPort", "SMTPListenPort"))
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    set_setting(configured, "SslCert", str(cert))
    set_setting(configured, "SslKey", str(key))

    v = run_vorn(home)
    assert accepts(imap, vorn=v)
    assert not accepts(imaps, timeout=0.5)
    assert not accepts(smtp, timeout=0.5)  # no queue plugin chosen
    assert v.stop() == 0

    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=vorn-listener-test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    v = run_vorn(home)
    assert accepts(imaps, vorn=v)
    shown = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{imaps}"],
                           input=b"", capture_output=True, timeout=waits.DEADLINE).stdout.decode()
    assert "CN = vorn-listener-test" in shown
    assert v.stop() == 0


def test_a_stored_address_that_is_no_address_starts_no_listener(home, configured, run_vorn):
    imap = setting(configured, "IMAPListenPort")
    set_setting(configured, "IMAPListenIP", "127.0.0.l")
    v = run_vorn(home)
    v.wait_line(f"<4>[IMAP] listen error: listen tcp 127.0.0.l:{imap}: not an IP address")
    # Neither on that address nor, widened, on any other.
    assert not accepts(imap, timeout=0.5)
    assert v.proc.poll() is None
    assert v.stop() == 0
