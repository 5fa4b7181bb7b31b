"""Fixtures that run the real vorn binary with a home directory of its own."""
import os
import pathlib
import queue
import signal
import subprocess
import threading
import time

import pytest

import waits
from settings_kit import set_setting, settings_db

ROOT = pathlib.Path(__file__).resolve().parents[2]
VORN_BIN = os.environ.get("VORN_BIN", str(ROOT / "build" / "src" / "main" / "vorn"))
# The server with a storage plugin for the tests (src/test_server).
VORN_TEST_SERVER = os.environ.get(
    "VORN_TEST_SERVER", str(ROOT / "build" / "src" / "test_server" / "vorn_test_server"))
JOURNAL_SOCKET = "/run/systemd/journal/socket"
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def _sanitized():
    libs = subprocess.run(["ldd", VORN_BIN], capture_output=True, text=True).stdout
    return any(lib in libs for lib in ("libasan", "libubsan", "libtsan"))


# A sanitizer's runtime needs descriptors of its own (UBSan's check of an
# object's type tests the memory through a pipe, and a report opens its
# file), so a sanitized server cannot be run out of descriptors and checked.
needs_plain_server = pytest.mark.skipif(
    _sanitized(), reason="the server carries a sanitizer, which needs descriptors of its own")
# Mail a test queues stays queued until the queue timer's tick, as the tests
# that read the queue expect, and no remote delivery is tried meanwhile. A
# test of the pass that queued mail starts passes WAKING_QUEUE.
TIMER_ONLY_QUEUE = {"VORN_TEST_QUEUE_WAKE": "0"}
WAKING_QUEUE = {"VORN_TEST_QUEUE_WAKE": "1"}


class Vorn:
    """One vorn process whose journal lines arrive on standard error."""

    def __init__(self, home, extra_env=None, isolated_net=False, netns=None, binary=None,
                 cwd=None):
        self.home = pathlib.Path(home)
        # The server notes every restart request here before the request
        # that made it is answered.
        self.restart_log = self.home / "restart_requests"
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home),
               "VORN_TEST_RESTART_LOG": str(self.restart_log), **TIMER_ONLY_QUEUE}
        # A sanitized build (scripts/sanitize.sh) writes its reports where
        # these say, not to the standard error that the tests read.
        env.update({k: v for k, v in os.environ.items() if k in SANITIZER_OPTIONS})
        env.update(extra_env or {})
        binary = binary or VORN_BIN
        cmd = [binary]
        if os.path.exists(JOURNAL_SOCKET):
            # Hide the system journal so that the lines come to standard error.
            cmd = ["unshare", "-m", "sh", "-c",
                   f"mount -t tmpfs none {os.path.dirname(JOURNAL_SOCKET)} && exec {binary}"]
        if isolated_net:
            # A network of its own: whatever it binds touches nothing else.
            cmd = ["unshare", "-n"] + cmd
        if netns:
            # Inside a test's network namespace (with its own resolver).
            cmd = ["ip", "netns", "exec", netns] + cmd
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            self._queue.put(line)

    def wait_line(self, text, timeout=None):
        """Waits for a line that contains `text`; answers it. Fails once the
        process has ended without writing one."""
        end = waits.deadline(timeout)
        for line in list(self.lines):
            if text in line:
                return line
        while time.monotonic() < end:
            try:
                line = self._queue.get(timeout=max(0.01, min(0.2, end - time.monotonic())))
            except queue.Empty:
                if waits.exited(self):
                    # The reader took every line before it ended.
                    while not self._queue.empty():
                        if text in (line := self._queue.get()):
                            return line
                    raise AssertionError(f"no line with {text!r}: the server exited with "
                                         f"status {self.proc.returncode}; lines: {self.lines}")
                continue
            if text in line:
                return line
        raise AssertionError(f"no line with {text!r}; lines: {self.lines}")

    def restart_requests(self):
        """How many restarts were asked for so far: a page's answer comes
        after its request's line."""
        try:
            return len(self.restart_log.read_text().splitlines())
        except FileNotFoundError:
            return 0

    def wait_ready(self, timeout=None):
        """Waits until the process blocks SIGINT and SIGTERM, i.e. until a
        signal reaches its signal thread instead of killing it."""
        deadline = waits.deadline(timeout)
        want = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
        while self.proc.poll() is None and time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.proc.pid}/status") as f:
                    blocked = next(int(l.split()[1], 16) for l in f if l.startswith("SigBlk:"))
                if blocked & want == want:
                    return
            except (FileNotFoundError, StopIteration):
                pass
            time.sleep(0.01)

    def stop(self, sig=signal.SIGTERM, timeout=None):
        self.wait_ready()
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=None):
        code = self.proc.wait(timeout=waits.DEADLINE if timeout is None else timeout)
        # The reader takes the last lines; a child that inherited standard
        # error could keep it open, hence the limit.
        self._reader.join(timeout=5)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def home(tmp_path):
    if os.path.exists("/etc/vorn.conf"):
        pytest.skip("/etc/vorn.conf exists on this machine and would be read")
    path = tmp_path / "home"
    path.mkdir()
    return path


