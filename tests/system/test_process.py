"""The vorn process: configuration file, system record, start and stop."""
import os
import re
import sqlite3
import stat

import waits
from conftest import VORN_BIN, free_port, sqlite_settings_cfg, write_conf
from settings_kit import set_setting, setting, settings_db


def wait_for(cond, timeout=None):
    waits.until(cond, "condition not met in time", timeout=timeout)


def test_creates_default_configuration_file_in_home(home, run_vorn):
    v = run_vorn(home)
    v.wait()  # /opt/vorn/data may not exist: the outcome is not the point
    conf = home / "vorn.conf"
    assert stat.S_IMODE(conf.stat().st_mode) == 0o600
    text = conf.read_text()
    m = re.search(r"^adminPassword = (.*)$", text, re.M)
    assert m and len(m.group(1)) >= 20 and re.fullmatch(r"[A-Za-z0-9]+", m.group(1))
    assert text.replace(m.group(0), "adminPassword = X") == (
        "[global]\ndataDir = /opt/vorn/data\n\n[Log]\ndebug = false\n\n"
        "[WEB]\nadminPassword = X\nhttpPort = 8888\nhttpsPort = 9999\nctlPort = 8899\n")
    assert m.group(1) not in "\n".join(v.lines)


def test_each_installation_gets_its_own_password(tmp_path, run_vorn, home):
    other = tmp_path / "other"
    other.mkdir()
    for h in (home, other):
        run_vorn(h).wait()
    assert (home / "vorn.conf").read_text() != (other / "vorn.conf").read_text()


def test_first_run_writes_system_record_and_stops_cleanly(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    v = run_vorn(home)
    cfg = data / "cfg.gob"
    wait_for(lambda: re.search("[0-9a-f]{32}", cfg.read_text() if cfg.exists() else ""))
    assert v.stop() == 0
    text = cfg.read_text()
    assert re.fullmatch(r'\{\n\t"NodeID": "[0-9a-f]{32}",\n\t"SettingsDB": null\n\}', text), text
    assert stat.S_IMODE(cfg.stat().st_mode) == 0o600
    shutting = v.lines.index("<6>[System] Shutting down")
    assert v.lines.index("<6>[System] System exit") > shutting


def test_node_id_is_kept_across_starts(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    (data / "cfg.gob").write_text('{"NodeID": "00112233445566778899aabbccddeeff", "SettingsDB": null}')
    v = run_vorn(home)
    assert v.stop() == 0
    assert '"NodeID": "00112233445566778899aabbccddeeff"' in (data / "cfg.gob").read_text()


def test_missing_section_exits_with_status_1(home, tmp_path, run_vorn):
    cases = [
        ("[global]\ndataDir = /x\n\n[WEB]\nhttpPort = 1\n", "Log"),
        ("[global]\ndataDir = /x\n\n[Log]\ndebug = false\n\n[web]\nhttpPort = 1\n", "WEB"),
    ]
    for text, section in cases:
        (home / "vorn.conf").write_text(text)
        v = run_vorn(home)
        assert v.wait() == 1
        assert f"<3>[SYSTEM] Invalid INI section ({section})" in v.lines


def test_malformed_configuration_file_exits_with_status_2(home, run_vorn):
    (home / "vorn.conf").write_text("[global\n")
    v = run_vorn(home)
    assert v.wait() == 2
    assert any("unclosed section" in line for line in v.lines)


def test_settings_database_gets_defaults_once(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    sqlite_settings_cfg(data, data)
    v = run_vorn(home, isolated_net=True)
    assert v.stop() == 0, v.lines
    with sqlite3.connect(settings_db(data)) as conn:
        assert conn.execute("select count(*) from names").fetchone()[0] == 58
    set_setting(data, "SMTPMaxClients", 7)
    v = run_vorn(home, isolated_net=True)
    assert v.stop() == 0, v.lines
    assert setting(data, "SMTPMaxClients") == 7


def test_unopenable_settings_database_is_an_error(home, tmp_path, run_vorn):
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data)
    sqlite_settings_cfg(data, tmp_path / "missing")
    v = run_vorn(home)
    assert v.wait() == 2
    assert any(line.startswith("<3>[System error] ") for line in v.lines), v.lines


def test_start_under_a_narrow_cpu_mask_prints_no_allocator_warning(home, tmp_path, run_vorn):
    # A mask of fewer CPUs than the machine has, as taskset, a container's
    # cpuset or a unit's CPUAffinity= give.
    script = tmp_path / "vorn-on-cpu-0"
    script.write_text(f"#!/bin/sh\nexec taskset -c 0 {VORN_BIN}\n")
    script.chmod(0o755)
    data = tmp_path / "data"
    data.mkdir()
    write_conf(home, data, extra=f"ctlPort = {free_port()}\n")
    sqlite_settings_cfg(data, data)
    v = run_vorn(home, isolated_net=True, binary=str(script))
    v.wait_line("[System] rpc server started")
    assert v.stop() == 0, v.lines
    assert not [line for line in v.lines if "jemalloc" in line], v.lines
