// The index of a maildir folder of 100,000 messages: one rebuild of the
// sequence-number map, and one UID or one sequence number resolved to the
// message's record with the join that message sets use.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace {

namespace plugin_mailstorage_maildir = vorn::plugin_mailstorage_maildir;
using vorn::context::Context;

constexpr int kMessages = 100000;

// One folder index, filled once for the whole run.
struct Folder {
  Folder() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    conn = *plugin_mailstorage_maildir::mbox::GetInfoDB(ctx, dir);
    // All rows in one transaction: the savepoints of AddInfo nest in it.
    vorn::commerr::Error err =
        plugin_mailstorage_maildir::sql::InSavepoint(conn, [&] {
          for (int i = 0; i < kMessages; ++i) {
            std::string mid =
                fmt::format("{}.{}-{:032x}", 1700000000 + i, i, i);
            auto uid = plugin_mailstorage_maildir::info::AddInfo(
                ctx, mid, 1700000000 + i, 4096, conn);
            if (!uid) return uid.error();
          }
          return vorn::commerr::Error();
        });
    if (err) abort();
    Rebuild();
  }
  ~Folder() {
    plugin_mailstorage_maildir::sql::Close(conn);
    std::filesystem::remove_all(dir);
  }
  void Rebuild() {
    uint64_t count = *plugin_mailstorage_maildir::msg::MsgCount(ctx, conn);
    uint64_t next = *plugin_mailstorage_maildir::uids::UidNext(ctx, conn);
    if (plugin_mailstorage_maildir::numUidCache::RebuildNumUidCache(ctx, count,
                                                                    next, conn))
      abort();
  }

  Context ctx = Context::Background();
  std::string dir;
  sqlite3* conn = nullptr;
};

Folder& TheFolder() {
  static Folder folder;
  return folder;
}

void BM_RebuildNumUidCache(benchmark::State& state) {
  Folder& folder = TheFolder();
  for (auto _ : state) folder.Rebuild();
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RebuildNumUidCache)->Unit(benchmark::kMillisecond);

// The query of a message set with one number, in UID numbering (arg 1) or
// sequence numbering (arg 0).
void BM_ResolveOne(benchmark::State& state) {
  Folder& folder = TheFolder();
  const char* column = state.range(0) ? "uid" : "num";
  int64_t found = 0;
  uint64_t n = 1;
  for (auto _ : state) {
    n = n * 48271 % kMessages + 1;
    std::string query = fmt::format(
        "\nselect c.num, i.uid, i.mid, i.time, i.size from num_uid_map as c"
        "\njoin info as i on (i.uid = c.uid)"
        "\nwhere ((c.{} in ({}))) order by c.uid;",
        column, n);
    auto rows = plugin_mailstorage_maildir::sql::QueryInt(folder.conn, query);
    if (!rows) abort();
    found += *rows > 0;
  }
  if (found != state.iterations()) state.SkipWithError("a number not found");
}
BENCHMARK(BM_ResolveOne)
    ->ArgName("by_uid")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
