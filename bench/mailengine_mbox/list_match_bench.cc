// LIST pattern matching: ordinary patterns over a large folder list, and
// star-heavy patterns against long names that almost match, which cost a
// backtracking matcher time exponential or quadratic in the name.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "mailengine/mbox/wildcard.h"

namespace {

using vorn::mbox::Wildcard;

std::vector<std::string> Folders() {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    names.push_back(fmt::format("Projects.Client{:05d}.Archive.{}", i, i % 7));
  }
  return names;
}

void BM_FolderList(benchmark::State& state, const char* pattern) {
  std::vector<std::string> names = Folders();
  Wildcard matcher(pattern, ".");
  for (auto _ : state) {
    size_t hits = 0;
    for (const auto& name : names) hits += matcher.Match(name);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK_CAPTURE(BM_FolderList, star, "*");
BENCHMARK_CAPTURE(BM_FolderList, percent, "%");
BENCHMARK_CAPTURE(BM_FolderList, prefix, "Projects.Client1*.%");

// A name of n bytes "a" against "*a*a...*a*b" with 20 stars.
void BM_AdversarialStars(benchmark::State& state) {
  std::string name(state.range(0), 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a";
  pattern += "*b";
  Wildcard matcher(pattern, ".");
  for (auto _ : state) benchmark::DoNotOptimize(matcher.Match(name));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AdversarialStars)->Arg(256)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
