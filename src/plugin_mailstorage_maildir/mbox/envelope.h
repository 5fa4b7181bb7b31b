// The IMAP ENVELOPE text of a message header.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/rawmessage/header.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Subjects longer than this many bytes are sent as literals.
inline constexpr size_t kMaxQuotedSubject = 100;

// "(date subject from sender reply-to to cc bcc in-reply-to message-id)"
// from the header's raw values, undecoded. Address lists hold their groups
// with start and end markers; members that do not read as addresses are
// left out, and a list of none is NIL.
std::string envelopeFileds(const context::Context& ctx,
                           const rawmessage::Header& header);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
