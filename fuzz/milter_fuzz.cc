// Milter answers: the input is everything the milter sends, read by the
// conversation about a small message from its negotiation to the verdict.
// No answer may crash or hang the client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/peer.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vorntypes/ctxvalues.h"
#include "milter/milter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  using namespace std::chrono_literals;
  static const auto ctx =
      vorntypes::WithCtxValues(context::Context::Background(),
                               std::make_shared<vorntypes::CtxValuesStruct>());
  fuzz::Peer peer(std::string_view(reinterpret_cast<const char*>(data), size),
                  false);
  milter::Options opts{
      .dialer = [&peer](const std::string&, const std::string&)
          -> commerr::Result<std::unique_ptr<net::Conn>> {
        return peer.Conn();
      },
      .read_timeout = 5s,
      .write_timeout = 5s,
      .action_mask = milter::kActAddHeaders | milter::kActChangeBody |
                     milter::kActChangeHeaders,
  };
  auto message = helpers::NewBytesReaderWriter(
      ctx, "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n");
  auto action = milter::CheckMsgWith(
      ctx, "milter.test:8891", opts, "192.0.2.7", 40123, "client.example",
      "a@example.org", {"b@example.com", "c@example.com"}, *message);
  if (action) {
    (void)milter::FinalVerdict(*action);
    (void)milter::RefusalReply(*action);
  }
  return 0;
}
