#include "plugin_userdb_jsonfile/udb/paths.h"

#include <fmt/core.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"

namespace vorn::jsonudb::udb {
namespace {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

commerr::Result<std::string> PathFor(std::string_view dir,
                                     std::string_view source_id,
                                     std::string_view pattern) {
  if (!ValidSourceID(source_id)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidSourceID));
  }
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
  if (dir.empty()) return Clean(name);
  return Clean(std::string(dir) + "/" + std::string(name));
}

std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

commerr::Result<std::string> DBPath(std::string_view dir,
                                    std::string_view source_id) {
  return PathFor(dir, source_id, "jsonUserDB_{}.gob");
}

commerr::Result<std::string> ProbePath(std::string_view dir,
                                       std::string_view source_id) {
  return PathFor(dir, source_id, "{}.gob");
}

}  // namespace vorn::jsonudb::udb
