"""The settings database of a data directory as the system tests write and
read it beside the server: values and lists of values, and the records
that bind mail domains to a storage and to a JSON-file user database."""
import contextlib
import hashlib
import json
import pathlib
import sqlite3

JSON_UDB = "jsonFileUserDB"
MAILDIR = "maildirStorage"


def settings_db(data_dir):
    return pathlib.Path(data_dir) / "settingsdb.sqlite3"


def _column(value):
    return {bool: "bool_value", int: "int_value", str: "str_value"}[type(value)]


def set_list(data_dir, key, values):
    """Replaces what is stored under `key` with `values`, in order; each
    value goes to the column of its type (text, integer or bool)."""
    with contextlib.closing(sqlite3.connect(settings_db(data_dir))) as conn, conn:
        row = conn.execute("select id from names where name = ?", (key,)).fetchone()
        name_id = row[0] if row else conn.execute(
            "insert into names(name) values (?)", (key,)).lastrowid
        conn.execute("delete from param_values where name_id = ?", (name_id,))
        for seq, value in enumerate(values):
            conn.execute(f"insert into param_values(name_id, seq, {_column(value)}) "
                         "values (?, ?, ?)",
                         (name_id, seq, int(value) if isinstance(value, bool) else value))


def set_setting(data_dir, key, value):
    """Replaces the value stored under `key`."""
    set_list(data_dir, key, [value])


def stored(data_dir, key):
    """The values stored under `key`, in order (a bool as 0 or 1); the
    database is opened read-only."""
    uri = f"file:{settings_db(data_dir)}?mode=ro"
    with contextlib.closing(sqlite3.connect(uri, uri=True)) as conn:
        return [row[0] if row[1] is None else row[1] for row in conn.execute(
            "select coalesce(str_value, int_value), bool_value from param_values "
            "join names on names.id = name_id where name = ? order by seq", (key,))]


def setting(data_dir, key):
    """The one value stored under `key`."""
    [value] = stored(data_dir, key)
    return value


def bind_storages(data_dir, domains, desc=None):
    """Binds `domains` (name: storage plugin), in this order, each shown as
    `desc` or else by its plugin's name."""
    set_list(data_dir, "MailStorages", list(domains))
    for domain, plugin in domains.items():
        set_setting(data_dir, f"MailStorages|{domain}|PluginName", plugin)
        set_setting(data_dir, f"MailStorages|{domain}|PluginDesc", desc or plugin)


def bind_maildir(data_dir, domains):
    """Binds `domains`, in this order, to the maildir storage with the
    mailboxes under `data_dir`/mail ("<root>/<domain>/<local part>/.maildir"),
    the five default folders and no quotas."""
    bind_storages(data_dir, {domain: MAILDIR for domain in domains}, desc="Maildir")
    root = f"plugins|2|{MAILDIR}"
    set_list(data_dir, root + "|mailDomains", list(domains))
    for domain in domains:
        for name, value in (("MailDirRoot", str(pathlib.Path(data_dir) / "mail")),
                            ("Archive", "Archive"), ("Drafts", "Drafts"),
                            ("Junk", "Junk"), ("Sent", "Sent"), ("Trash", "Trash"),
                            ("DefaultUserQuota", 0), ("TrashAdditionalQuota", 0),
                            ("MaildirInboxPath", "%s/%s/.maildir"),
                            ("QuotaNotifyThreshold", 90)):
            set_setting(data_dir, f"{root}|{domain}|{name}", value)


def _append(data_dir, key, value):
    values = stored(data_dir, key) if settings_db(data_dir).exists() else []
    if value not in values:
        set_list(data_dir, key, values + [value])


def add_json_userdb(data_dir, source_id, domain, users, groups=(), redirects=(),
                    name=None, desc="JSON File User DB"):
    """A JSON-file user database `source_id` serving `domain` (its provider
    added to the lists when missing), named `name` or else by the domain.
    `users` are (address, password) pairs, `groups` (name, member addresses)
    and `redirects` (address, destinations); the members of the group
    "Masters" are its master users. Its file goes to `data_dir`/udb."""
    _append(data_dir, "UserDBProviders", source_id)
    for field, value in (("Name", name or domain), ("MailDomain", domain),
                         ("PluginName", JSON_UDB), ("PluginDesc", desc),
                         ("UseInGal", False)):
        set_setting(data_dir, f"UserDBProviders|{source_id}|{field}", value)
    root = f"plugins|1|{JSON_UDB}"
    _append(data_dir, f"{root}|SourceIDs", source_id)
    udb_dir = pathlib.Path(data_dir) / "udb"
    udb_dir.mkdir(exist_ok=True)
    set_setting(data_dir, f"{root}|{source_id}|Dir", str(udb_dir))
    set_setting(data_dir, f"{root}|{source_id}|MasterUsersGroup", "Masters")
    db = {
        "Users": [{"Uid": email, "Email": email,
                   "Password": hashlib.sha512(pw.encode()).hexdigest(),
                   "DisplayName": "", "AlternateEmails": None, "Quota": -1}
                  for email, pw in users],
        "Groups": [{"Gid": group, "Name": group, "Email": "", "AlternateEmails": None,
                    "MemberGroups": None, "MemberUsers": list(members)}
                   for group, members in groups],
        "Redirects": [{"Rid": email, "Email": email, "Destinations": targets, "Name": ""}
                      for email, targets in redirects] or None,
    }
    (udb_dir / f"jsonUserDB_{source_id}.gob").write_text(json.dumps(db))
