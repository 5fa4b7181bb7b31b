#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"

namespace vorn::plugin_userdb_jsonfile::plugin_errors {

const commerr::Error ErrNoSuchID = commerr::New("no db with this ID");
const commerr::Error ErrNoSuchUserEmail =
    commerr::New("no user with this email");
const commerr::Error ErrActionNotFound = commerr::New("action not found");
const commerr::Error ErrNoSettingsForSourceID =
    commerr::New("no settings for this source id");
const commerr::Error ErrNoSuchSourceID = commerr::New("no such sourceID");
const commerr::Error ErrInvalidSourceID = commerr::New("invalid source id");

}  // namespace vorn::plugin_userdb_jsonfile::plugin_errors
