// File paths of a source's database and of its probe file.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::plugin_userdb_jsonfile::udb {

// Whether `source_id` is 32 lower-case hexadecimal digits, the only form
// allowed into a file path.
bool ValidSourceID(std::string_view source_id);

// `dir` and `name` joined and cleaned lexically: repeated separators, "."
// and ".." elements resolved; an empty `dir` gives a relative path.
std::string CleanJoin(std::string_view dir, std::string_view name);

// The directory part of `path` ("." for a bare name).
std::string DirOf(std::string_view path);

// Dir/jsonUserDB_<id>.gob; plugin_errors::ErrInvalidSourceID (traced) for
// a malformed identifier.
commerr::Result<std::string> DBPath(std::string_view dir,
                                    std::string_view source_id);

// Dir/<id>.gob, the file that the "check" action creates and removes.
commerr::Result<std::string> ProbePath(std::string_view dir,
                                       std::string_view source_id);

}  // namespace vorn::plugin_userdb_jsonfile::udb
