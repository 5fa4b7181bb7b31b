/*
 * Keeps a mailbox's subscribed folder names in a small SQLite table, in the order they were added.
 * folder::GetSubscription works out the default names and hands them to Open, which makes the
 * table and adds those it lacks. After that each operation gets its own connection from connect(),
 * does its writing in a savepoint, and closes the database when the connection goes out of scope.
 * Between calls the object holds just the path and the closed flag, and connect() is the one place
 * that checks the flag, so new operations must go through it too.
 */
#include "plugin_mailstorage_maildir/mbox/subscription.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/make_aside.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

const Error ErrClosed = commerr::New("subscription list closed");

// `folder` has no unique constraint, so the table accepts a name twice; `id` gives the order in
// which Names lists them.
constexpr std::string_view kCreate =
    "create table if not exists subscription (id integer primary key, "
    "folder text not null)";

// Does not look for the name first: subscribing twice to one folder stores two rows, and
// Subscribed then lists it twice.
Error Insert(sqlite3* conn, const std::string& folder) {
  return sql::Exec(conn, "insert into subscription(folder) values(?)", folder);
}

Result<std::vector<std::string>> Names(sqlite3* conn) {
  std::vector<std::string> names;
  Error err =
      sql::QueryRows(conn, "select folder from subscription order by id",
                     [&](const sqlitedb::Run& run) {
                       names.push_back(run.Text(0).value_or(""));
                       return true;
                     });
  if (err) return commerr::Fail(err);
  return names;
}

// Makes the list when missing and adds the defaults it lacks.
Error addDefaults(sqlite3* db, const std::vector<std::string>& defaults) {
  // Does nothing when the table exists, so the whole step can run again on a list already made.
  if (Error err = sqlitedb::ExecOnce(db, kCreate)) return err;
  auto have = Names(db);
  if (!have) return have.error();
  for (const std::string& name : defaults) {
    if (std::find(have->begin(), have->end(), name) != have->end()) continue;
    if (Error err = Insert(db, name)) return err;
    // Keeps `have` in step with the table, so a name that occurs twice in `defaults` is inserted
    // once: {"INBOX", "A", "A"} on a list holding INBOX adds a single A.
    have->push_back(name);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<sqlite3, void (*)(sqlite3*)>> subscription::connect()
    const {
  if (closed_) return commerr::Fail(ErrClosed);
  auto conn = sql::Open(path_);
  if (!conn) return commerr::Fail(conn.error());
  // A close failure cannot undo what the operation committed.
  return std::unique_ptr<sqlite3, void (*)(sqlite3*)>(
      *conn, [](sqlite3* c) { sql::Close(c); });
}

Result<std::shared_ptr<subscription>> subscription::Open(
    const std::string& path, const std::vector<std::string>& defaults) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<subscription> sub(new subscription(path));
  // A new mailbox's list is made aside with its defaults, with two syncs
  // instead of the nine of building it in place.
  if (Error err = sql::MakeAside(
          path, [&](sqlite3* db) { return addDefaults(db, defaults); })) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto conn = sub->connect();
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  sqlite3* db = conn->get();
  // The same step again, on the list at its final path: one that existed before gets the defaults
  // it lacks, and one just made with them finds nothing to add.
  Error err = sql::InSavepoint(db, [&] { return addDefaults(db, defaults); });
  if (err) return commerr::Fail(commerr::Trace(err));
  return sub;
}

Error subscription::Close(const context::Context&) {
  // There is no connection to release here; the flag alone makes connect() fail from now on.
  closed_ = true;
  return {};
}

Error subscription::Subscribe(const context::Context&,
                              const std::string& folder) {
  auto conn = connect();
  if (!conn) return commerr::Trace(conn.error());
  Error err = sql::InSavepoint(conn->get(),
                               [&] { return Insert(conn->get(), folder); });
  return err ? commerr::Trace(err) : Error();
}

Error subscription::Unsubscribe(const context::Context&,
                                const std::string& folder) {
  auto conn = connect();
  if (!conn) return commerr::Trace(conn.error());
  Error err = sql::InSavepoint(conn->get(), [&] {
    // Takes out every row with the name, so one call undoes repeated subscriptions. A name not in
    // the list deletes nothing and is no error.
    return sql::Exec(conn->get(), "delete from subscription where folder = ?",
                     folder);
  });
  return err ? commerr::Trace(err) : Error();
}

Result<std::vector<std::string>> subscription::Subscribed(
    const context::Context&) {
  auto conn = connect();
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  auto names = Names(conn->get());
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return names;
}

Result<std::shared_ptr<vorntypes::ImapSubscription>> folder::GetSubscription() {
  // The list belongs to the inbox's directory; any other folder answers an error instead of
  // starting a list of its own.
  if (!inbox_) return commerr::Fail(commerr::Trace(commerr::New("not inbox")));
  auto dirs = GetIMAPDefaultFolders();
  if (!dirs) return commerr::Fail(dirs.error());
  // First in the defaults, so in a new list INBOX gets the lowest id and is listed first.
  std::vector<std::string> defaults = {"INBOX"};
  for (const auto& [role, display] : *dirs) {
    // Stored in the encoded form IMAP uses for mailbox names. addDefaults compares names byte for
    // byte, so a default in another form would be added beside the encoded one.
    defaults.push_back(helpers::ToImap4Utf7(display));
  }
  auto sub = subscription::Open(path_ + "/" + std::string(kSubscriptionDBName),
                                defaults);
  if (!sub) return commerr::Fail(commerr::Trace(sub.error()));
  return std::shared_ptr<vorntypes::ImapSubscription>(*sub);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
