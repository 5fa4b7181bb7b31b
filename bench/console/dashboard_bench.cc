// The dashboard built in process over the real SQLite settings database:
// the time of one page, the settings reads it makes, and the time of one
// read, so that the share of the database in a page can be told.
#include <benchmark/benchmark.h>

#include <memory>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "testing/settings_db.h"
#include "types/plugin_pool.h"

namespace vorn {
namespace {

// Three domains: two bound to a storage, one known from a provider.
struct Fixture {
  Fixture() {
    vorntypes::CtxValues(gen.ctx).Plugins =
        std::make_shared<types::PluginPool>();
    auto& db = *gen.db;
    const auto& ctx = gen.ctx;
    if (vornsettings::InitSettings(ctx) ||
        db.SetStringList(ctx, "MailStorages", {"a.test", "b.test"}) ||
        db.SetStringList(ctx, "UserDBProviders", {"p"}) ||
        db.SetString(ctx, "UserDBProviders|p|MailDomain", "c.test") ||
        db.SetString(ctx, "UserDBProviders|p|PluginName", "jsonFileUserDB")) {
      std::abort();
    }
    for (const char* d : {"a.test", "b.test"}) {
      if (db.SetString(ctx, std::string("MailStorages|") + d + "|PluginName",
                       "maildirStorage")) {
        std::abort();
      }
    }
    gen.db->fail_read_when = [this](const std::string&) {
      ++reads;
      return false;
    };
  }
  testing::Generation gen;
  int64_t reads = 0;
};

void BM_DashboardPage(benchmark::State& state) {
  Fixture f;
  ctl_ng::structs::Session session{.User = ctl_ng::structs::kAdminName,
                                   .IsAdmin = true};
  for (auto _ : state) {
    tk::Result page = ctl_ng::actions::dashboard::Page(f.gen.ctx, &session, {});
    benchmark::DoNotOptimize(page.Block.Html(0));
  }
  state.counters["reads/page"] =
      static_cast<double>(f.reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DashboardPage);

void BM_OneSettingRead(benchmark::State& state) {
  Fixture f;
  const auto& server_name = vornsettings::FromContext(f.gen.ctx).Srv.ServerName;
  for (auto _ : state) benchmark::DoNotOptimize(server_name.Get(f.gen.ctx));
}
BENCHMARK(BM_OneSettingRead);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
