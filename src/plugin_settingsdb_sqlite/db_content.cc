#include "plugin_settingsdb_sqlite/db_content.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <expected>
#include <span>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

// The store's tables in the order a start makes them, each with the
// columns that its statements use.
struct Table {
  std::string_view name;
  std::span<const std::string_view> columns;
};
constexpr std::string_view kSystemColumns[] = {"vacuum_time"};
constexpr std::string_view kNamesColumns[] = {"id", "name"};
constexpr std::string_view kValuesColumns[] = {
    "id",          "name_id",   "seq",       "int_value",
    "float_value", "str_value", "bool_value"};
constexpr Table kTables[] = {{"system", kSystemColumns},
                             {"names", kNamesColumns},
                             {"param_values", kValuesColumns}};

// A read that failed: SQLite's words, and whether they say that the file
// is no sound database.
struct ReadFailure {
  bool damaged;
  commerr::Error err;
};

// The first column of every row of `sql`, with `arg` bound to its one
// parameter when it has one.
std::expected<std::vector<std::string>, ReadFailure> FirstColumn(
    sqlite3* conn, std::string_view sql, std::string_view arg = {}) {
  // Read while the failed call's code stands, before the run is reset.
  auto failed = [conn] {
    const int code = sqlite3_errcode(conn) & 0xff;
    return std::unexpected(
        ReadFailure{code == SQLITE_CORRUPT || code == SQLITE_NOTADB,
                    sqlitedb::LastError(conn)});
  };
  auto stmt = sqlitedb::Prepare(conn, sql);
  if (!stmt) return failed();
  sqlitedb::Run run(*stmt);
  if (sqlite3_bind_parameter_count(stmt->get()) > 0 && run.Bind(arg)) {
    return failed();
  }
  std::vector<std::string> rows;
  for (;;) {
    auto row = run.Step();
    if (!row) return failed();
    if (!*row) return rows;
    rows.push_back(run.Text(0).value_or(""));
  }
}

bool Has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The verdict on the tables of a database that passed its integrity check.
commerr::Result<DbCheck> ReadTables(sqlite3* conn) {
  auto tables =
      FirstColumn(conn,
                  "select name from sqlite_master where type = 'table' "
                  "and name not like 'sqlite\\_%' escape '\\'");
  if (!tables) return commerr::Fail(commerr::Trace(tables.error().err));
  if (tables->empty()) return DbCheck{DbContent::kEmpty, ""};
  // A start makes the system table first.
  if (!Has(*tables, kTables[0].name)) {
    return DbCheck{DbContent::kForeign,
                   fmt::format("tables {}", fmt::join(*tables, ", "))};
  }
  for (const Table& table : kTables) {
    if (!Has(*tables, table.name)) continue;
    auto columns =
        FirstColumn(conn, "select name from pragma_table_info(?)", table.name);
    if (!columns) return commerr::Fail(commerr::Trace(columns.error().err));
    for (std::string_view column : table.columns) {
      if (!Has(*columns, column)) {
        return DbCheck{
            DbContent::kForeign,
            fmt::format("table {} has no column {}", table.name, column)};
      }
    }
  }
  return DbCheck{DbContent::kSettings, ""};
}

}  // namespace

commerr::Result<DbCheck> InspectDb(sqlite3* conn) {
  // Every page of the file: one that cannot be read fails some later read
  // or write, and with it the server. The quick form leaves out the match
  // of each index against its table, which no read depends on, so that the
  // check costs a start one read of the file.
  auto verdict = FirstColumn(conn, "pragma quick_check");
  if (!verdict) {
    if (!verdict.error().damaged) {
      return commerr::Fail(commerr::Trace(verdict.error().err));
    }
    return DbCheck{DbContent::kDamaged, verdict.error().err.Text()};
  }
  if (verdict->size() != 1 || verdict->front() != "ok") {
    return DbCheck{DbContent::kDamaged,
                   verdict->empty() ? "" : verdict->front()};
  }
  return ReadTables(conn);
}

std::string_view DbContentNeed(DbContent content) {
  switch (content) {
    case DbContent::kDamaged:
      return "файл БД параметров в этом каталоге повреждён или это не БД "
             "SQLite";
    case DbContent::kForeign:
      return "файл БД параметров в этом каталоге — БД другой программы, а "
             "не сервера";
    case DbContent::kEmpty:
    case DbContent::kSettings:
      break;
  }
  return "";
}

commerr::Error DbContentError(const std::string& path, const DbCheck& check) {
  switch (check.content) {
    case DbContent::kDamaged:
      return commerr::New(fmt::format("settings database {} is damaged: {}",
                                      path, check.detail));
    case DbContent::kForeign:
      return commerr::New(
          fmt::format("settings database {} is another program's database ({})",
                      path, check.detail));
    case DbContent::kEmpty:
    case DbContent::kSettings:
      break;
  }
  return {};
}

}  // namespace vorn::plugin_settingsdb_sqlite
