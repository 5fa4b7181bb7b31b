// The settings store's read of a warm key against a bare prepared SELECT of
// the same value on the same file, at two sizes of param_values. Every
// setting is read through the store at every use, so its overhead over
// SQLite itself must stay small and must not grow with the table.
//
// Beside it, what the check of a database costs, which every start and
// every save of the settings database's form makes: the whole check of the
// file as the form runs it, against SQLite's quick check alone, which
// leaves the indexes unread.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace {

using vorn::context::Context;
using vorn::plugin_settingsdb_sqlite::sqliteSetingsDb;

constexpr char kKey[] = "ServerName";
constexpr char kSelect[] =
    "\nSELECT param_values.str_value FROM names\n  JOIN param_values ON "
    "param_values.name_id = names.id\n  WHERE names.name = $1\n  ORDER BY "
    "param_values.seq";

// A database with `rows` filler values besides the warm key, opened both
// through the store and by a bare connection.
struct Fixture {
  explicit Fixture(int64_t rows) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    store.Open(ctx, {{"DatabaseDir", dir}});
    const int64_t per_key = rows >= 1000 ? 1000 : rows;
    for (int64_t k = 0; k * per_key < rows; ++k) {
      std::vector<std::string> values;
      for (int64_t i = 0; i < per_key; ++i) {
        values.push_back(fmt::format("filler value {} of key {}", i, k));
      }
      store.SetStringList(ctx, fmt::format("filler|{}", k), values);
    }
    store.SetString(ctx, kKey, "mx.example.org");
    sqlite3_open_v2((dir + "/settingsdb.sqlite3").c_str(), &bare,
                    SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_prepare_v2(bare, kSelect, -1, &select, nullptr);
  }
  ~Fixture() {
    sqlite3_finalize(select);
    sqlite3_close(bare);
    store.Close(ctx);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  Context ctx = vorn::vorntypes::WithCtxValues(
      Context::Background(),
      std::make_shared<vorn::vorntypes::CtxValuesStruct>());
  sqliteSetingsDb store;
  sqlite3* bare = nullptr;
  sqlite3_stmt* select = nullptr;
};

Fixture& FixtureFor(int64_t rows) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[rows];
  if (!fixture) fixture = std::make_unique<Fixture>(rows);
  return *fixture;
}

void StoreGetString(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  if (f.store.GetString(f.ctx, kKey).value_or("") != "mx.example.org") {
    state.SkipWithError("warm key not readable");
    return;
  }
  for (auto _ : state) {
    auto value = f.store.GetString(f.ctx, kKey);
    benchmark::DoNotOptimize(value);
  }
}

void BareSelect(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    sqlite3_bind_text(f.select, 1, kKey, -1, SQLITE_STATIC);
    std::string value;
    if (sqlite3_step(f.select) == SQLITE_ROW) {
      value.assign(
          reinterpret_cast<const char*>(sqlite3_column_text(f.select, 0)),
          sqlite3_column_bytes(f.select, 0));
    }
    sqlite3_reset(f.select);
    benchmark::DoNotOptimize(value);
  }
}

void FormCheck(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    auto answer = f.store.Do(f.ctx, "check", {{"DatabaseDir", f.dir}});
    if (!answer || !std::any_cast<bool>(*answer)) {
      state.SkipWithError("the store's own database not accepted");
      return;
    }
  }
}

void QuickCheck(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  for (auto _ : state) {
    if (sqlite3_exec(f.bare, "pragma quick_check", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError("quick check failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int64_t rows : {1'000, 1'000'000}) {
    benchmark::RegisterBenchmark("StoreGetString", StoreGetString)->Arg(rows);
    benchmark::RegisterBenchmark("BareSelect", BareSelect)->Arg(rows);
    benchmark::RegisterBenchmark("FormCheck", FormCheck)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QuickCheck", QuickCheck)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
