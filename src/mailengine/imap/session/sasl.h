// The reading and decoding of SASL responses shared by the mechanisms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// `text` decoded from base64, URL-safe when it holds "-" or "_"; nullopt
// after a debug line.
std::optional<std::string> decodeSasl(const Context& ctx,
                                      std::string_view text);

// One response line as read; nullopt when it cannot be read or is too
// long.
std::optional<std::string> readSasl(const Context& ctx, Session& s);

}  // namespace vorn::imap::session
