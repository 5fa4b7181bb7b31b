// The binding lookup of a domain among 50 bound domains, the first and the
// last of the list.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <string>

#include "lib/vornfuncs/mail_storages.h"
#include "plugins/mailstorage/bindings.h"
#include "settings_env.h"

namespace {

// Times GetStorageByDomain against a settings database that holds one binding per domain,
// d0.example to d49.example, filled once on first use and shared by both runs.
constexpr int kDomains = 50;

struct Fixture : SettingsEnv {
  Fixture() {
    for (int i = 0; i < kDomains; ++i) {
      vorn::vornfuncs::SetMailStorage(
          ctx,
          {.MailDomain = fmt::format("d{}.example", i), .PluginName = "store"});
    }
  }
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_StorageByDomain(benchmark::State& state) {
  Fixture& f = Shared();
  // The capital D differs from the stored names: with argument 49 the lookup asks for D49.example,
  // while the binding was set for d49.example.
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
