// The errors of the JSON-file user database that callers compare by
// identity.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::plugin_userdb_jsonfile::plugin_errors {

extern const commerr::Error ErrNoSuchID;         // "no db with this ID"
extern const commerr::Error ErrNoSuchUserEmail;  // "no user with this email"
extern const commerr::Error ErrActionNotFound;   // "action not found"
// "no settings for this source id"
extern const commerr::Error ErrNoSettingsForSourceID;
extern const commerr::Error ErrNoSuchSourceID;  // "no such sourceID"
// A source identifier that is not 32 lower-case hexadecimal digits never
// becomes part of a file path.
extern const commerr::Error ErrInvalidSourceID;  // "invalid source id"

}  // namespace vorn::plugin_userdb_jsonfile::plugin_errors
