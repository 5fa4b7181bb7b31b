// DKIM signing of outgoing messages: relaxed/relaxed canonicalization and
// rsa-sha256, over a fixed list of header fields.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "dkim/dkim.h"

namespace vorn::dkim {

// The header fields signed, in this order; each one present is signed in
// every instance, the last instance first. From is named also when the
// message has none.
inline constexpr std::array<std::string_view, 19> kSignedHeaders = {
    "From",      "Reply-To",   "Subject",          "Date",
    "To",        "Cc",         "Resent-Date",      "Resent-From",
    "Resent-To", "Resent-Cc",  "In-Reply-To",      "References",
    "List-Id",   "List-Help",  "List-Unsubscribe", "List-Subscribe",
    "List-Post", "List-Owner", "List-Archive",
};

// `message` with a "DKIM-Signature" field in front of it, made with the key
// and selector for `domain` at time `now`. Lines may end in CR LF or a bare
// LF, as the SMTP client sends either as CR LF; the new field uses the
// message's own line end. The header ends where the message's reader ends
// it once the field stands above it (rawmessage::FindHeaderSpan, an mbox
// "From " line first being no longer first), and fields are found by the
// reader's names. A header ended by a line of no field needs the empty
// line before that line for other readers to split the message alike: a
// message that leaves the server has it (queue::remoteMessage).
Result<std::string> Sign(std::string_view message, const std::string& domain,
                         const KeySelector& key, std::time_t now);

}  // namespace vorn::dkim
