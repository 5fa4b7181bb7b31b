#include <fmt/format.h>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// One personal namespace; clients always see "." as the separator,
// whatever the storage uses.
Error Session::cmdNamespace(const Context&, const Params& p) {
  Reply("* NAMESPACE ((\"\" \".\")) NIL NIL");
  Reply(fmt::format("{} OK NAMESPACE command completed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
