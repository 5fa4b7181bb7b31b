"""The control service: DumpConfig over gRPC on 127.0.0.1."""
import json
import re
import socket

import grpc
import pytest

from conftest import write_conf
from settings_kit import set_setting

GENERAL = [
    "ServerName", "SMTPListenIP", "SMTPListenPort", "SMTPSListenPort", "SMTPRetryStrategy",
    "SMTPMaxClients", "QueueConcurrentJobs", "LMTPDelivery", "LMTPHost", "LMTPPort",
    "IMAPListenIP", "IMAPListenPort", "IMAPSListenPort", "IMAPMaxClients", "IMAPPathSep",
    "WebInboxCn", "MsgSizeLimit", "MilterScan", "MilterHostPort", "MilterNetTimeout",
    "LocalhostIP", "FullallowedHosts", "AllowEmptySenderForFullallowedHosts", "Vardir",
    "SslCert", "SslKey", "RemoteTLSMinVer", "MasterUserSep", "GreylistRecordLifetimeHours",
    "WhitelistRecordLifetimeHours", "CleanExpiredGreyrecordsIntervalSec",
    "DnsblListedAtThreshold", "GreylistSkipDomains", "BlockSpfFailedSenders",
    "AllowSPFNoneOrNeutral", "AuthNeedTLS", "AuthSecurity", "MaxFailedAuthAttempts",
    "FailedAuthLookupMinutes", "BanTimeMinutes", "FailedAuthWhitelist", "CheckGreylist",
    "CheckWhitelist", "CheckDnsbl", "LogConnOpenClose", "SmtpAcl",
    "AllowNotifyExternalUsers", "RetryBeforeNotify", "MigrationMode",
]


def ctl_port(home):
    return int(re.search(r"ctlPort = (\d+)", (home / "vorn.conf").read_text()).group(1))


def dump_config(port):
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        call = channel.unary_unary("/ctl.CTL/DumpConfig",
                                   request_serializer=lambda _: b"",
                                   response_deserializer=lambda raw: raw)
        raw = call(None, timeout=5)
    # Response: field 1 (bytes), length-delimited.
    assert raw[0] == 0x0A
    length, shift, i = 0, 0, 1
    while True:
        b = raw[i]
        length |= (b & 0x7F) << shift
        i += 1
        shift += 7
        if b < 0x80:
            break
    return raw[i:i + length]


def test_dump_config_answers_the_whole_configuration(home, configured, run_vorn):
    port = ctl_port(home)
    v = run_vorn(home)
    v.wait_line(f"<6>[System] rpc server started at {port}")
    data = dump_config(port)
    doc = json.loads(data)
    assert list(doc) == ["ServerVersion", "General", "SettingsDb", "MailStorages",
                         "UserDatabases", "SMTPQueue"]
    assert doc["ServerVersion"] == "v1.36.7"
    assert list(doc["General"]) == GENERAL
    assert doc["General"]["SMTPRetryStrategy"] == [300, 600, 1800, 3600, 7200, 18000,
                                                   36000, 86400, 172800]
    assert doc["General"]["CheckWhitelist"] is False
    assert doc["SettingsDb"]["Name"] == "sqliteSettingsDB"
    assert doc["SettingsDb"]["PluginName"] == "sqliteSettingsDB"
    assert "MailDomain" not in doc["SettingsDb"]
    assert doc["MailStorages"] is None and doc["UserDatabases"] is None
    assert doc["SMTPQueue"] is None
    assert b"\n" not in data  # compact
    assert v.stop() == 0
    assert "<6>[System] rpc server stopped successfully" in v.lines


def test_busy_control_port_leaves_the_rest_running(home, configured, run_vorn):
    port = ctl_port(home)
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        v = run_vorn(home)
        v.wait_line("<3>[System error] rpc server listen port error")
        v.wait_line("<3>[System error] rpc server exited with error: ")
        assert v.proc.poll() is None
        assert v.stop() == 0


def test_dump_config_lists_a_maildir_domain_without_its_relay_password(
        home, configured, run_vorn, tmp_path):
    root = "plugins|2|maildirStorage"
    settings = {
        "MailStorages": "ex.com",
        "MailStorages|ex.com|PluginName": "maildirStorage",
        "MailStorages|ex.com|PluginDesc": "Maildir mail storage",
        f"{root}|mailDomains": "ex.com",
        f"{root}|ex.com|MailDirRoot": str(tmp_path / "mail"),
        f"{root}|ex.com|Archive": "Архив",
        f"{root}|ex.com|Drafts": "Черновики",
        f"{root}|ex.com|Junk": "Спам",
        f"{root}|ex.com|Sent": "Отправленные",
        f"{root}|ex.com|Trash": "Корзина",
        f"{root}|ex.com|SmartHost|Host": "relay.ex.com",
        f"{root}|ex.com|SmartHost|Port": 587,
        f"{root}|ex.com|SmartHost|User": "relay-user",
        f"{root}|ex.com|SmartHost|Pass": "relay-s3cret",
        f"{root}|ex.com|DefaultUserQuota": 51200,
        f"{root}|ex.com|TrashAdditionalQuota": 100,
        f"{root}|ex.com|MaildirInboxPath": "%s/%s/.maildir",
        f"{root}|ex.com|QuotaNotifyThreshold": 0,
    }
    for key, value in settings.items():
        set_setting(configured, key, value)
    port = ctl_port(home)
    v = run_vorn(home)
    v.wait_line(f"<6>[System] rpc server started at {port}")
    data = dump_config(port)
    assert b"relay-s3cret" not in data
    storages = json.loads(data)["MailStorages"]
    assert storages == [{
        "Name": "maildirStorage",
        "PluginName": "maildirStorage",
        "Description": "Maildir mail storage",
        "MailDomain": "ex.com",
        "Config": {
            "IMAPDefaultFolders": {"Archive": "Архив", "Drafts": "Черновики",
                                   "Junk": "Спам", "Sent": "Отправленные",
                                   "Trash": "Корзина"},
            "MailDirRoot": str(tmp_path / "mail"),
            "MaildirInboxPath": "",
            "SmartHost": {"Host": "relay.ex.com", "Port": 587, "User": "relay-user",
                          "Pass": ""},
            "DefaultUserQuota": 51200,
            "TrashAdditionalQuota": 100,
            "QuotaNotifyThreshold": 90,
        },
    }]
    assert v.stop() == 0
