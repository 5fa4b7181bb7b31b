// The reading of SASL responses shared by the mechanisms; their decoding
// is connection::DecodeSasl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// One response line as read; nullopt when it cannot be read or is too
// long.
std::optional<std::string> readSasl(const Context& ctx, Session& s);

}  // namespace vorn::imap::session
