// The database document: one JSON object with the keys "Users", "Groups"
// and "Redirects", each record an object keyed by its field names.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "plugin_userdb_jsonfile/structs/structs.h"

namespace vorn::plugin_userdb_jsonfile::udb {

// Tab-indented, one key or element per line, no final line break; a list
// that was never filled is null, an emptied one []; "<", ">", "&", U+2028
// and U+2029 inside strings are written as \u escapes.
std::string EncodeDB(const structs::JsonDB& db);

// The first JSON value of `text` (anything after it is not read) decoded
// into a new, empty database: keys match field names in any letter case,
// unknown keys are skipped, null leaves a field empty. Text holding no value
// at all gives commerr::ErrEOF; a value of the wrong type fails.
commerr::Result<structs::JsonDB> DecodeDB(std::string_view text);

}  // namespace vorn::plugin_userdb_jsonfile::udb
