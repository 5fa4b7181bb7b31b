#include "plugin_mailstorage_maildir/flags/flags.h"

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::flags {

using commerr::Error;

const Error ErrNoMoreSigns = commerr::New("no more signs for new flag");

namespace {

// The letter of the last row whose name folds to `folded`. SQLite's lower()
// folds only A to Z, so the rows (at most one per letter of the pool) are
// folded here.
commerr::Result<std::optional<std::string>> FindSign(const std::string& folded,
                                                     sqlite3* conn) {
  std::optional<std::string> sign;
  Error err =
      sql::QueryRows(conn, "select sign, name from flags order by id",
                     [&](const sqlitedb::Run& run) {
                       if (uc::ToLower(run.Text(1).value_or("")) == folded) {
                         sign = run.Text(0).value_or("");
                       }
                       return true;
                     });
  if (err) return commerr::Fail(err);
  return sign;
}

}  // namespace

commerr::Result<std::vector<std::string>> FlagNames(const context::Context&,
                                                    sqlite3* conn) {
  std::vector<std::string> names;
  Error err = sql::QueryRows(conn, "select name from flags order by name",
                             [&](const sqlitedb::Run& run) {
                               names.push_back(run.Text(0).value_or(""));
                               return true;
                             });
  if (err) return commerr::Fail(commerr::Trace(err));
  return names;
}

commerr::Result<std::map<std::string, std::string>> FlagSignsNames(
    const context::Context&, sqlite3* conn) {
  std::map<std::string, std::string> signs;
  Error err = sql::QueryRows(conn, "select sign, name from flags order by name",
                             [&](const sqlitedb::Run& run) {
                               signs[run.Text(0).value_or("")] =
                                   run.Text(1).value_or("");
                               return true;
                             });
  if (err) return commerr::Fail(commerr::Trace(err));
  return signs;
}

commerr::Result<std::string> GetNextSign(const context::Context&,
                                         sqlite3* conn) {
  std::string used;
  Error err = sql::QueryRows(conn, "select sign from flags",
                             [&](const sqlitedb::Run& run) {
                               used += run.Text(0).value_or("");
                               return true;
                             });
  if (err) return commerr::Fail(commerr::Trace(err));
  for (char c : FlagCharPool) {
    if (used.find(c) == std::string::npos) return std::string(1, c);
  }
  return commerr::Fail(commerr::Trace(ErrNoMoreSigns));
}

commerr::Result<std::string> FlagSign(const context::Context& ctx,
                                      const std::string& name, sqlite3* conn) {
  std::string folded = uc::ToLower(name);
  // A known name is only read, without taking the write lock.
  auto known = FindSign(folded, conn);
  if (!known) return commerr::Fail(commerr::Trace(known.error()));
  if (*known) return **known;

  std::string sign;
  auto make = [&]() -> Error {
    auto found = FindSign(folded, conn);
    if (!found) return found.error();
    if (*found) {
      sign = **found;
      return {};
    }
    auto next = GetNextSign(ctx, conn);
    if (!next) return next.error();
    sign = *next;
    return sql::Exec(conn, "insert into flags(sign, name) values(?, ?)", sign,
                     name);
  };
  // Files are named with the sign as soon as it is made, and the index's
  // commits do not wait for the disk: a sign lost in a crash of the machine
  // could be given again to another name, which those files would then
  // bear. Its commit waits, unless an outer transaction holds it.
  Error err = sqlite3_get_autocommit(conn) != 0
                  ? sql::InFlushedTransaction(conn, make)
                  : sql::InSavepoint(conn, make);
  if (err) return commerr::Fail(commerr::Trace(err));
  return sign;
}

}  // namespace vorn::plugin_mailstorage_maildir::flags
