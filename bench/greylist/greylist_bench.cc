// The greylist against a grey list of `entries` pairs, each with its
// timestamp, once with the settings store as it opens and once with its
// index of values (name_id, str_value) dropped:
// - BM_Contains: one containment test of an unknown pair;
// - BM_Decision: what the reception checker does for a new pair (the
//   greylist with no pass due, the two tests, the addition);
// - BM_CleanPass: one cleaning pass that removes `expired` entries and
//   reads the timestamps of all the others.
// Arguments: entries, index (1 with, 0 without) and, for the pass, expired.
// A test, and so a decision, must not grow with the number of entries.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "greylist/greylist.h"
#include "greylist/keys.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace {

using vorn::context::Context;
namespace gl = vorn::greylist;

constexpr char kIP[] = "192.0.2.1";

std::string Sender(int64_t i) { return fmt::format("s{}@example.org", i); }
std::string Entry(int64_t i) { return fmt::format("{},{}", kIP, Sender(i)); }

struct Fixture {
  Fixture(int64_t entries, bool index) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto values = std::make_shared<vorn::vorntypes::CtxValuesStruct>();
    values->DataDir = dir;
    ctx = vorn::vornsettings::WithGeneration(Context::Background(), values);
    db = vorn::plugin_settingsdb_sqlite::NewSqliteSettingsDb();
    db->Open(ctx, {{"DatabaseDir", dir}});
    values->Settings = db;
    vorn::vornsettings::InitSettings(ctx);
    // No pass falls due while the decision is measured.
    vorn::vornsettings::FromContext(ctx)
        .SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec.Set(ctx, 1'000'000);
    db->SetInt(ctx, gl::kLastCleanKey, std::time(nullptr));
    std::vector<std::string> list;
    int64_t now = std::time(nullptr);
    for (int64_t i = 0; i < entries; ++i) {
      list.push_back(Entry(i));
      db->SetInt(ctx, gl::GreyTimestampKey(list.back()), now);
    }
    db->SetStringList(ctx, gl::kGreyListKey, list);
    if (!index) DropValueIndex();
  }
  ~Fixture() {
    db->Close(ctx);
    std::filesystem::remove_all(dir);
  }

  // Through a second connection; the store's statements are prepared
  // again for the changed schema.
  void DropValueIndex() {
    sqlite3* conn = nullptr;
    sqlite3_open((dir + "/settingsdb.sqlite3").c_str(), &conn);
    sqlite3_exec(conn, "drop index idx_param_values_name_id_str_value", nullptr,
                 nullptr, nullptr);
    sqlite3_close(conn);
  }

  std::string dir;
  Context ctx = Context::Background();
  std::shared_ptr<vorn::vorntypes::SettingsDbPlugin> db;
};

Fixture& FixtureFor(int64_t entries, bool index) {
  static std::map<std::pair<int64_t, bool>, std::unique_ptr<Fixture>> all;
  auto& f = all[{entries, index}];
  if (!f) f = std::make_unique<Fixture>(entries, index);
  return *f;
}

void Label(benchmark::State& state) {
  state.SetLabel(state.range(1) ? "with index" : "without index");
}

void BM_Contains(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0), state.range(1));
  auto g = gl::NewGreylist(f.ctx);
  for (auto _ : state) {
    if (g->Greylisted(f.ctx, kIP, "new@example.org")) {
      state.SkipWithError("unknown pair listed");
    }
  }
  Label(state);
}

void BM_Decision(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0), state.range(1));
  for (auto _ : state) {
    auto g = gl::NewGreylist(f.ctx);
    if (!g || g->Whitelisted(f.ctx, kIP, "new@example.org") ||
        g->Greylisted(f.ctx, kIP, "new@example.org") ||
        g->AddInGrey(f.ctx, kIP, "new@example.org")) {
      state.SkipWithError("decision failed");
      break;
    }
    state.PauseTiming();
    std::string entry = fmt::format("{},new@example.org", kIP);
    f.db->StrListExclude(f.ctx, gl::kGreyListKey, entry);
    f.db->Del(f.ctx, gl::GreyTimestampKey(entry));
    state.ResumeTiming();
  }
  Label(state);
}

// Arguments: entries, index, expired. The expired entries are listed
// without a timestamp, which reads as 0.
void BM_CleanPass(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0), state.range(1));
  const int64_t expired = state.range(2);
  for (auto _ : state) {
    state.PauseTiming();
    // Rewritten whole: appending one by one would cost more than the pass.
    auto list = f.db->GetStringList(f.ctx, gl::kGreyListKey).value();
    for (int64_t i = 0; i < expired; ++i) {
      list.push_back(fmt::format("old{}", i));
    }
    f.db->SetStringList(f.ctx, gl::kGreyListKey, list);
    f.db->SetInt(f.ctx, gl::kLastCleanKey, 0);
    state.ResumeTiming();
    if (!gl::NewGreylist(f.ctx)) state.SkipWithError("pass failed");
  }
  auto left = f.db->GetStringList(f.ctx, gl::kGreyListKey);
  if (!left || static_cast<int64_t>(left->size()) != state.range(0)) {
    state.SkipWithError("the pass left a wrong number of entries");
  }
  Label(state);
}

}  // namespace

BENCHMARK(BM_Contains)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decision)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CleanPass)
    ->ArgsProduct({{100'000}, {1, 0}, {0, 1'000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Every entry expired; without the index each removal reads the rest of
// the list, so that case stops at 10,000.
BENCHMARK(BM_CleanPass)
    ->Args({0, 1, 10'000})
    ->Args({0, 0, 10'000})
    ->Args({0, 1, 100'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
