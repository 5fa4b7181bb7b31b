// The maildir plugin's mailbox list, page 1, over a domain of 100,000
// mailbox directories, beside the floor of reading the same directory and
// sorting its names byte-wise. The page is rendered as the console would.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "panelkit/tk/result.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_mailstorage_maildir/mbox/web.h"
#include "settings_env.h"

namespace {

constexpr int kMailboxes = 100000;

struct Fixture : SettingsEnv {
  Fixture() {
    plugin.SetSettings(ctx, "ex.com",
                       {{"MailDirRoot", dir + "/mail"},
                        {"DefaultUserQuota", "0"},
                        {"TrashAdditionalQuota", "0"},
                        {"QuotaNotifyThreshold", "90"}});
    domain_dir = dir + "/mail/ex.com";
    std::filesystem::create_directories(domain_dir);
    // Made in a shuffled order, so that the directory's order is not the
    // sorted one.
    for (int i = 0; i < kMailboxes; ++i) {
      int n = static_cast<int>((i * 7919LL) % kMailboxes);
      ::mkdir(fmt::format("{}/user{:06d}", domain_dir, n).c_str(), 0750);
    }
  }

  std::string domain_dir;
  vorn::plugin_mailstorage_maildir::maildirStorage plugin{
      vorn::plugin_mailstorage_maildir::mbox::WebActions()};
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_MailboxListPage1(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto page = f.plugin.Web(f.ctx, "ex.com", "mailboxes",
                             {{"page", "1"}, {"PluginName", "maildirStorage"}});
    if (!page) {
      state.SkipWithError(page.error().Text().c_str());
      return;
    }
    const auto& result = std::any_cast<const vorn::vorntypes::WebPage&>(*page);
    std::string html = result->Block.Html(0);
    if (html.find("Всего ящиков: 100000") == std::string::npos) {
      state.SkipWithError("wrong count");
      return;
    }
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_MailboxListPage1)->Unit(benchmark::kMillisecond);

// The floor: every name of the directory, sorted byte-wise.
void BM_ReaddirAndSort(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = ::opendir(f.domain_dir.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ReaddirAndSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
