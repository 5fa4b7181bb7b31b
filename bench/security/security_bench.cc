// The ban test every new connection makes, against a single settings read.
// IsBanned reads the asked address's own ban time only, so its cost must
// not grow with the number of banned addresses. The console's list of
// banned addresses, against reading that list and its ban times directly.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ctl_ng/actions/ban/ban.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "security/keys.h"
#include "security/security.h"

namespace {

using vorn::context::Context;

// A generation over a settings database with the first-run defaults and
// `banned` addresses banned just now.
struct Fixture {
  explicit Fixture(int64_t banned) {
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
    int64_t now = std::time(nullptr);
    for (int64_t i = 0; i < banned; ++i) {
      ips.push_back(
          fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
      db->SetInt(ctx, vorn::security::BanTimeKey(ips.back()), now);
    }
    db->SetStringList(ctx, vorn::security::kBannedKey, ips);
  }
  ~Fixture() {
    db->Close(ctx);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  Context ctx = Context::Background();
  std::shared_ptr<vorn::vorntypes::SettingsDbPlugin> db;
  std::vector<std::string> ips;
};

void BM_SingleSettingsRead(benchmark::State& state) {
  Fixture f(0);
  const auto& ban_time =
      vorn::vornsettings::FromContext(f.ctx).Auth.Security.BanTimeMinutes;
  for (auto _ : state) benchmark::DoNotOptimize(ban_time.Get(f.ctx));
}
BENCHMARK(BM_SingleSettingsRead)->Unit(benchmark::kMicrosecond);

// One read of a ban time among `banned` ones, the read IsBanned makes per
// banned address.
void BM_BanTimeRead(benchmark::State& state) {
  Fixture f(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& ip = f.ips[i++ % f.ips.size()];
    benchmark::DoNotOptimize(
        f.db->GetInt(f.ctx, vorn::security::BanTimeKey(ip)));
  }
}
BENCHMARK(BM_BanTimeRead)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IsBanned(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    auto banned = vorn::security::IsBanned(f.ctx, "192.0.2.7");
    if (!banned || *banned) state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_IsBanned)
    ->Arg(0)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// The floors of the page below: the banned list and every ban time, read
// by prepared SELECTs on the database file, and read through the store,
// which answers them from its memory once read.
constexpr char kSelect[] =
    "SELECT param_values.str_value, param_values.int_value FROM names "
    "JOIN param_values ON param_values.name_id = names.id "
    "WHERE names.name = $1 ORDER BY param_values.seq";

void BM_BanListSelect(benchmark::State& state) {
  Fixture f(state.range(0));
  sqlite3* bare = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_open_v2((f.dir + "/settingsdb.sqlite3").c_str(), &bare,
                  SQLITE_OPEN_READONLY, nullptr);
  sqlite3_prepare_v2(bare, kSelect, -1, &select, nullptr);
  for (auto _ : state) {
    std::vector<std::string> ips;
    sqlite3_bind_text(select, 1, vorn::security::kBannedKey, -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      ips.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
          sqlite3_column_bytes(select, 0));
    }
    sqlite3_reset(select);
    int64_t latest = 0;
    for (const std::string& ip : ips) {
      const std::string key = vorn::security::BanTimeKey(ip);
      sqlite3_bind_text(select, 1, key.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        latest = std::max<int64_t>(latest, sqlite3_column_int64(select, 1));
      }
      sqlite3_reset(select);
    }
    if (ips.size() != f.ips.size()) state.SkipWithError("list not read");
    benchmark::DoNotOptimize(latest);
  }
  sqlite3_finalize(select);
  sqlite3_close(bare);
}
BENCHMARK(BM_BanListSelect)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BanListRead(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    auto ips = f.db->GetStringList(f.ctx, vorn::security::kBannedKey);
    int64_t latest = 0;
    for (const std::string& ip : *ips) {
      latest = std::max(latest,
                        *f.db->GetInt(f.ctx, vorn::security::BanTimeKey(ip)));
    }
    benchmark::DoNotOptimize(latest);
  }
}
BENCHMARK(BM_BanListRead)->Arg(10000)->Unit(benchmark::kMillisecond);

// The "banned_ips" page, none of whose bans has expired, written out.
void BM_BannedIPsPage(benchmark::State& state) {
  Fixture f(state.range(0));
  vorn::ctl_ng::structs::Session session;
  for (auto _ : state) {
    auto page = vorn::ctl_ng::actions::ban::ListPage(f.ctx, &session, {});
    benchmark::DoNotOptimize(page.Block.Html(0));
  }
}
BENCHMARK(BM_BannedIPsPage)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
