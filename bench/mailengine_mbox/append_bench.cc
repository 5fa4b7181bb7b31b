// APPEND of large literals through the engine into the maildir plugin on a
// temporary directory, the client on a socket pair: the time per byte, and
// how much the process's peak resident memory grows while a literal many
// times the piece size goes through.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "mailengine/mbox/mbox_fixture.h"

namespace {

using vorn::mbox::MBoxFixture;

class AppendEnv : public MBoxFixture {
 public:
  AppendEnv() : MBoxFixture(true) { Box().AddFolder(ctx(), "Work"); }
  void TestBody() override {}

  // Sends one literal of `size` bytes and stores it in Work.
  bool AppendOnce(const std::string& message) {
    std::thread writer([&] {
      char buf[64];
      client_->SetReadDeadline(std::chrono::steady_clock::now() +
                               std::chrono::seconds(10));
      client_->Read(buf);  // the continuation
      client_->WriteString(message);
      client_->WriteString("\r\n");
    });
    auto stored =
        Box().AppendMessage(ctx(), "Work", "", "",
                            std::to_string(message.size()), *server_, *reader_);
    writer.join();
    return stored.has_value();
  }
};

long PeakKB() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Append(benchmark::State& state) {
  AppendEnv env;
  std::string message = "Subject: big\r\n\r\n";
  message.resize(state.range(0), 'x');
  long before = PeakKB();
  for (auto _ : state) {
    if (!env.AppendOnce(message)) state.SkipWithError("append failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // The message itself is held once by this benchmark; the growth beyond
  // it is what the engine and the storage hold.
  state.counters["peak_growth_KB"] = PeakKB() - before;
}
BENCHMARK(BM_Append)
    ->Arg(1 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
