"""How long the system tests wait for something to start or arrive: a
process, a port, a log line, a page, a delivered message. One generous
deadline for all of them, since a loaded runner may take many times the
usual second; a wait on a server that has exited fails at once, with the
server's last lines. Bounds that a test checks (a time-out the server must
keep, a ban that must expire) are the test's own and do not come from here.

VORN_TEST_TIMEOUT_SCALE multiplies the deadline for slower runners."""
import os
import time

DEADLINE = 60 * float(os.environ.get("VORN_TEST_TIMEOUT_SCALE") or 1)


def deadline(timeout=None):
    """The monotonic time at which a wait of `timeout` seconds (DEADLINE by
    default) gives up."""
    return time.monotonic() + (DEADLINE if timeout is None else timeout)


def log_tail(vorn, count=40):
    """The last `count` lines that `vorn` (a conftest.Vorn) wrote, one a line."""
    if vorn is None:
        return ""
    lines = list(vorn.lines)[-count:]
    return "\nthe server's last lines:\n" + "\n".join(lines)


def exited(vorn):
    """Whether the process of `vorn` has ended and all it wrote has been read."""
    if vorn is None or vorn.proc.poll() is None:
        return False
    vorn._reader.join(timeout=5)
    return True


def fail_if_exited(vorn, what):
    """Fails at once when the server awaited for `what` has exited."""
    if exited(vorn):
        raise AssertionError(f"{what}: the server exited with status "
                             f"{vorn.proc.returncode}{log_tail(vorn)}")


def until(cond, what, vorn=None, timeout=None, interval=0.05):
    """Polls `cond()` until it answers something true, and answers that.
    Fails after `timeout` seconds (DEADLINE by default) or as soon as the
    server `vorn` has exited, naming `what` was awaited."""
    end = deadline(timeout)
    while True:
        value = cond()
        if value:
            return value
        fail_if_exited(vorn, what)
        if time.monotonic() > end:
            limit = DEADLINE if timeout is None else timeout
            raise AssertionError(f"{what}: not within {limit:g} s{log_tail(vorn)}")
        time.sleep(interval)
