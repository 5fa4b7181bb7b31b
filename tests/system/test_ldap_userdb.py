"""An LDAP user database in the configuration dump, its password withheld."""
import json
import sqlite3

from conftest import set_setting, settings_db, write_conf
from test_control import ctl_port, dump_config

ROOT = "plugins|1|ldapUserDB"
FIELDS = [
    "CacheTTL", "UserQuotaAttr", "UserRDNAttr", "MemberofAttr", "UserMailAttr",
    "AliasObjectclass", "AliasMailAttr", "AliasRedirectAttr", "AlternateMailAttr",
    "UserObjectclass", "GroupObjectclass", "GroupMailAttr", "GroupMemberAttr",
    "GroupMemberDn", "GroupNameAttr", "MasterUserGroup", "MasterUserGroupNameAttr",
    "ConnectURIs", "ConnectBindDN", "ConnectPassword", "ConnectBaseDN",
    "EmailAlternate", "EmailRedirect", "EmailGroups", "GALObjectsFilter",
    "GALUserNameAttr", "GALUserEmailAttr", "GALUserPhoneAttr", "GALUserPhotoAttr",
    "GALUserBirthdayAttr", "GALUserAddressAttr", "GALUserOrganizationAttr",
    "GALUserRoleAttr", "GALGroupNameAttr", "GALGroupEmailAttr", "GALAliasNameAttr",
    "GALAliasEmailAttr",
]


def set_list(data_dir, key, values):
    """Replaces a string list in the settings database of `data_dir`."""
    with sqlite3.connect(settings_db(data_dir)) as conn:
        row = conn.execute("select id from names where name = ?", (key,)).fetchone()
        name_id = row[0] if row else conn.execute(
            "insert into names(name) values (?)", (key,)).lastrowid
        conn.execute("delete from param_values where name_id = ?", (name_id,))
        for seq, value in enumerate(values):
            conn.execute("insert into param_values(name_id, seq, str_value) "
                         "values (?, ?, ?)", (name_id, seq, value))


def test_dump_shows_the_ldap_instance_without_its_password(home, configured, run_vorn):
    data = configured
    write_conf(home, data, debug="true",
               extra=f"ctlPort = {ctl_port(home)}\n")
    set_list(data, "UserDBProviders", ["src1"])
    for field, value in (("Name", "Directory"), ("MailDomain", "example.test"),
                         ("PluginName", "ldapUserDB"), ("PluginDesc", "LDAP User DB"),
                         ("UseInGal", False)):
        set_setting(data, f"UserDBProviders|src1|{field}", value)
    set_list(data, f"{ROOT}|SourceIDs", ["src1"])
    set_setting(data, f"{ROOT}|src1|CacheTTL", 3)
    set_setting(data, f"{ROOT}|src1|ConnectPassword", "s3cret-service")
    set_setting(data, f"{ROOT}|src1|UserMailAttr", "mail")
    set_setting(data, f"{ROOT}|src1|GroupMemberDn", True)
    set_list(data, f"{ROOT}|src1|ConnectURIs", ["ldap://127.0.0.1:1"])

    port = ctl_port(home)
    v = run_vorn(home)
    v.wait_line(f"<6>[System] rpc server started at {port}")
    raw = dump_config(port)
    doc = json.loads(raw)
    [entry] = doc["UserDatabases"]
    assert entry["PluginName"] == "ldapUserDB"
    assert entry["MailDomain"] == "example.test"
    config = entry["Config"]
    assert list(config) == FIELDS
    assert config["CacheTTL"] == 10
    assert config["ConnectPassword"] == ""
    assert config["ConnectURIs"] == ["ldap://127.0.0.1:1"]
    assert config["GroupMemberDn"] is True
    assert b"s3cret-service" not in raw
    assert v.stop() == 0
    assert not [line for line in v.lines if "s3cret-service" in line]
