// The ban test every new connection makes, against a single settings read.
// IsBanned reads the asked address's own ban time only, so its cost must
// not grow with the number of banned addresses.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    db = vorn::queuepg::NewSqliteSettingsDb();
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

}  // namespace

BENCHMARK_MAIN();
