/*
 * Builds the file paths of a source from a directory and its identifier, working on the text
 * alone. Both per-source builders go through PathFor, which checks the identifier before
 * formatting it into a name, so a malformed one gives a traced error and no path.
 */
#include "plugin_userdb_jsonfile/udb/paths.h"

#include <fmt/core.h>


#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

commerr::Result<std::string> PathFor(std::string_view dir,
                                     std::string_view source_id,
                                     std::string_view pattern) {
  if (!ValidSourceID(source_id)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidSourceID));
  }
  // The pattern arrives as an argument, so fmt cannot check it at compile time and needs
  // fmt::runtime.
  return CleanJoin(dir, fmt::format(fmt::runtime(pattern), source_id));
}

}  // namespace

bool ValidSourceID(std::string_view source_id) {
  if (source_id.size() != 32) return false;
  for (char c : source_id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string CleanJoin(std::string_view dir, std::string_view name) {
  // Joining with an empty dir would put "/" first and make a relative name absolute.
  if (dir.empty()) return helpers::CleanPath(name);
  return helpers::CleanPath(std::string(dir) + "/" + std::string(name));
}

std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept, so "/a.gob" hands "/" to CleanPath, not an empty string.
  return helpers::CleanPath(path.substr(0, slash + 1));
}

commerr::Result<std::string> DBPath(std::string_view dir,
                                    std::string_view source_id) {
  return PathFor(dir, source_id, "jsonUserDB_{}.gob");
}

commerr::Result<std::string> ProbePath(std::string_view dir,
                                       std::string_view source_id) {
  return PathFor(dir, source_id, "{}.gob");
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
