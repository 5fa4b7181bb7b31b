// Replies of remote SMTP servers and LMTP peers: the client reads reply
// after reply from any byte stream without crashing or hanging, and every
// reply it accepts has a three-digit code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/peer.h"
#include "lib/smtpclient/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::Peer peer(std::string_view(reinterpret_cast<const char*>(data), size),
                  false);
  {
    smtpclient::Text text(peer.Conn(), std::chrono::seconds(5));
    for (;;) {
      auto reply = text.ReadReply(0);
      if (!reply) break;
      if (reply->code < 100 || reply->code > 999) __builtin_trap();
    }
  }
  return 0;
}
