/*
 * Turns the prepared statements held in a Db into typed calls that read and change the rows of one
 * setting. The string, integer and float lists share templates, in which Kind picks the matching
 * group of statements. Inserts take a numeric id, which getParamId looks up from the key, while
 * reads, excludes and deletes take the key itself. Nothing here begins or commits a transaction,
 * so a change made of several calls is atomic only inside the caller's.
 */
#include "plugin_settingsdb_sqlite/statements.h"

#include "lib/commerr/commerr.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using commerr::Fail;
using commerr::Trace;

// What differs between the three list kinds.
template <typename T>
struct Kind;

template <>
struct Kind<std::string> {
  static const KindStatements& Of(const Db& db) { return db.stmts.str; }
};

template <>
struct Kind<int64_t> {
  static const KindStatements& Of(const Db& db) { return db.stmts.integer; }
};

template <>
struct Kind<double> {
  static const KindStatements& Of(const Db& db) { return db.stmts.flt; }
};

// One integer answer of a single-row query; ErrNoRows without a row.
template <typename... Args>
Result<std::optional<int64_t>> QueryInt(const Statement& stmt,
                                        const Args&... args) {
  Run run(stmt);
  if (Error err = run.Bind(args...)) return Fail(Trace(err));
  auto row = run.Step();
  if (!row) return Fail(Trace(row.error()));
  // A missing row is an error of its own, while a row holding NULL comes back as an empty
  // optional, so callers can tell the two apart.
  if (!*row) return Fail(ErrNoRows);
  return run.Int(0);
}

// Position becomes seq: three values get 0, 1 and 2, and an empty list inserts nothing and
// succeeds. A failure midway returns at once and leaves the earlier inserts for the caller's
// transaction to undo.
template <typename T>
Error SetValues(Db& db, int64_t id, const std::vector<T>& values) {
  const Statement& insert = Kind<T>::Of(db).insert;
  for (size_t i = 0; i < values.size(); ++i) {
    if (Error err = Exec(insert, id, static_cast<int64_t>(i), values[i])) {
      return Trace(err);
    }
  }
  return {};
}

// T chooses the statements and V is the type bound, so a string_view can be passed for the
// std::string kind, as Kind has no string_view version.
template <typename T, typename V>
Error AppendValue(Db& db, int64_t id, const V& value, int64_t seq) {
  if (Error err = Exec(Kind<T>::Of(db).insert, id, seq, value)) {
    return Trace(err);
  }
  return {};
}

template <typename T, typename V>
Error ExcludeValue(Db& db, std::string_view key, const V& value) {
  if (Error err = Exec(Kind<T>::Of(db).exclude, key, value)) {
    return Trace(err);
  }
  return {};
}

}  // namespace

Result<int64_t> getParamId(Db& db, std::string_view key) {
  auto id = QueryInt(db.stmts.get_param_id, key);
  if (!id) {
    // Zero stands for an unknown key and is not an error, so callers must test for it before using
    // the result as an id.
    if (id.error() == ErrNoRows) return 0;
    return Fail(Trace(id.error()));
  }
  return id->value_or(0);
}

Error insertName(Db& db, std::string_view key) {
  if (Error err = Exec(db.stmts.insert_name, key)) return Trace(err);
  return {};
}

// max(seq) is NULL for a key without values, whose next seq is 0; the
// (name_id, seq) index answers it without reading the key's values.
Result<int64_t> getNextSeq(Db& db, int64_t id) {
  auto max = QueryInt(db.stmts.max_seq, id);
  if (!max) {
    if (max.error() == ErrNoRows) return 0;
    return Fail(Trace(max.error()));
  }
  // NULL becomes -1 and so gives 0. With seqs 0, 1 and 4 the answer is 5: gaps are not refilled,
  // and a new value goes last.
  return max->value_or(-1) + 1;
}

Error delParam(Db& db, std::string_view key) {
  if (Error err = Exec(db.stmts.del_param, key)) return Trace(err);
  return {};
}

Error setStringValues(Db& db, int64_t id,
                      const std::vector<std::string>& values) {
  return SetValues(db, id, values);
}

Error setIntValues(Db& db, int64_t id, const std::vector<int64_t>& values) {
  return SetValues(db, id, values);
}

Error setFloatValues(Db& db, int64_t id, const std::vector<double>& values) {
  return SetValues(db, id, values);
}

// A bool is stored as a single row at seq 0, with 1 for true and 0 for false.
Error setBoolValue(Db& db, int64_t id, bool value) {
  if (Error err =
          Exec(db.stmts.insert_bool, id, int64_t{0}, int64_t{value ? 1 : 0})) {
    return Trace(err);
  }
  return {};
}

Error appendStringValue(Db& db, int64_t id, std::string_view value,
                        int64_t seq) {
  return AppendValue<std::string>(db, id, value, seq);
}

Error appendIntValue(Db& db, int64_t id, int64_t value, int64_t seq) {
  return AppendValue<int64_t>(db, id, value, seq);
}

Error appendFloatValue(Db& db, int64_t id, double value, int64_t seq) {
  return AppendValue<double>(db, id, value, seq);
}

Error excludeStringValue(Db& db, std::string_view key, std::string_view value) {
  return ExcludeValue<std::string>(db, key, value);
}

Error excludeIntValue(Db& db, std::string_view key, int64_t value) {
  return ExcludeValue<int64_t>(db, key, value);
}

Error excludeFloatValue(Db& db, std::string_view key, double value) {
  return ExcludeValue<double>(db, key, value);
}

Result<Rows> getParamRows(Db& db, std::string_view key) {
  Run run(db.stmts.read_rows);
  if (Error err = run.Bind(key)) return Fail(Trace(err));
  Rows rows;
  for (;;) {
    auto row = run.Step();
    if (!row) return Fail(Trace(row.error()));
    // The end of the rows is the normal way out, so a key without rows gives an empty result. An
    // error midway discards what was collected.
    if (!*row) return rows;
    // The columns are matched by position, so their order in read_rows must stay in step with the
    // fields of a row.
    rows.push_back({run.Int(0), run.Real(1), run.Text(2), run.Int(3)});
  }
}

}  // namespace vorn::plugin_settingsdb_sqlite
