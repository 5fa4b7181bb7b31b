// One whole conversation with the test milter (libmilter) per iteration,
// by body size: connection, negotiation, every step, and the end of the
// body answered with accept and one added header.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/helpers/bytes_rw.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "milter/milter.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "testing/test_milter.h"

namespace {

// Times CheckMsg against a test milter running beside the benchmark. The setup goes in order: a
// settings database in a temporary directory, the milter, then the milter's address and timeout
// written to the settings, where CheckMsg finds them through the context. The message is built
// once, and each iteration sends the same one. A failed setup step or a verdict other than accept
// is reported as the benchmark's error.
void BM_CheckMsg(benchmark::State& state) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  auto values = std::make_shared<vorn::vorntypes::CtxValuesStruct>();
  values->DataDir = dir;
  auto ctx = vorn::vornsettings::WithGeneration(
      vorn::context::Context::Background(), values);
  auto db = vorn::plugin_settingsdb_sqlite::NewSqliteSettingsDb();
  if (db->Open(ctx, {{"DatabaseDir", dir}})) {
    state.SkipWithError("settings database");
    return;
  }
  // The context was made with this same values object, so a database assigned now is there for the
  // settings calls below.
  values->Settings = db;
  vorn::testing::TestMilter milter(nlohmann::json{
      {"eom_actions", nlohmann::json::array({{"addheader", "X-Scan", "ok"}})}});
  if (!milter.error().empty()) {
    state.SkipWithError(milter.error().c_str());
    return;
  }
  const auto& s = vorn::vornsettings::FromContext(ctx);
  (void)s.SpamAV.MilterHostPort.Set(ctx, milter.addr());
  (void)s.SpamAV.MilterNetTimeout.Set(ctx, 30);

  std::string text = "From: a@example.org\r\nSubject: bench\r\n\r\n";
  // The size asked for includes the headers. Lines are added whole, so the text may exceed it by
  // less than one line.
  while (text.size() < static_cast<size_t>(state.range(0))) {
    text += "0123456789012345678901234567890123456789012345678901234567890\r\n";
  }
  auto message = vorn::helpers::NewBytesReaderWriter(ctx, text);
  for (auto _ : state) {
    auto got =
        vorn::milter::CheckMsg(ctx, "192.0.2.7", 40000, "client.example",
                               "a@example.org", {"b@example.com"}, *message);
    if (!got || !got->Accept) {
      state.SkipWithError("conversation failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  db->Close(ctx);
  std::filesystem::remove_all(dir);
}
// Wall-clock time is used because much of a conversation is waiting for the other side, which CPU
// time would leave out.
BENCHMARK(BM_CheckMsg)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
