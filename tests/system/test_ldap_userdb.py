"""An LDAP user database in the configuration dump, its password withheld."""
import json

from conftest import write_conf
from settings_kit import set_list, set_setting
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
