/*
 * Builds and takes apart dotted folder paths as plain text, without asking storage whether a
 * folder exists.
 */
#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "lib/helpers/folders.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string path(base);
  path += '.';
  path += name;
  return path;
}

std::string U7Dir2Path(std::string_view path) {
  std::string readable;
  if (path.empty()) return readable;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    // Without a further dot, npos - start still exceeds what is left, so substr takes the rest.
    readable += helpers::FromImap4Utf7(path.substr(start, dot - start));
    if (dot == std::string_view::npos) return readable;
    readable += " :: ";
    start = dot + 1;
  }
}

std::string BaseDirParent(std::string_view path) {
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(path.substr(0, dot));
}

std::string_view getPart(std::string_view base, std::string_view full) {
  if (!base.empty()) {
    // The size test keeps the index in range, and the dot test stops base "A" from matching
    // "AB.X".
    if (full.size() <= base.size() || !full.starts_with(base) ||
        full[base.size()] != '.') {
      return {};
    }
    full.remove_prefix(base.size() + 1);
  }
  return full.substr(0, full.find('.'));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::tools
