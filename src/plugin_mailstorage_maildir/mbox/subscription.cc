#include "plugin_mailstorage_maildir/mbox/subscription.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::mdir::mbox {

using commerr::Error;
using commerr::Result;

Result<std::shared_ptr<subscription>> subscription::Open(
    const std::string& path) {
  auto conn = sql::Open(path);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  std::shared_ptr<subscription> sub(new subscription(*conn));
  Error err = sqlitedb::ExecOnce(*conn, "PRAGMA foreign_keys = on;");
  if (!err) {
    err = sql::InSavepoint(*conn, [&] {
      return sqlitedb::ExecOnce(*conn,
                                "create table if not exists subscription ("
                                "id integer primary key, "
                                "folder text not null)");
    });
  }
  if (err) return commerr::Fail(commerr::Trace(err));
  return sub;
}

subscription::~subscription() { sql::Close(conn_); }

Error subscription::Close(const context::Context&) {
  Error err = sql::Close(conn_);
  conn_ = nullptr;
  return err ? commerr::Trace(err) : Error();
}

Error subscription::Subscribe(const context::Context&,
                              const std::string& folder) {
  Error err = sql::InSavepoint(conn_, [&] {
    return sql::Exec(conn_, "insert into subscription(folder) values(?)",
                     folder);
  });
  return err ? commerr::Trace(err) : Error();
}

Error subscription::Unsubscribe(const context::Context&,
                                const std::string& folder) {
  Error err = sql::InSavepoint(conn_, [&] {
    return sql::Exec(conn_, "delete from subscription where folder = ?",
                     folder);
  });
  return err ? commerr::Trace(err) : Error();
}

Result<std::vector<std::string>> subscription::Subscribed(
    const context::Context&) {
  std::vector<std::string> names;
  Error err =
      sql::QueryRows(conn_, "select folder from subscription order by id",
                     [&](const sqlitedb::Run& run) {
                       names.push_back(run.Text(0).value_or(""));
                       return true;
                     });
  if (err) return commerr::Fail(commerr::Trace(err));
  return names;
}

Result<std::shared_ptr<vorntypes::ImapSubscription>> folder::GetSubscription() {
  if (!inbox_) return commerr::Fail(commerr::Trace(commerr::New("not inbox")));
  auto sub = subscription::Open(path_ + "/" + std::string(kSubscriptionDBName));
  if (!sub) return commerr::Fail(commerr::Trace(sub.error()));
  auto have = (*sub)->Subscribed(ctx_);
  if (!have) return commerr::Fail(have.error());
  auto missing = [&](const std::string& name) {
    return std::find(have->begin(), have->end(), name) == have->end();
  };
  if (missing("INBOX")) {
    if (Error err = (*sub)->Subscribe(ctx_, "INBOX")) return commerr::Fail(err);
  }
  auto dirs = GetIMAPDefaultFolders();
  if (!dirs) return commerr::Fail(dirs.error());
  for (const auto& [role, display] : *dirs) {
    std::string encoded = helpers::ToImap4Utf7(display);
    if (!missing(encoded)) continue;
    if (Error err = (*sub)->Subscribe(ctx_, encoded)) return commerr::Fail(err);
  }
  return std::shared_ptr<vorntypes::ImapSubscription>(*sub);
}

}  // namespace vorn::mdir::mbox
