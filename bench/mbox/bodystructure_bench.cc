// Building the BODY, BODYSTRUCTURE and ENVELOPE texts of messages held in
// memory: a large attachment, many small parts, nested inner messages.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "lib/rawmessage/entity.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_mailstorage_maildir/mbox/bodystructure.h"
#include "plugin_mailstorage_maildir/mbox/envelope.h"

namespace {

using namespace vorn;

// Times how the structure and envelope texts are made from messages put together in memory. The
// generators share one header block and differ in what follows it, so the runs compare size,
// breadth and depth. Build parses the message anew in every iteration, which makes parsing part of
// its figures, while BM_Envelope parses once before its loop and times the envelope text alone.
// The context made here on the first call serves all runs.
const context::Context& Ctx() {
  static const auto ctx =
      vorntypes::WithCtxValues(context::Context::Background(),
                               std::make_shared<vorntypes::CtxValuesStruct>());
  return ctx;
}

const char kHeader[] =
    "From: \"Sender Name\" <sender@example.com>\r\n"
    "To: a@example.org, \"B\" <b@example.org>, c@example.net\r\n"
    "Cc: d@example.org\r\n"
    "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?= quarterly report\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <report-1@example.com>\r\n";

// One text part and one base64 attachment of `size` bytes in 76-column
// lines.
std::string Attachment(size_t size) {
  std::string line(76, 'A');
  std::string body;
  // Only the 76 characters count towards size, not the line ends, and the last line is not cut.
  // For 100 << 10 = 102400 this gives 1348 lines, 102448 characters of base64.
  for (size_t n = 0; n < size; n += line.size()) body += line + "\r\n";
  return std::string(kHeader) +
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         body + "--b--\r\n";
}

std::string ManyParts(int parts) {
  std::string out = std::string(kHeader) +
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < parts; ++i) {
    out += fmt::format(
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Language: en\r\n\r\npart {}\r\n",
        i);
  }
  return out + "--b--\r\n";
}

std::string NestedMessages(int depth) {
  std::string out;
  // Each round's header block declares the rest of the text to be an inner message, so nothing has
  // to be closed afterwards. Depth 50 gives 50 wrappers and the leaf, 51 header blocks in all.
  for (int i = 0; i < depth; ++i) {
    out += std::string(kHeader) + "Content-Type: message/rfc822\r\n\r\n";
  }
  return out + kHeader + "\r\nleaf\r\n";
}

void Build(benchmark::State& state, const std::string& message) {
  for (auto _ : state) {
    auto entity =
        rawmessage::Read(std::make_shared<rawmessage::StringReader>(message));
    benchmark::DoNotOptimize(
        plugin_mailstorage_maildir::mbox::toolBodyStructs(Ctx(), *entity));
  }
  // Counts the whole message, headers and delimiters included, not just the attachment.
  state.SetBytesProcessed(state.iterations() * message.size());
}

void BM_Attachment(benchmark::State& state) {
  Build(state, Attachment(state.range(0)));
}
BENCHMARK(BM_Attachment)->Arg(100 << 10)->Arg(10 << 20);

void BM_ManyParts(benchmark::State& state) {
  Build(state, ManyParts(state.range(0)));
}
BENCHMARK(BM_ManyParts)->Arg(10)->Arg(1000);

void BM_NestedMessages(benchmark::State& state) {
  Build(state, NestedMessages(state.range(0)));
}
BENCHMARK(BM_NestedMessages)->Arg(50);

void BM_Envelope(benchmark::State& state) {
  // The extra CRLF is the blank line that ends the header block; the body is empty.
  auto entity = rawmessage::Read(std::make_shared<rawmessage::StringReader>(
      std::string(kHeader) + "\r\n"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugin_mailstorage_maildir::mbox::envelopeFileds(
        Ctx(), entity->header()));
  }
}
BENCHMARK(BM_Envelope);

}  // namespace

BENCHMARK_MAIN();
