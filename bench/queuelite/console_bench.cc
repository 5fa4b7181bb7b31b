// The queue's console operations over an index of 100,000 items, one in ten
// of them sent by bob@example.com: the first and the last page of the list,
// and the count of a filter. Then the removal of every match of a filter
// over 10,000 matches (rows and spool files) beside its floor: one SQL
// delete of the same rows, with the index's flushed commit, plus the
// removal of their spool files. The queue lives under VORN_BENCH_DIR
// (default: the system's temporary directory), which must be on the disk
// to measure.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_env.h"
#include "plugin_smtpqueue_sqlitefiles/console.h"

namespace {

using vorn::context::Context;
namespace fs = std::filesystem;

constexpr int kItems = 100000;
constexpr int kEvery = 10;  // one item in kEvery matches "bob example"
constexpr char kSearch[] = "bob example";

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
  }
}

struct Fixture {
  Fixture() {
    auto env = vorn::bench::NewQueueBenchEnv("vorn-queue-console-bench");
    dir = env.dir;
    ctx = env.ctx;
    // Makes the index with its schema.
    Check(
        static_cast<bool>(vorn::plugin_smtpqueue_sqlitefiles::itemsCount(ctx)),
        "open index");
    Check(sqlite3_open((dir + "/q/meta/smtp_queue.sqlite3").c_str(), &conn) ==
              SQLITE_OK,
          "open index");
    Exec("pragma synchronous(FULL)");
    sqlite3_busy_timeout(conn, 30000);
  }
  ~Fixture() {
    sqlite3_close(conn);
    fs::remove_all(dir);
  }

  void Exec(const std::string& sql) {
    char* msg = nullptr;
    Check(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK,
          sql + ": " + (msg ? msg : ""));
  }

  // `count` items, one in kEvery of them matching, each match with a spool
  // file; the queue is emptied first.
  void Seed(int count) {
    Exec("delete from queue");
    fs::remove_all(dir + "/q/spool");
    fs::create_directories(dir + "/q/spool");
    Exec("begin");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        conn,
        "insert into queue (id,retry_count,last_try_time,message_id,helo,ip,"
        "tls,recv_time,sender_email,rcpt_email,file_name) values "
        "(?,1,0,'m@x','h','192.0.2.1',0,?,?,?,?)",
        -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i) {
      const bool match = i % kEvery == 0;
      const std::string id = "q" + std::to_string(i);
      const std::string sender =
          match ? "bob@example.com" : "user" + std::to_string(i) + "@other.org";
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 2, 1000000 + i);
      sqlite3_bind_text(stmt, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, "rcpt@local.test", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, id.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(stmt) == SQLITE_DONE, "insert");
      sqlite3_reset(stmt);
      if (match) std::ofstream(dir + "/q/spool/" + id) << "Subject: x\r\n\r\n";
    }
    sqlite3_finalize(stmt);
    Exec("commit");
    // Nothing of the seeding is left in the journal for the timed part.
    Exec("pragma wal_checkpoint(TRUNCATE)");
    ::sync();
  }

  std::string dir;
  Context ctx = Context::Background();
  sqlite3* conn = nullptr;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The 100,000 items, seeded once for the list benchmarks.
Fixture& Listed() {
  static bool seeded = false;
  Fixture& f = Shared();
  if (!seeded) f.Seed(kItems);
  seeded = true;
  return f;
}

void BM_ListFirstPage(benchmark::State& state) {
  Fixture& f = Listed();
  for (auto _ : state) {
    auto count = vorn::plugin_smtpqueue_sqlitefiles::itemsCount(f.ctx);
    auto items = vorn::plugin_smtpqueue_sqlitefiles::getItemsChunk(
        f.ctx, 0, vorn::plugin_smtpqueue_sqlitefiles::kConsolePageSize);
    if (!count || !items || items->size() != 50) state.SkipWithError("list");
  }
}
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListLastPage(benchmark::State& state) {
  Fixture& f = Listed();
  for (auto _ : state) {
    auto count = vorn::plugin_smtpqueue_sqlitefiles::itemsCount(f.ctx);
    auto items = vorn::plugin_smtpqueue_sqlitefiles::getItemsChunk(
        f.ctx, kItems - vorn::plugin_smtpqueue_sqlitefiles::kConsolePageSize,
        vorn::plugin_smtpqueue_sqlitefiles::kConsolePageSize);
    if (!count || !items || items->size() != 50) state.SkipWithError("list");
  }
}
BENCHMARK(BM_ListLastPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilteredCount(benchmark::State& state) {
  Fixture& f = Listed();
  for (auto _ : state) {
    auto count =
        vorn::plugin_smtpqueue_sqlitefiles::searchItemsCount(f.ctx, kSearch);
    if (!count || *count != kItems / kEvery) state.SkipWithError("count");
  }
}
BENCHMARK(BM_FilteredCount)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// "delete_all_search_items" over 10,000 matches of 100,000 items: the
// count, then the removal page by page.
void BM_DeleteAllSearchItems(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    f.Seed(kItems);
    auto start = Clock::now();
    auto count =
        vorn::plugin_smtpqueue_sqlitefiles::searchItemsCount(f.ctx, kSearch);
    bool ok = count && !vorn::plugin_smtpqueue_sqlitefiles::clearAllSearchItems(
                           f.ctx, kSearch, *count);
    state.SetIterationTime(Seconds(start));
    if (!ok || *vorn::plugin_smtpqueue_sqlitefiles::searchItemsCount(
                   f.ctx, kSearch) != 0) {
      state.SkipWithError("delete");
    }
  }
}
BENCHMARK(BM_DeleteAllSearchItems)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

// The floor: the same rows' file names read and the rows deleted in one
// flushed transaction, then their spool files removed.
void BM_DeleteFloor(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string pattern = "%bob%example%";
  for (auto _ : state) {
    f.Seed(kItems);
    auto start = Clock::now();
    std::vector<std::string> names;
    f.Exec("begin immediate");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(f.conn,
                       "select file_name from queue where sender_email like ?1 "
                       "or rcpt_email like ?1",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    f.Exec("delete from queue where sender_email like '" + pattern +
           "' or rcpt_email like '" + pattern + "'");
    f.Exec("commit");
    for (const auto& name : names) {
      ::unlink((f.dir + "/q/spool/" + name).c_str());
    }
    state.SetIterationTime(Seconds(start));
    if (names.size() != kItems / kEvery) state.SkipWithError("floor");
  }
}
BENCHMARK(BM_DeleteFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