@pytest.fixture
def run_vorn():
    started = []

    def start(home, **kwargs):
        v = Vorn(home, **kwargs)
        started.append(v)
        return v

    yield start
    for v in started:
        v.kill()


@pytest.fixture(scope="module")
def module_vorn(tmp_path_factory):
    """For a server that the tests of a module share: (home, data directory
    configured as by `configured`, a directory of its own, a start function
    like run_vorn's). What it started is killed when the module ends."""
    if os.path.exists("/etc/vorn.conf"):
        pytest.skip("/etc/vorn.conf exists on this machine and would be read")
    tmp = tmp_path_factory.mktemp("module")
    home, data = tmp / "home", tmp / "data"
    home.mkdir()
    data.mkdir()
    started = []

    def start(home, **kwargs):
        v = Vorn(home, **kwargs)
        started.append(v)
        return v

    configure(home, data, start)
    yield home, data, tmp, start
    for v in started:
        v.kill()


def write_conf(home, data_dir, debug="false", web_section="WEB", extra=""):
    """Writes a configuration file into `home`."""
    text = (f"[global]\ndataDir = {data_dir}\n\n[Log]\ndebug = {debug}\n\n"
            f"[{web_section}]\nadminPassword = secret\nhttpPort = {free_port()}\n"
            f"httpsPort = {free_port()}\n{extra}")
    (pathlib.Path(home) / "vorn.conf").write_text(text)


def sqlite_settings_cfg(data_dir, db_dir):
    """A system record that names the SQLite settings database in `db_dir`."""
    (pathlib.Path(data_dir) / "cfg.gob").write_text(
        '{"NodeID": "", "SettingsDB": {"PluginName": "sqliteSettingsDB", '
        f'"Params": {{"DatabaseDir": "{db_dir}"}}}}}}')


_next_port = [None]


def free_port():
    """A port for a server of the test to listen on. It comes from below the
    kernel's ephemeral range, so that no client socket opened between
    writing the configuration and the server's bind can take it."""
    import random
    import socket
    low, high = 20000, 32000
    # Parallel workers (pytest-xdist) each take a slice of their own, so that
    # no two hand out one port before its server has bound it.
    count = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1"))
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    if count > 1:
        width = (high - low) // count
        low += int(worker.removeprefix("gw")) * width
        high = low + width
    if _next_port[0] is None:
        _next_port[0] = random.randrange(low, high)
    for _ in range(high - low):
        port = _next_port[0]
        _next_port[0] = low if port + 1 >= high else port + 1
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def write_defaults(home, data, start=Vorn):
    """Writes the configuration for the data directory `data` and lets a
    first start (through `start`), in a network of its own, write the
    first-run defaults into its settings database; returns once it stopped."""
    write_conf(home, data, extra=f"ctlPort = {free_port()}\n")
    sqlite_settings_cfg(data, data)
    first = start(home, isolated_net=True)
    import sqlite3

    def written():
        try:
            with sqlite3.connect(settings_db(data)) as conn:
                return conn.execute("select count(*) from names").fetchone()[0] >= 58
        except sqlite3.Error:
            return False
    waits.until(written, "the first-run defaults", first)
    assert first.stop() == 0, first.lines


def configure(home, data, start=Vorn):
    """Writes the first-run defaults into the settings database of `data`
    (see write_defaults) and moves the listeners to free loopback ports."""
    write_defaults(home, data, start)
    for key in ("SMTPListenIP", "IMAPListenIP"):
        set_setting(data, key, "127.0.0.1")
    for key in ("SMTPListenPort", "SMTPSListenPort", "IMAPListenPort", "IMAPSListenPort"):
        set_setting(data, key, free_port())


@pytest.fixture
def configured(home, tmp_path, run_vorn):
    """A data directory whose settings database holds the first-run defaults,
    with the listeners moved to free loopback ports."""
    data = tmp_path / "data"
    data.mkdir()
    configure(home, data, run_vorn)
    return data
