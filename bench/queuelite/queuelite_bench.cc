// Adding one recipient's copy of a message to the queue: the spool file is
// written, flushed and closed, its directory flushed, and the row committed
// with a flushed journal, so the rate is bound by the disk's flush rate.
// BM_RawFlush does the same file work without the database, and
// BM_RawFsyncOnly the flushes alone, for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_env.h"
#include "lib/helpers/bytes_rw.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"

namespace {

using vorn::context::Context;

struct Fixture {
  Fixture() {
    auto env = vorn::bench::NewQueueBenchEnv("vorn-queue-bench");
    dir = env.dir;
    ctx = env.ctx;
    if (vorn::commerr::Error err = queue.Open(ctx)) {
      fprintf(stderr, "open: %s\n", err.Text().c_str());
      std::abort();
    }
    std::filesystem::create_directories(dir + "/raw");
  }
  ~Fixture() {
    queue.Close(ctx);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  Context ctx = Context::Background();
  vorn::plugin_smtpqueue_sqlitefiles::sqlitefilesQ queue;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

std::string Message(size_t size) {
  std::string msg = "Subject: bench\r\n\r\n";
  while (msg.size() < size)
    msg += "0123456789abcdef0123456789abcdef0123456789\r\n";
  msg.resize(size);
  return msg;
}

void BM_AddMessageForRcpt(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string body = Message(state.range(0));
  const std::string header = "Received: from bench\r\n";
  for (auto _ : state) {
    vorn::vorntypes::QueueMessage msg{
        .ReaderWriter = vorn::helpers::NewBytesReaderWriter(f.ctx, body),
        .IP = "127.0.0.1",
        .Helo = "bench",
        .SenderEmail = "s@example.com",
        .Recipients = {"r@example.com"},
        .ID = "bench@example.com"};
    auto added = f.queue.Do(f.ctx, "add_message_for_rcpt",
                            {{"rcpt", std::string("r@example.com")},
                             {"header", header},
                             {"message", &std::as_const(msg)}});
    if (!added) state.SkipWithError(added.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddMessageForRcpt)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(100 * 1024)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();

std::atomic<int> raw_counter = 0;

// A new file written, flushed and closed, then its directory flushed: the
// file system's part of one add.
void BM_RawFlush(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string body = Message(state.range(0));
  const std::string dir = f.dir + "/raw";
  for (auto _ : state) {
    std::string path = dir + "/" + std::to_string(raw_counter++);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              ::write(fd, body.data(), body.size()) ==
                  static_cast<ssize_t>(body.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
    if (!ok) state.SkipWithError("raw write failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFlush)
    ->ArgName("bytes")
    ->Arg(1024)
    ->Arg(100 * 1024)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();

// One small write and a flush of one file, over and over: the disk's bare
// flush rate in that directory.
void BM_RawFsyncOnly(benchmark::State& state) {
  Fixture& f = Shared();
  std::string path = f.dir + "/raw/fsync-only";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    if (::pwrite(fd, "x", 1, 0) != 1 || ::fsync(fd) != 0) {
      state.SkipWithError("fsync failed");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFsyncOnly)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
