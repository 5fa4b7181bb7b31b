// The readable text of a message, for the body conditions of the filtering
// rules.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::vornfuncs {

// The decoded texts, in UTF-8 without NUL characters and without invalid
// byte sequences: of the message itself when it is not multipart,
// otherwise of each top-level part that is a text (IsText) and whose last
// Content-Disposition does not contain "attachment", in part order. A part that
// cannot be decoded is written as a debug line and left out; nested multiparts
// are not entered. It never fails.
std::vector<std::string> MsgDecodedTextParts(const context::Context& ctx,
                                             vorntypes::ImapMessage& msg);

}  // namespace vorn::vornfuncs
