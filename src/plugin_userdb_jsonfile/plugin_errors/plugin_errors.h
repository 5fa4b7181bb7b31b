// The errors of the JSON-file user database that callers compare by
// identity.
#pragma once

#include <optional>
#include <string>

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

// The database file at `path` cannot be read now (missing, maybe only for a
// moment, not accessible or no database): "user database file cannot be
// read: <cause>". It wraps `cause`, so Is() sees what failed.
commerr::Error Unreadable(std::string path, commerr::Error cause);
// The file of the Unreadable failure that `err` is or wraps; none for any
// other failure.
std::optional<std::string> UnreadablePath(const commerr::Error& err);

}  // namespace vorn::plugin_userdb_jsonfile::plugin_errors
