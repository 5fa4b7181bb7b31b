#include "plugin_settingsdb_sqlite/db_content.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using Text = std::optional<std::string>;  // nullopt for NULL
using Rows = std::vector<std::vector<Text>>;

// The store's tables in the order a start makes them, each with the
// columns it makes them with.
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

// The indexes a start makes, each with its table.
struct Index {
  std::string_view name, table;
};
constexpr Index kIndexes[] = {
    {"idx_names_name", "names"},
    {"idx_param_values_name_id_seq", "param_values"},
    {"idx_param_values_name_id_str_value", "param_values"},
};

// What fills the system table's one row when a start makes it.
constexpr std::string_view kVacuumTimeDefault = "strftime('%s', 'now')";

const commerr::Error ErrVacuumTimeNotInteger =
    commerr::New("vacuum_time is not an integer");

// A read that failed, and what SQLite's code says of the file.
struct ReadFailure {
  enum Kind { kDamaged, kInUse, kOther } kind;
  commerr::Error err;
};

// The failure of the call on `conn` that just failed, read while its code
// stands.
std::unexpected<ReadFailure> Failed(sqlite3* conn) {
  ReadFailure::Kind kind = ReadFailure::kOther;
  switch (sqlite3_errcode(conn) & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      kind = ReadFailure::kDamaged;
      break;
    // Another connection's lock, a write-ahead index being rebuilt, or a
    // write left unfinished that only a writer can roll back.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
    case SQLITE_READONLY:
      kind = ReadFailure::kInUse;
      break;
  }
  return std::unexpected(ReadFailure{kind, sqlitedb::LastError(conn)});
}

// Every row of `sql`, with `arg` bound to its one parameter when it has one.
std::expected<Rows, ReadFailure> Query(sqlite3* conn, std::string_view sql,
                                       std::string_view arg = {}) {
  auto stmt = sqlitedb::Prepare(conn, sql);
  if (!stmt) return Failed(conn);
  sqlitedb::Run run(*stmt);
  if (sqlite3_bind_parameter_count(stmt->get()) > 0 && run.Bind(arg)) {
    return Failed(conn);
  }
  const int columns = sqlite3_column_count(stmt->get());
  Rows rows;
  for (;;) {
    auto row = run.Step();
    if (!row) return Failed(conn);
    if (!*row) return rows;
    auto& cells = rows.emplace_back();
    for (int i = 0; i < columns; ++i) cells.push_back(run.Text(i));
  }
}

// The first column of each row.
std::vector<std::string> Firsts(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.at(0).value_or(""));
  return out;
}

DbCheck Foreign(std::string detail) {
  return {DbContent::kForeign, std::move(detail)};
}

// The store's objects that are there must be what a start makes: a start
// stops on a name taken by another kind of object, and another program's
// table under the store's name is that program's data.
std::expected<std::optional<DbCheck>, ReadFailure> CheckObjects(
    sqlite3* conn,
    const std::map<std::string, std::pair<std::string, std::string>>& objects) {
  for (const Table& table : kTables) {
    auto it = objects.find(std::string(table.name));
    if (it == objects.end()) continue;
    if (it->second.first != "table") {
      return Foreign(fmt::format("{} is a {}", table.name, it->second.first));
    }
    auto columns =
        Query(conn, "select name from pragma_table_info(?)", table.name);
    if (!columns) return std::unexpected(columns.error());
    std::vector<std::string> have = Firsts(*columns);
    std::vector<std::string> want(table.columns.begin(), table.columns.end());
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    if (have != want) {
      return Foreign(fmt::format("table {} has the columns {}", table.name,
                                 fmt::join(Firsts(*columns), ", ")));
    }
  }
  for (const Index& index : kIndexes) {
    auto it = objects.find(std::string(index.name));
    if (it == objects.end()) continue;
    if (it->second.first != "index" || it->second.second != index.table) {
      return Foreign(fmt::format("{} is a {} of {}", index.name,
                                 it->second.first, it->second.second));
    }
  }
  return std::nullopt;
}

// The values a start reads before it writes: the time of the last
// compaction, and each key once, which the unique index of names needs.
std::expected<std::optional<DbCheck>, ReadFailure> CheckValues(sqlite3* conn,
                                                               bool has_names) {
  auto stmt = sqlitedb::Prepare(conn, kVacuumTimeQuery);
  if (!stmt) return Failed(conn);
  sqlitedb::Run run(*stmt);
  auto time = StoredVacuumTime(run);
  if (!time && commerr::Is(time.error(), sqlitedb::ErrNoRows)) {
    // A start stopped before it filled the table: the next one fills it.
    auto fill = Query(conn,
                      "select dflt_value from pragma_table_info('system') "
                      "where name = 'vacuum_time'");
    if (!fill) return std::unexpected(fill.error());
    if (fill->size() != 1 || fill->front().at(0) != kVacuumTimeDefault) {
      return DbCheck{DbContent::kUnreadable,
                     "table system has no row, and no default for one"};
    }
  } else if (!time && commerr::Is(time.error(), ErrVacuumTimeNotInteger)) {
    return DbCheck{DbContent::kUnreadable,
                   fmt::format("vacuum_time of table system is {}",
                               run.Text(0).value_or("NULL"))};
  } else if (!time) {
    return Failed(conn);
  }
  if (!has_names) return std::nullopt;
  // A whole unique index of the names keeps them unique; without it, the
  // index that the start makes must find no key twice.
  auto unique = Query(conn,
                      "select 1 from pragma_index_list('names') "
                      "where name = 'idx_names_name' and \"unique\" "
                      "and not partial");
  if (!unique) return std::unexpected(unique.error());
  if (!unique->empty()) return std::nullopt;
  auto twice = Query(conn,
                     "select name from names group by name "
                     "having count(*) > 1 limit 1");
  if (!twice) return std::unexpected(twice.error());
  if (!twice->empty()) {
    return DbCheck{DbContent::kUnreadable,
                   fmt::format("the key {} is stored more than once",
                               twice->front().at(0).value_or("NULL"))};
  }
  return std::nullopt;
}

