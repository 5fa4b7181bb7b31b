#include <benchmark/benchmark.h>

#include <string>

#include "mailengine/rules/text_search/match.h"

namespace {

// "a a a ... a" searched for "a a ... a b" of 32 words: never found.
void BM_MatchNearMisses(benchmark::State& state) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "a ";
  std::string phrase;
  for (int i = 0; i < 31; ++i) phrase += "a ";
  phrase += "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::text_search::Match(text, phrase));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchNearMisses)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 19)
    ->Complexity();

// Mixed-script prose with a wildcard phrase found at the very end.
void BM_MatchProse(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) {
    text += "Привет, World! The quarterly reports are ready; ";
  }
  text += "final invoices attached";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vorn::text_search::Match(text, "final invoice* attach*"));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_MatchProse)->Range(1 << 12, 1 << 20);

}  // namespace

BENCHMARK_MAIN();
