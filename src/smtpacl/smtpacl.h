// The SMTP access lists: a white and a black list of client addresses
// (single addresses or CIDR networks) and a white and a black list of
// envelope senders (addresses or patterns with a leading or trailing "*"),
// each a string list in the settings database, read and written at every
// call. Sender values are stored and compared lower-cased; address values
// are stored as given. A list holds each value once, in the order added.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::smtpacl {

using commerr::Error;
using commerr::Result;
using context::Context;

// Settings keys of the four lists.
inline constexpr char kIPWhitelistKey[] = "smtp_whitelist|ip";
inline constexpr char kIPBlacklistKey[] = "smtp_blacklist|ip";
inline constexpr char kSenderWhitelistKey[] = "smtp_whitelist|sender";
inline constexpr char kSenderBlacklistKey[] = "smtp_blacklist|sender";

// A value to be listed holds a C0 control byte (CR, LF, NUL, ...); nothing
// was changed.
extern const Error
    ErrControlChars;  // "access list value holds control characters"

// Moves: the value is taken off the opposite list of its pair, then added
// to the named one, so that after success it is on exactly one of the two.
// An empty value changes nothing and succeeds. A failed removal is returned
// as it is and nothing is added; a failed addition comes back traced.
Error WhitelistIP(const Context& ctx, const std::string& ip);
Error BlacklistIP(const Context& ctx, const std::string& ip);
Error WhitelistSender(const Context& ctx, const std::string& sender);
Error BlacklistSender(const Context& ctx, const std::string& sender);

// Removals; a value that is not listed (or empty) changes nothing and
// succeeds. Senders are matched in any letter case.
Error UnWhitelistIP(const Context& ctx, const std::string& ip);
Error UnBlacklistIP(const Context& ctx, const std::string& ip);
Error UnWhitelistSender(const Context& ctx, const std::string& sender);
Error UnBlacklistSender(const Context& ctx, const std::string& sender);

// The entries of a list sorted by byte value.
Result<std::vector<std::string>> WhitelistedIPs(const Context& ctx);
Result<std::vector<std::string>> BlacklistedIPs(const Context& ctx);
Result<std::vector<std::string>> WhitelistedSenders(const Context& ctx);
Result<std::vector<std::string>> BlacklistedSenders(const Context& ctx);

// Whether the client address lies in an entry of the list, or the sender
// matches one. They never fail: a list that cannot be read, an entry or an
// address that does not parse are written as debug lines and match nothing.
bool IsIPWhitelisted(const Context& ctx, const std::string& ip);
bool IsIPBlacklisted(const Context& ctx, const std::string& ip);
bool IsSenderWhitelisted(const Context& ctx, const std::string& sender);
bool IsSenderBlacklisted(const Context& ctx, const std::string& sender);

}  // namespace vorn::smtpacl
