/*
 * Turns a domain's flat folder list into the entries of one tree level. ListFolder fetches the
 * names and owners from storage, and GroupLevels folds them by the level that getPart cuts out,
 * then sorts and copies them.
 */
#include <algorithm>
#include <unordered_map>

#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {
namespace {

struct Level {
  std::string_view name;          // encoded
  std::string decoded;            // the sort key, decoded once
  const SharedFolderMeta* first;  // the shortest name met first
};

}  // namespace

std::vector<SharedFolderMeta> GroupLevels(
    std::string_view base, const std::vector<SharedFolderMeta>& folders) {
  std::vector<Level> levels;
  // The keys, like Level::name, are views into the names held by `folders`, which must stay
  // unchanged until the result is built.
  std::unordered_map<std::string_view, size_t> index;
  for (const SharedFolderMeta& folder : folders) {
    std::string_view part = getPart(base, folder.Name);
    if (part.empty()) continue;
    // levels.size() is the index the new level gets from the push_back below; for a known part it
    // is ignored and `at` gives the old index.
    auto [at, added] = index.try_emplace(part, levels.size());
    if (added) {
      levels.push_back({part, helpers::FromImap4Utf7(part), &folder});
    } else if (folder.Name.size() < levels[at->second].first->Name.size()) {
      levels[at->second].first = &folder;
    }
  }
  std::sort(levels.begin(), levels.end(), [](const Level& a, const Level& b) {
    // Names that fail to decode all have an empty key, so the encoded name keeps their order
    // definite.
    return a.decoded != b.decoded ? a.decoded < b.decoded : a.name < b.name;
  });
  std::vector<SharedFolderMeta> listed;
  listed.reserve(levels.size());
  for (const Level& level : levels) {
    listed.push_back(*level.first);
    listed.back().Name = std::string(level.name);
  }
  return listed;
}

std::vector<SharedFolderMeta> ListFolder(const Context& ctx,
                                         const Session& session,
                                         const std::string& base) {
  auto folders = mailstorage::GetSharedFolderNamesAndOwners(
      ctx, session.Domain, session.User, !session.IsAdmin);
  if (!folders) {
    journal::Debug(ctx, commerr::Trace(folders.error()));
    return {};
  }
  return GroupLevels(base, *folders);
}

}  // namespace vorn::ctl_ng::actions::shared_folders::tools
