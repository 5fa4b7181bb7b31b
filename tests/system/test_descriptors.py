"""The listeners when the process runs out of descriptors."""
import socket
import ssl
import subprocess
import time

import pytest

import waits
from conftest import needs_plain_server
from settings_kit import set_setting, setting
from test_listeners import accepts

pytestmark = pytest.mark.alone


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_threads_settle(pid, seconds):
    """Waits, up to `seconds`, until the process starts no more threads."""
    deadline = time.monotonic() + seconds
    last = int(stat_fields(pid)[17])  # num_threads
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = int(stat_fields(pid)[17])
        if now == last:
            return
        last = now


@needs_plain_server
def test_out_of_descriptors_backs_off_warns_once_and_recovers(home, configured, tmp_path,
                                                                run_vorn):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=vorn-fd-test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    set_setting(configured, "SslCert", str(cert))
    set_setting(configured, "SslKey", str(key))
    set_setting(configured, "IMAPMaxClients", 1000)
    imaps = setting(configured, "IMAPSListenPort")
    v = run_vorn(home)
    assert accepts(imaps, vorn=v)
    subprocess.run(["prlimit", "--pid", str(v.proc.pid), "--nofile=64:64"], check=True)

    # Silent clients hold a descriptor each until their handshake deadline.
    clients = [socket.create_connection(("127.0.0.1", imaps), timeout=5) for _ in range(200)]
    try:
        v.wait_line("accept: ")
        # The warning comes while the connections admitted before the
        # descriptors ran out are still being set up: two threads and a TLS
        # state each, 3 to 10 ticks for the lot. The starved listeners are
        # measured after that, well before those handshakes time out.
        wait_threads_settle(v.proc.pid, 3)
        before = cpu_ticks(v.proc.pid)
        time.sleep(3)
        used = cpu_ticks(v.proc.pid) - before
        hz = 100
        # A listener spinning on accept would use all 300.
        assert used < 0.05 * 3 * hz, f"{used} ticks in 3 s"
        # One warning per listener for the whole episode.
        warnings = [l for l in v.lines if "accept: " in l]
        assert len([l for l in warnings if "[IMAPS]" in l]) == 1, v.lines
        assert len(warnings) == len(set(warnings)), v.lines
    finally:
        for c in clients:
            c.close()

    # With the clients gone the listener serves again.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    deadline = waits.deadline()
    while True:
        try:
            with socket.create_connection(("127.0.0.1", imaps), timeout=5) as raw:
                with context.wrap_socket(raw) as tls:
                    assert tls.version()
            break
        except (OSError, ssl.SSLError):
            assert time.monotonic() < deadline, v.lines
            time.sleep(0.2)
    assert v.stop() == 0
