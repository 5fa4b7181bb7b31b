// The FETCH, SEARCH and STORE iterators run to the end over every message
// of folders of 10,000 and 100,000 real message files, warm: the folder is
// open, its listing and its cached ENVELOPE texts are built before timing.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace {

namespace mbox = vorn::plugin_mailstorage_maildir::mbox;
using vorn::context::Context;

// Times the folder's fetch, search and store iterators, and a whole reopening of the folder, on
// maildir folders made of generated files. Folder does the untimed work in a fixed order: files in
// cur/, index rows, an older time on cur/, opening, reconciling, and one full envelope fetch.
// TheFolder keeps one such folder per size for the rest of the process, so the benchmarks share
// its state, including flags left by the store runs. Each loop drives an iterator with Next before
// each Val, then Close, and a failing step aborts the process.
std::string Message(int i) {
  return fmt::format(
      "From: Sender {} <sender{}@example.com>\r\n"
      "To: Bob <bob@example.com>\r\n"
      "Subject: Report number {} for the week\r\n"
      "Date: Tue, 5 Mar 2024 09:05:00 +0300\r\n"
      "Message-ID: <{}@example.com>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "{}",
      i, i, i, i, std::string(1500, 'x') + "\r\n");
}

struct Folder {
  explicit Folder(int messages) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir + "/cur");
    std::vector<std::pair<std::string, int64_t>> mids;
    for (int i = 0; i < messages; ++i) {
      // The counter makes each name unique: i = 10 gives 1700000010.10- followed by 31 zeros and
      // an a.
      std::string mid = fmt::format("{}.{}-{:032x}", 1700000000 + i, i, i);
      // Every third message unseen.
      std::string letters = i % 3 == 0 ? "" : "S";
      std::string body = Message(i);
      // The temporary stream is closed at the end of this statement, so the file is complete and
      // its descriptor released before the next one is made.
      std::ofstream(dir + "/cur/" + mid + ":2," + letters, std::ios::binary)
          << body;
      // The real length is kept for the index row, since the bodies differ in size with the number
      // of digits in i.
      mids.emplace_back(mid, static_cast<int64_t>(body.size()));
    }
    // The index rows first, in one transaction, so that opening the folder
    // finds them instead of adding one row per file.
    auto conn = mbox::GetInfoDB(ctx, dir);
    if (!conn) abort();
    auto err = vorn::plugin_mailstorage_maildir::sql::InSavepoint(*conn, [&] {
      // A row that cannot be added ends the loop, and its error becomes the result of the
      // savepoint.
      for (const auto& [mid, size] : mids) {
        auto uid = vorn::plugin_mailstorage_maildir::info::AddInfo(
            ctx, mid, 1700000000, size, *conn);
        if (!uid) return uid.error();
      }
      return vorn::commerr::Error();
    });
    // Closed before err is looked at, so the connection goes away on success and failure alike;
    // the folder opened below has its own.
    vorn::plugin_mailstorage_maildir::sql::Close(*conn);
    if (err) abort();
    // Has to follow the creation of the files, because each new file in cur/ sets the directory's
    // modification time to the present again.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ::utimes((dir + "/cur").c_str(), old);
    auto opened = mbox::NewFolder(ctx, dir, "F", "ex.com");
    if (!opened) abort();
    f = *opened;
    if (f->Reconcile()) abort();
    // Builds the cached texts, in one transaction rather than one per
    // message.
    if (vorn::plugin_mailstorage_maildir::sql::Exec(f->conn(), "begin"))
      abort();
    // Val is called for every message here, so the later envelope runs find the texts already
    // made. The fetch goes through the same folder object whose connection has the transaction
    // open.
    Fetch("1:*", "(ENVELOPE)", false);
    if (vorn::plugin_mailstorage_maildir::sql::Exec(f->conn(), "commit"))
      abort();
  }
  ~Folder() {
    // Lets go of the folder object first, while its directory still exists.
    f.reset();
    std::filesystem::remove_all(dir);
  }

  // Runs one fetch to its end and returns the number of messages it gave. The size of each answer
  // is passed to DoNotOptimize so that the compiler cannot drop the work.
  int64_t Fetch(const std::string& set, const std::string& items, bool uid) {
    auto iter = f->GetFetchIter(set, items, uid);
    if (!iter) abort();
    int64_t n = 0;
    while ((*iter)->Next(ctx)) {
      auto val = (*iter)->Val(ctx);
      if (!val) abort();
      benchmark::DoNotOptimize(val->second.size());
      ++n;
    }
    (void)(*iter)->Close(ctx);
    return n;
  }

  Context ctx = Context::Background();
  std::string dir;
  std::shared_ptr<mbox::folder> f;
};

Folder& TheFolder(int messages) {
  // The setup for a size runs on the first request only, outside the timed loops, since callers
  // fetch the folder before they start iterating. The benchmark library may call a benchmark
  // function several times, and those calls reuse it.
  static std::map<int, std::unique_ptr<Folder>> folders;
  auto& f = folders[messages];
  if (!f) f = std::make_unique<Folder>(messages);
  return *f;
}

