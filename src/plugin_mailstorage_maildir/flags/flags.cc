#include "plugin_mailstorage_maildir/flags/flags.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/imapflag/imap_flag.h"
#include "lib/helpers/uc/uc.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::flags {

using commerr::Error;

const Error ErrNoMoreSigns = commerr::New("no more signs for new flag");
const Error ErrNotAFlag = commerr::New("not a flag name");

namespace {

struct foldedRow {
  std::string sign;
  // The name, lower-cased; empty for a name that is no flag (stored by an
  // earlier version), which no name is found as, while its letter stays
  // taken: files may bear it.
  std::string folded;
};

// The rows in the order they were made. SQLite's lower() folds only A to
// Z, so the names (at most one per letter of the pool) are folded here.
commerr::Result<std::vector<foldedRow>> foldedRows(sqlite3* conn) {
  std::vector<foldedRow> rows;
  Error err = sql::QueryRows(
      conn, "select sign, name from flags order by id",
      [&](const sqlitedb::Run& run) {
        std::string name = run.Text(1).value_or("");
        rows.push_back({run.Text(0).value_or(""),
                        imapflag::IsFlag(name) ? uc::ToLower(name) : ""});
        return true;
      });
  if (err) return commerr::Fail(err);
  return rows;
}

// The letter of the last row whose name folds to `folded`; empty for none.
std::string signOf(const std::vector<foldedRow>& rows,
                   const std::string& folded) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->folded == folded) return row->sign;
  }
  return "";
}

}  // namespace

commerr::Result<std::vector<std::string>> FlagNames(const context::Context&,
                                                    sqlite3* conn) {
  std::vector<std::string> names;
  Error err = sql::QueryRows(conn, "select name from flags order by name",
                             [&](const sqlitedb::Run& run) {
                               std::string name = run.Text(0).value_or("");
                               if (imapflag::IsFlag(name)) {
                                 names.push_back(std::move(name));
                               }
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
                               std::string name = run.Text(1).value_or("");
                               if (imapflag::IsFlag(name)) {
                                 signs[run.Text(0).value_or("")] =
                                     std::move(name);
                               }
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

commerr::Result<std::vector<std::string>> FlagSigns(
    const context::Context&, const std::vector<std::string>& names,
    sqlite3* conn) {
  std::vector<std::string> folded;
  folded.reserve(names.size());
  for (const std::string& name : names) {
    if (!imapflag::IsFlag(name))
      return commerr::Fail(commerr::Trace(ErrNotAFlag));
    folded.push_back(uc::ToLower(name));
  }
  std::vector<std::string> signs(names.size());
  // Known names are only read, without taking the write lock.
  auto rows = foldedRows(conn);
  if (!rows) return commerr::Fail(commerr::Trace(rows.error()));
  bool known = true;
  for (size_t i = 0; i < names.size(); ++i) {
    signs[i] = signOf(*rows, folded[i]);
    known = known && !signs[i].empty();
  }
  if (known) return signs;

  auto make = [&]() -> Error {
    // Read again under the write lock: another connection may have made
    // some of the names meanwhile.
    rows = foldedRows(conn);
    if (!rows) return rows.error();
    std::string used;
    for (const foldedRow& row : *rows) used += row.sign;
    size_t next = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      signs[i] = signOf(*rows, folded[i]);
      if (!signs[i].empty()) continue;
      while (next < FlagCharPool.size() &&
             used.find(FlagCharPool[next]) != std::string::npos) {
        ++next;
      }
      if (next == FlagCharPool.size()) return commerr::Trace(ErrNoMoreSigns);
      signs[i] = std::string(1, FlagCharPool[next++]);
      if (Error err =
              sql::Exec(conn, "insert into flags(sign, name) values(?, ?)",
                        signs[i], names[i])) {
        return err;
      }
      // A later name of the list that folds alike takes this letter.
      rows->push_back({signs[i], folded[i]});
    }
    return {};
  };
  // Files are named with the letters as soon as they are made, and the
  // index's commits do not wait for the disk: a letter lost in a crash of
  // the machine could be given again to another name, which those files
  // would then bear. Its commit waits, unless an outer transaction holds
  // it.
  Error err = sqlite3_get_autocommit(conn) != 0
                  ? sql::InFlushedTransaction(conn, make)
                  : sql::InSavepoint(conn, make);
  if (err) return commerr::Fail(commerr::Trace(err));
  return signs;
}

commerr::Result<std::string> FlagSign(const context::Context& ctx,
                                      const std::string& name, sqlite3* conn) {
  auto signs = FlagSigns(ctx, {name}, conn);
  if (!signs) return commerr::Fail(commerr::Trace(signs.error()));
  return signs->front();
}

}  // namespace vorn::plugin_mailstorage_maildir::flags
