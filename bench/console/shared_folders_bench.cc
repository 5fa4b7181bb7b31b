// The root of a domain's shared folders listed in process over a storage
// double that answers 10,000 folders in 1,000 top levels, beside the
// storage call alone, so that the cost of the grouping and the ordering can
// be told from the cost of the answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "lib/helpers/folders.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/mailstorage/shared_folders.h"
#include "testing/fake_mailstorage.h"
#include "testing/settings_db.h"
#include "types/plugin_pool.h"

namespace vorn {
namespace {

constexpr char kDomain[] = "example.com";

// Every top level has its own folder and nine below it, in two levels; half
// of the top levels have names that need encoding.
std::vector<vorntypes::SharedFolderMeta> Folders() {
  std::vector<vorntypes::SharedFolderMeta> folders;
  for (int top = 0; top < 1000; ++top) {
    std::string level = helpers::ToImap4Utf7((top % 2 ? "Отдел " : "Team ") +
                                             std::to_string(top * 7919 % 1000));
    for (int sub = 0; sub < 10; ++sub) {
      std::string name = level;
      if (sub > 0) name += ".sub" + std::to_string(sub % 5);
      if (sub > 5) name += ".deep" + std::to_string(sub);
      folders.push_back({.Domain = kDomain,
                         .Creator = "u@example.com",
                         .Name = name,
                         .CName = name});
    }
  }
  return folders;
}

struct Fixture {
  Fixture() {
    auto pool = std::make_shared<types::PluginPool>();
    vorntypes::CtxValues(gen.ctx).Plugins = pool;
    if (pool->Set(gen.ctx, "fake", vorntypes::kMailStorage, store) ||
        vornfuncs::SetMailStorage(
            gen.ctx, {.MailDomain = kDomain, .PluginName = "fake"})) {
      std::abort();
    }
    store->actions["get_shared_folders_names_and_owners"] =
        [folders = Folders()](vorntypes::Params) {
          return commerr::Result<std::any>(std::any(folders));
        };
  }
  testing::Generation gen;
  std::shared_ptr<testing::FakeMailstorage> store =
      std::make_shared<testing::FakeMailstorage>("fake");
  const ctl_ng::structs::Session session{
      .User = ctl_ng::structs::kAdminName, .Domain = kDomain, .IsAdmin = true};
};

void BM_StorageCallAlone(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto folders = mailstorage::GetSharedFolderNamesAndOwners(
        f.gen.ctx, kDomain, f.session.User, false);
    benchmark::DoNotOptimize(folders);
  }
}
BENCHMARK(BM_StorageCallAlone)->Unit(benchmark::kMillisecond);

void BM_ListRoot(benchmark::State& state) {
  Fixture f;
  size_t levels = 0;
  for (auto _ : state) {
    auto listed = ctl_ng::actions::shared_folders::tools::ListFolder(
        f.gen.ctx, f.session, "");
    levels = listed.size();
    benchmark::DoNotOptimize(listed);
  }
  if (levels != 1000) state.SkipWithError("not 1,000 levels");
}
BENCHMARK(BM_ListRoot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
