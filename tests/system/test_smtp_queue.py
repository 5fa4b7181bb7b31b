"""The SQLite-and-files SMTP queue chosen by the setting "SmtpQueue"."""
import json
import os
import stat

from settings_kit import set_setting, setting
from test_control import ctl_port, dump_config
from test_listeners import accepts

QUEUE = "sqliteFilesSmtpQueue"


def test_chosen_queue_opens_serves_smtp_and_closes_cleanly(home, configured, tmp_path,
                                                           run_vorn):
    queue_dir = tmp_path / "queue"
    set_setting(configured, "SmtpQueue", QUEUE)
    set_setting(configured, f"plugins|3|{QUEUE}|SMTPQueueDir", str(queue_dir))
    port = ctl_port(home)

    v = run_vorn(home)
    v.wait_line(f"[System] rpc server started at {port}")
    assert accepts(setting(configured, "SMTPListenPort"), vorn=v)

    meta = queue_dir / "meta"
    db = meta / "smtp_queue.sqlite3"
    assert stat.S_IMODE(os.stat(meta).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(db).st_mode) == 0o600

    doc = json.loads(dump_config(port))
    assert doc["SMTPQueue"] == {"Name": QUEUE, "PluginName": QUEUE,
                                "Description": "Sqlite metadata and message files",
                                "Config": {"SMTPQueueDir": str(queue_dir)}}

    assert v.stop() == 0
    lines = [line for line in v.lines if "[System]" in line]
    assert "<6>[System] Queue stopped" in lines, v.lines
    assert lines.index("<6>[System] Queue stopped") < lines.index("<6>[System] System exit")
    # Closed: the last connection folded its write-ahead journal back.
    assert db.exists()
    assert not (meta / "smtp_queue.sqlite3-wal").exists()
