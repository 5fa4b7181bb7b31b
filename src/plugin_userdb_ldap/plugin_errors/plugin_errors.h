// The errors of the LDAP user database that callers compare by identity.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::plugin_userdb_ldap::plugin_errors {

extern const commerr::Error ErrNotConnected;     // "not connected"
extern const commerr::Error ErrNoSuchID;         // "no connection with this ID"
extern const commerr::Error ErrNoSuchSourceID;   // "no such sourceID"
extern const commerr::Error ErrInvalidEmail;     // "invalid email"
extern const commerr::Error ErrNoSuchUserEmail;  // "no user with this email"
extern const commerr::Error ErrActionNotFound;   // "action not found"
extern const commerr::Error ErrNotImplemented;   // "not implemented"

}  // namespace vorn::plugin_userdb_ldap::plugin_errors
