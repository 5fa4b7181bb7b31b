// The binding lookup of a domain among 50 bound domains, the first and the
// last of the list.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugins/mailstorage/bindings.h"

namespace {

using vorn::context::Context;

constexpr int kDomains = 50;

struct Fixture {
  Fixture() {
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
    for (int i = 0; i < kDomains; ++i) {
      vorn::vornfuncs::SetMailStorage(
          ctx,
          {.MailDomain = fmt::format("d{}.example", i), .PluginName = "store"});
    }
  }
  ~Fixture() {
    db->Close(ctx);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  Context ctx = Context::Background();
  std::shared_ptr<vorn::vorntypes::SettingsDbPlugin> db;
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_StorageByDomain(benchmark::State& state) {
  Fixture& f = Shared();
  std::string domain = fmt::format("D{}.example", state.range(0));
  for (auto _ : state) {
    auto binding = vorn::mailstorage::GetStorageByDomain(f.ctx, domain);
    if (!binding) {
      state.SkipWithError(binding.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(binding);
  }
}
BENCHMARK(BM_StorageByDomain)
    ->Arg(0)
    ->Arg(kDomains - 1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
