// Questions about one user, asked of the providers of the address's mail
// domain in list order. A provider that fails is logged and the next one is
// asked. When no provider finds the user and one of them could not be read
// (vornerrors::ErrUserDBUnavailable), that failure is the answer: the user
// may be there, so the question is one to ask again later.
#pragma once

#include <cstdint>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::userdb {

using commerr::Result;
using context::Context;

// Whether some provider accepts the password; false without error when the
// domain has no provider, and a failure when a provider that could not be
// read might have accepted it. With `master`, `username` is a master user's own
// address and the provider also decides whether it is a master user.
Result<bool> Auth(const Context& ctx, const std::string& username,
                  const std::string& password, bool master);

// Whether a master user who logged in as `master_login` may open the
// mailbox `mailbox`: only mailboxes of its own mail domain, compared in
// lower case. Callers check this after Auth with the master flag.
bool MasterUserMayOpen(const std::string& master_login,
                       const std::string& mailbox);

// The mailbox user of an address: the first non-empty answer.
// ErrNoProviders (untraced) when the domain has no provider.
Result<std::string> UserByEmail(const Context& ctx, const std::string& email);

// The canonical form of an address: the first non-empty answer.
Result<std::string> NormalEmail(const Context& ctx, const std::string& email);

// The quota in megabytes given by the first provider that knows the user
// (whose UserByEmail answers); -1 with the error on any failure, and -1
// from a provider for a user without a quota of its own.
Result<int64_t> UserQuotaMB(const Context& ctx, const std::string& email);

}  // namespace vorn::userdb