void BM_UidFetchFlags(benchmark::State& state) {
  Folder& folder = TheFolder(static_cast<int>(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) n += folder.Fetch("1:*", "(FLAGS)", true);
  state.SetItemsProcessed(n);
}

void BM_FetchEnvelope(benchmark::State& state) {
  Folder& folder = TheFolder(static_cast<int>(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) n += folder.Fetch("1:*", "(ENVELOPE)", false);
  state.SetItemsProcessed(n);
}

void Search(benchmark::State& state, const std::string& criteria, bool uid) {
  Folder& folder = TheFolder(static_cast<int>(state.range(0)));
  int64_t n = 0, hits = 0;
  for (auto _ : state) {
    auto iter = folder.f->GetSearchIter(criteria, uid);
    if (!iter) abort();
    while ((*iter)->Next(folder.ctx)) {
      auto val = (*iter)->Val(folder.ctx);
      if (!val) abort();
      // A value of zero is a step without a hit; n counts the step either way, so the item rate
      // does not depend on how many messages match.
      hits += *val != 0;
      ++n;
    }
    (void)(*iter)->Close(folder.ctx);
  }
  state.SetItemsProcessed(n);
  // Hits are summed over all iterations, so the division gives those of one search. For UNSEEN in
  // the folder of 10,000 there are 3334 files without the S letter (0, 3, ... 9999).
  state.counters["hits"] = static_cast<double>(hits) / state.iterations();
}

void BM_UidSearchUnseen(benchmark::State& state) {
  Search(state, "UNSEEN", true);
}

// What SELECT reads to number the messages of its view.
void BM_UidSearchAll(benchmark::State& state) { Search(state, "ALL", true); }

// The space after the number matters in the larger folder: without it, numbers 42420 to 42429
// would match as well. With it, just the message numbered 4242 has this subject.
void BM_SearchSubject(benchmark::State& state) {
  Search(state, "SUBJECT \"number 4242 \"", false);
}

// Alternates adding and removing \Flagged, so every round renames every
// message file.
void BM_StoreFlagsSilent(benchmark::State& state) {
  // Only \Flagged changes, so the renames leave the S letters, and with them the number of unseen
  // messages, as they were.
  Folder& folder = TheFolder(static_cast<int>(state.range(0)));
  int64_t n = 0;
  bool add = true;
  for (auto _ : state) {
    auto iter = folder.f->GetStoreIter("1:*", add ? "+" : "-", "\\Flagged",
                                       false, true);
    if (!iter) abort();
    while ((*iter)->Next(folder.ctx)) {
      if (!(*iter)->Val(folder.ctx)) abort();
      ++n;
    }
    (void)(*iter)->Close(folder.ctx);
    add = !add;
  }
  state.SetItemsProcessed(n);
}

// The storage side of SELECT: the folder opened anew, its counters, the
// first unseen message and the UIDs of the view.
void BM_SelectStorage(benchmark::State& state) {
  Folder& folder = TheFolder(static_cast<int>(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) {
    auto f = mbox::NewFolder(folder.ctx, folder.dir, "F", "ex.com");
    // The calls run from left to right and stop at the first one that fails. The new folder object
    // is separate from the shared one, which stays open meanwhile, and its release at the end of
    // the round is timed too.
    if (!f || !(*f)->GetUidValidity() || !(*f)->GetCurrentMsgCount() ||
        !(*f)->GetUidNext() || !(*f)->GetFirstUnseenNum() ||
        !(*f)->CheckRecent(false)) {
      abort();
    }
    auto iter = (*f)->GetSearchIter("ALL", true);
    if (!iter) abort();
    while ((*iter)->Next(folder.ctx)) {
      if (!(*iter)->Val(folder.ctx)) abort();
      ++n;
    }
    (void)(*iter)->Close(folder.ctx);
  }
  state.SetItemsProcessed(n);
}

// The text starts without an arrow because each registration below writes the arrow itself, as in
// BENCHMARK(x)->FOLDER_SIZES.
#define FOLDER_SIZES \
  ArgName("messages")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_UidFetchFlags)->FOLDER_SIZES;
BENCHMARK(BM_FetchEnvelope)->FOLDER_SIZES;
BENCHMARK(BM_UidSearchUnseen)->FOLDER_SIZES;
BENCHMARK(BM_UidSearchAll)->FOLDER_SIZES;
BENCHMARK(BM_SearchSubject)->FOLDER_SIZES;
// Benchmarks run in the order of registration by default, so the fetches and searches above see
// the file names as Folder wrote them, before this one renames the files.
BENCHMARK(BM_StoreFlagsSilent)->FOLDER_SIZES;
BENCHMARK(BM_SelectStorage)->FOLDER_SIZES;

}  // namespace

BENCHMARK_MAIN();
