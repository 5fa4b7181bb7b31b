#include "plugin_settingsdb_sqlite/statements.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"

namespace vorn::queuepg {
namespace {

using commerr::Fail;
using commerr::Trace;

// What differs between the three list kinds.
template <typename T>
struct Kind;

template <>
struct Kind<std::string> {
  static constexpr char kName[] = "string";
  static const KindStatements& Of(const Db& db) { return db.stmts.str; }
  static std::optional<std::string> Column(const Run& run) {
    return run.Text(0);
  }
};

template <>
struct Kind<int64_t> {
  static constexpr char kName[] = "integer";
  static const KindStatements& Of(const Db& db) { return db.stmts.integer; }
  static std::optional<int64_t> Column(const Run& run) { return run.Int(0); }
};

template <>
struct Kind<double> {
  static constexpr char kName[] = "float";
  static const KindStatements& Of(const Db& db) { return db.stmts.flt; }
  static std::optional<double> Column(const Run& run) { return run.Real(0); }
};

// One integer answer of a single-row query; ErrNoRows without a row.
template <typename... Args>
Result<std::optional<int64_t>> QueryInt(const Statement& stmt,
                                        const Args&... args) {
  Run run(stmt);
  if (Error err = run.Bind(args...)) return Fail(Trace(err));
  auto row = run.Step();
  if (!row) return Fail(Trace(row.error()));
  if (!*row) return Fail(ErrNoRows);
  return run.Int(0);
}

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

template <typename T, typename V>
bool ListContains(const Context& ctx, Db& db, std::string_view key,
                  const V& value) {
  auto count = QueryInt(Kind<T>::Of(db).contains, key, value);
  if (!count) {
    if (count.error() != ErrNoRows) {
      journal::Debug(ctx, Trace(count.error()));
    }
    return false;
  }
  return count->value_or(0) > 0;
}

template <typename T>
std::vector<T> GetValues(const Context& ctx, Db& db, std::string_view key) {
  Run run(Kind<T>::Of(db).read);
  if (Error err = run.Bind(key)) {
    journal::Debug(ctx, Trace(err));
    return {};
  }
  std::vector<T> values;
  for (;;) {
    auto row = run.Step();
    if (!row) {
      journal::Debug(ctx, Trace(row.error()));
      return {};
    }
    if (!*row) return values;
    auto value = Kind<T>::Column(run);
    if (!value) {
      // The key holds a value of another kind: the whole read is empty.
      journal::Debug(
          ctx, Trace(commerr::New(fmt::format("key \"{}\": a value is not a {}",
                                              key, Kind<T>::kName))));
      return {};
    }
    values.push_back(std::move(*value));
  }
}

}  // namespace

Result<int64_t> getParamId(Db& db, std::string_view key) {
  auto id = QueryInt(db.stmts.get_param_id, key);
  if (!id) {
    if (id.error() == ErrNoRows) return 0;
    return Fail(Trace(id.error()));
  }
  return id->value_or(0);
}

Error insertName(Db& db, std::string_view key) {
  if (Error err = Exec(db.stmts.insert_name, key)) return Trace(err);
  return {};
}

Result<int64_t> getNextSeq(Db& db, int64_t id) {
  auto count = QueryInt(db.stmts.count_values, id);
  if (!count) {
    if (count.error() == ErrNoRows) return 0;
    return Fail(Trace(count.error()));
  }
  if (count->value_or(0) <= 0) return 0;
  auto max = QueryInt(db.stmts.max_seq, id);
  if (!max) {
    if (max.error() == ErrNoRows) return 0;
    return Fail(Trace(max.error()));
  }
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

bool stringListContains(const Context& ctx, Db& db, std::string_view key,
                        std::string_view value) {
  return ListContains<std::string>(ctx, db, key, value);
}

bool intListContains(const Context& ctx, Db& db, std::string_view key,
                     int64_t value) {
  return ListContains<int64_t>(ctx, db, key, value);
}

bool floatListContains(const Context& ctx, Db& db, std::string_view key,
                       double value) {
  return ListContains<double>(ctx, db, key, value);
}

std::vector<std::string> getParamStrings(const Context& ctx, Db& db,
                                         std::string_view key) {
  return GetValues<std::string>(ctx, db, key);
}

std::vector<int64_t> getParamInts(const Context& ctx, Db& db,
                                  std::string_view key) {
  return GetValues<int64_t>(ctx, db, key);
}

std::vector<double> getParamFloats(const Context& ctx, Db& db,
                                   std::string_view key) {
  return GetValues<double>(ctx, db, key);
}

bool getParamBool(const Context& ctx, Db& db, std::string_view key) {
  Run run(db.stmts.read_bool);
  if (Error err = run.Bind(key)) {
    journal::Debug(ctx, Trace(err));
    return false;
  }
  bool first = false;
  for (bool seen = false;;) {
    auto row = run.Step();
    if (!row) {
      journal::Debug(ctx, Trace(row.error()));
      return false;
    }
    if (!*row) return first;
    auto value = run.Int(0);
    if (!value) {
      journal::Debug(ctx, Trace(commerr::New(fmt::format(
                              "key \"{}\": a value is not a boolean", key))));
      return false;
    }
    if (!seen) first = *value > 0;
    seen = true;
  }
}

}  // namespace vorn::queuepg
