// SMTP from a client: the input is everything a client sends. Every line
// goes through the command matcher and the AUTH answer decoder, then the
// server's whole session reads the input from its greeting on (commands,
// AUTH exchanges, DATA with dot-stuffing and bare line feeds). No input may
// crash or hang it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/peer.h"
#include "fuzz/world.h"
#include "mailengine/connection/login.h"
#include "mailengine/parsers/smtp_input.h"
#include "mailengine/smtp/engine.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::World& world = fuzz::World::Get();
  world.Reset({});
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = input; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (auto cmd = parsers::SmtpInput(line)) {
      if (cmd->Cmd.empty()) __builtin_trap();
    }
    (void)connection::DecodeSasl(world.ctx(), smtp::session::kJournal, line);
  }
  fuzz::Peer peer(input);
  (void)smtp::Engine(world.ctx(), peer.Conn(), false);
  return 0;
}
