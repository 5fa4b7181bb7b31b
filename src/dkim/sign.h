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
// every instance, the last instance first.
inline constexpr std::array<std::string_view, 19> kSignedHeaders = {
    "From",      "Reply-To",   "Subject",          "Date",
    "To",        "Cc",         "Resent-Date",      "Resent-From",
    "Resent-To", "Resent-Cc",  "In-Reply-To",      "References",
    "List-Id",   "List-Help",  "List-Unsubscribe", "List-Subscribe",
    "List-Post", "List-Owner", "List-Archive",
};

// `message` with a "DKIM-Signature" field in front of it, made with the key
// and selector for `domain` at time `now`. Lines may end in CR LF or a bare
// LF; the new field uses the message's own line end.
Result<std::string> Sign(std::string_view message, const std::string& domain,
                         const KeySelector& key, std::time_t now);

}  // namespace vorn::dkim