std::expected<DbCheck, ReadFailure> Inspect(sqlite3* conn) {
  // Every page of the file and every index entry: a page that cannot be
  // read fails some later read or write, and with it the server; an index
  // that lost an entry answers that a stored key is not there.
  auto verdict = Query(conn, "pragma integrity_check");
  if (!verdict) {
    if (verdict.error().kind != ReadFailure::kDamaged) {
      return std::unexpected(verdict.error());
    }
    return DbCheck{DbContent::kDamaged, verdict.error().err.Text()};
  }
  std::vector<std::string> lines = Firsts(*verdict);
  if (lines != std::vector<std::string>{"ok"}) {
    return DbCheck{DbContent::kDamaged, lines.empty() ? "" : lines.front()};
  }
  auto rows = Query(conn,
                    "select type, name, tbl_name from sqlite_master "
                    "where name not like 'sqlite\\_%' escape '\\'");
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return DbCheck{DbContent::kEmpty, ""};
  std::map<std::string, std::pair<std::string, std::string>> objects;
  std::vector<std::string> tables;
  for (const auto& row : *rows) {
    const std::string type = row.at(0).value_or("");
    objects.emplace(row.at(1).value_or(""),
                    std::pair{type, row.at(2).value_or("")});
    if (type == "table") tables.push_back(row.at(1).value_or(""));
  }
  // A start makes the system table first.
  auto system = objects.find(std::string(kTables[0].name));
  if (system == objects.end() || system->second.first != "table") {
    return Foreign(fmt::format("tables {}", fmt::join(tables, ", ")));
  }
  auto objects_fault = CheckObjects(conn, objects);
  if (!objects_fault) return std::unexpected(objects_fault.error());
  if (*objects_fault) return **objects_fault;
  auto values_fault = CheckValues(conn, objects.contains("names"));
  if (!values_fault) return std::unexpected(values_fault.error());
  if (*values_fault) return **values_fault;
  return DbCheck{DbContent::kSettings, ""};
}

}  // namespace

const commerr::Error ErrDbInUse = commerr::New("database is in use");

commerr::Result<DbCheck> InspectDb(sqlite3* conn) {
  // One snapshot for every read, so that a writer between two of them
  // cannot make a sound file look damaged.
  if (sqlitedb::Error err = sqlitedb::ExecOnce(conn, "begin")) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto check = Inspect(conn);
  // Ended unless a failure ended it already.
  if (!sqlite3_get_autocommit(conn)) sqlitedb::ExecOnce(conn, "rollback");
  if (check) return *check;
  switch (check.error().kind) {
    case ReadFailure::kDamaged:
      return DbCheck{DbContent::kDamaged, check.error().err.Text()};
    case ReadFailure::kInUse:
      return commerr::Fail(
          commerr::Trace(commerr::Wrap(check.error().err.Text(), ErrDbInUse)));
    case ReadFailure::kOther:
      break;
  }
  return commerr::Fail(commerr::Trace(check.error().err));
}

commerr::Result<int64_t> StoredVacuumTime(sqlitedb::Run& run) {
  auto row = run.Step();
  if (!row) return commerr::Fail(commerr::Trace(row.error()));
  if (!*row) return commerr::Fail(commerr::Trace(sqlitedb::ErrNoRows));
  auto time = run.Int(0);
  if (!time) return commerr::Fail(commerr::Trace(ErrVacuumTimeNotInteger));
  return *time;
}

std::string_view DbContentNeed(DbContent content) {
  switch (content) {
    case DbContent::kDamaged:
      return "файл БД параметров в этом каталоге повреждён или это не БД "
             "SQLite";
    case DbContent::kForeign:
      return "файл БД параметров в этом каталоге — БД другой программы, а "
             "не сервера";
    case DbContent::kUnreadable:
      return "в файле БД параметров в этом каталоге есть данные, которые "
             "сервер не может прочесть";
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
    case DbContent::kUnreadable:
      return commerr::New(fmt::format(
          "settings database {} holds what the server cannot read: {}", path,
          check.detail));
    case DbContent::kEmpty:
    case DbContent::kSettings:
      break;
  }
  return {};
}

}  // namespace vorn::plugin_settingsdb_sqlite
