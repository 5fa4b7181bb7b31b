// SPF evaluation over an in-memory zone and the milter rewrite of a large
// message.
#include <benchmark/benchmark.h>

#include "mailengine/smtp/checker/rewrite.h"
#include "spf/spf.h"
#include "spf/stub_lookup.h"

namespace {

using namespace vorn;

// A record that reaches its -all after an include, an mx and an a term:
// five lookups.
void BM_SpfCheckHost(benchmark::State& state) {
  spf::testing::StubLookup dns(nlohmann::json{
      {"example.org",
       {{{"TXT",
          "v=spf1 include:_spf.example.org mx a:relay.example.org "
          "ip4:198.51.100.0/24 -all"}},
        {{"MX", {10, "mx.example.org"}}}}},
      {"_spf.example.org", {{{"TXT", "v=spf1 ip4:192.0.2.0/28 ~all"}}}},
      {"mx.example.org", {{{"A", "203.0.113.5"}}}},
      {"relay.example.org", {{{"A", "203.0.113.6"}}}},
  });
  auto ip = spf::ParseAddr("198.51.100.9");
  for (auto _ : state) {
    auto out = spf::CheckHost(dns, ip, "client.example", "u@example.org");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SpfCheckHost);

void BM_Rewrite(benchmark::State& state) {
  std::string message = "From: s@example.org\r\nSubject: hi\r\n\r\n";
  while (message.size() < static_cast<size_t>(state.range(0)))
    message += "a body line of some length, as mail has it\r\n";
  milter::lastAction action{.AddHeaders = {{"X-Scan", "clean"}},
                            .ChangeHeaders = {{"Subject", 1, "checked"}}};
  for (auto _ : state) {
    auto out = smtp::checker::Rewrite(message, action);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * message.size());
}
BENCHMARK(BM_Rewrite)->Arg(64 << 10)->Arg(8 << 20);

}  // namespace

BENCHMARK_MAIN();
