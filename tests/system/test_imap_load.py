"""A short run of the IMAP load (imap_load.py) against the real binary: 50
random sessions for 30 seconds, with no protocol error and the server
alive. bench/imap/imap_load_bench.py runs the full load."""
import imap_load
from test_imap_session import imap  # noqa: F401  (fixture)
from test_imap_session import mail, start  # noqa: F401  (fixtures)


def test_fifty_random_sessions_for_thirty_seconds(imap):  # noqa: F811
    server, port, _ = imap()
    figures = imap_load.run(port, sessions=50, seconds=30, seed=1)
    assert figures.errors == []
    assert server.vorn.proc.poll() is None
    assert figures.sessions >= 50
