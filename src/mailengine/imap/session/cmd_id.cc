#include <fmt/format.h>

#include "cfg/conf.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// Where the vendor's support pages are.
inline constexpr char kSupportURL[] = "https://zorvane.com/support";

// The client's own ID parameters are not used.
Error Session::cmdId(const Context&, const Params& p) {
  Reply(fmt::format(
      "* ID (\"name\" \"Vorn\" \"version\" \"{}\" \"vendor\" \"Zorvane\" "
      "\"support-url\" \"{}\")",
      cfg::kVersion, kSupportURL));
  Reply(fmt::format("{} OK ID command completed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
