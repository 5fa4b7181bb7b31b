/*
 * Defines the one instance of each error that callers compare against.
 */
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"

namespace vorn::plugin_userdb_ldap::plugin_errors {

const commerr::Error ErrNotConnected = commerr::New("not connected");
// Reading the settings of an unlisted source gives this error, while deleting such a source gives
// ErrNoSuchSourceID, so the two cannot stand in for each other in a comparison.
const commerr::Error ErrNoSuchID = commerr::New("no connection with this ID");
const commerr::Error ErrNoSuchSourceID = commerr::New("no such sourceID");
const commerr::Error ErrInvalidEmail = commerr::New("invalid email");
const commerr::Error ErrNoSuchUserEmail =
    commerr::New("no user with this email");
const commerr::Error ErrActionNotFound = commerr::New("action not found");
const commerr::Error ErrNotImplemented = commerr::New("not implemented");

}  // namespace vorn::plugin_userdb_ldap::plugin_errors
