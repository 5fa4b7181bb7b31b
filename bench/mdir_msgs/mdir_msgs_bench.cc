// Storing a 4 KiB message in a folder (buffer in tmp/, index row, cached
// texts, rename into cur/) and switching one message's flag back and forth.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

namespace {

namespace mbox = vorn::plugin_mailstorage_maildir::mbox;
using vorn::context::Context;

// Times two changes to a maildir folder: adding a message and switching \Flagged on a message
// already there. Each call of a benchmark function makes its own Folder in a temporary directory,
// so BM_Append starts empty and grows by one message per iteration, while BM_FlagToggle works on a
// single message. A failing step aborts the process.
const std::string kMessage =
    "From: a@ex.com\r\nTo: b@ex.com\r\nSubject: bench\r\n"
    "Content-Type: text/plain\r\n\r\n" +
    std::string(4096, 'x') + "\r\n";

struct Folder {
  Folder() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = mbox::NewFolder(ctx, dir, "F", "ex.com");
    if (!opened) abort();
    f = *opened;
  }
  ~Folder() {
    f.reset();
    std::filesystem::remove_all(dir);
  }
  void Append() {
    auto rw = f->GetReaderWriterForNewMessage();
    if (!rw) abort();
    if (!(*rw)->Write(std::span<const char>(kMessage.data(), kMessage.size())))
      abort();
    (*rw)->SetFlags({"\\Seen"});
    if (!f->AddMsg(*rw, std::chrono::system_clock::now())) abort();
    if ((*rw)->Close()) abort();
  }

  Context ctx = Context::Background();
  std::string dir;
  std::shared_ptr<mbox::folder> f;
};

void BM_Append(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) folder.Append();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append)->Unit(benchmark::kMicrosecond);

void BM_FlagToggle(benchmark::State& state) {
  Folder folder;
  folder.Append();
  // The record is looked up once, before the loop, and reused in every round, so the lookup is not
  // part of the timing.
  auto iter = mbox::newInfoIter(folder.ctx, "1", *folder.f, false);
  if (!iter || !(*iter)->Next()) abort();
  vorn::vorntypes::ImapMsgInfo info = (*iter)->Val();
  bool on = false;
  for (auto _ : state) {
    auto changed = on ? folder.f->delFlagNamesFromMsg(info, {"\\Flagged"})
                      : folder.f->addFlagNamesToMsg(info, {"\\Flagged"});
    // Each round must change exactly one message. It holds because on starts false and flips each
    // time: the first round adds the flag, the second removes it.
    if (!changed || changed->changed != 1) abort();
    on = !on;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlagToggle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
