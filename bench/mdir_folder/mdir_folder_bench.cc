// Walking the records of a message set in a folder, as FETCH does: one UID,
// the first 100 messages and all of them, in folders of 10,000 and 100,000
// messages with a file each in cur/; the first such walk after the
// folder's index connection was closed for a quiet while; and the check of
// an open folder after another program put one file into its cur/ and
// took another out, from the log of cur/ and reading the folder afresh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace {

namespace mbox = vorn::plugin_mailstorage_maildir::mbox;
using vorn::context::Context;

struct Folder {
  explicit Folder(int messages) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir + "/cur");
    std::vector<std::string> mids;
    for (int i = 0; i < messages; ++i) {
      std::string mid = fmt::format("{}.{}-{:032x}", 1700000000 + i, i, i);
      int fd = ::open((dir + "/cur/" + mid + ":2,S").c_str(),
                      O_CREAT | O_WRONLY, 0600);
      if (fd < 0) abort();
      ::close(fd);
      mids.push_back(mid);
    }
    // Old enough for a folder object to keep its listing.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ::utimes((dir + "/cur").c_str(), old);
    auto opened = mbox::NewFolder(ctx, dir, "F", "ex.com");
    if (!opened) abort();
    f = *opened;
    // All rows in one transaction instead of one repair per file.
    auto err =
        vorn::plugin_mailstorage_maildir::sql::InSavepoint(f->conn(), [&] {
          for (const std::string& mid : mids) {
            auto uid = vorn::plugin_mailstorage_maildir::info::AddInfo(
                ctx, mid, 1700000000, 4096, f->conn());
            if (!uid) return uid.error();
          }
          return vorn::commerr::Error();
        });
    if (err || f->Reconcile()) abort();
  }
  ~Folder() {
    f.reset();
    std::filesystem::remove_all(dir);
  }

  Context ctx = Context::Background();
  std::string dir;
  std::shared_ptr<mbox::folder> f;
};

Folder& TheFolder(int messages) {
  static std::map<int, std::unique_ptr<Folder>> folders;
  auto& f = folders[messages];
  if (!f) f = std::make_unique<Folder>(messages);
  return *f;
}

// Arg 0: messages in the folder; arg 1: 0 one UID, 1 "1:100", 2 "1:*".
void BM_FetchWalk(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  Folder& folder = TheFolder(messages);
  uint64_t n = 1;
  int64_t records = 0;
  for (auto _ : state) {
    n = n * 48271 % messages + 1;
    std::string set = state.range(1) == 0   ? std::to_string(n)
                      : state.range(1) == 1 ? "1:100"
                                            : "1:*";
    auto iter = mbox::newInfoIter(folder.ctx, set, *folder.f, true);
    if (!iter) abort();
    while ((*iter)->Next()) {
      benchmark::DoNotOptimize((*iter)->Val().Params.at("path").size());
      ++records;
    }
  }
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_FetchWalk)
    ->ArgNames({"messages", "set"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// The first command after a quiet while: the folder closed its index
// connection and dropped what it kept, opens it again, and (arg 1 = 1)
// fetches one UID, which reads the listing and the index anew. Arg 1 = 0
// times the reopening alone.
void BM_ResumeAfterSuspend(benchmark::State& state) {
  int messages = static_cast<int>(state.range(0));
  Folder& folder = TheFolder(messages);
  uint64_t n = 1;
  for (auto _ : state) {
    folder.f->Suspend();
    if (folder.f->Resume()) abort();
    if (state.range(1) == 0) continue;
    n = n * 48271 % messages + 1;
    auto iter =
        mbox::newInfoIter(folder.ctx, std::to_string(n), *folder.f, true);
    if (!iter) abort();
    while ((*iter)->Next()) {
      benchmark::DoNotOptimize((*iter)->Val().Params.at("path").size());
    }
  }
}
BENCHMARK(BM_ResumeAfterSuspend)
    ->ArgNames({"messages", "fetch"})
    ->ArgsProduct({{10, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Another program puts a file into cur/ and removes the one it put before;
// the open folder's next check takes them in from the log of cur/ (arg 1 =
// 1), or, the log having lost track (arg 1 = 0), reads the folder: one
// listing of cur/, a look at each file and the rows that changed.
void BM_CheckAfterAChange(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  Folder& folder = TheFolder(messages);
  const std::string cur = folder.dir + "/cur/";
  std::string last;
  int n = 0;
  for (auto _ : state) {
    std::string name = fmt::format("{}.{}-changer:2,", 1800000000 + n, n);
    ++n;
    const int fd = ::open((cur + name).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) abort();
    ::close(fd);
    if (!last.empty() && ::unlink((cur + last).c_str()) != 0) abort();
    last = std::move(name);
    if (state.range(1) == 0) {
      std::shared_ptr<mbox::keptFolder> kept = mbox::keptFolderOf(folder.dir);
      std::lock_guard lock(kept->follow.mu);
      kept->follow.drop();
    }
    if (folder.f->Reconcile()) abort();
  }
  if (!last.empty()) ::unlink((cur + last).c_str());
  if (folder.f->Reconcile()) abort();
}
BENCHMARK(BM_CheckAfterAChange)
    ->ArgNames({"messages", "followed"})
    ->ArgsProduct({{10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
