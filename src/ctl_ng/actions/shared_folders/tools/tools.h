// The operations behind the shared-folder pages: paths and their readable
// form, one level of a domain's folder tree, creating and removing a folder,
// and its access lists by address and by group. Everything lives in the
// storage plugin of the session's Domain; the session's User acts. No
// operation fails: a failure is a debug line and an empty result.
//
// A path names a folder by its levels, each in IMAP's modified UTF-7,
// joined by "."; the empty path is the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl_ng/structs/session.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {

using context::Context;
using structs::Session;
using vorntypes::SharedFolderMeta;

// `name` below `base`.
std::string JoinPath(std::string_view base, std::string_view name);
// The levels decoded and joined by " :: "; a level that does not decode
// reads as empty.
std::string U7Dir2Path(std::string_view path);
// The path less its last level; the root for a one-level path.
std::string BaseDirParent(std::string_view path);
// The first level of `full` below `base`; empty when `full` is not below it.
std::string_view getPart(std::string_view base, std::string_view full);

// The levels directly below `base` among `folders`, one entry each in the
// order of their decoded names: the level's own folder, or else its first
// shallowest sub-folder, with Name set to the level's encoded name.
std::vector<SharedFolderMeta> GroupLevels(
    std::string_view base, const std::vector<SharedFolderMeta>& folders);

// GroupLevels over the folders the acting user may see.
std::vector<SharedFolderMeta> ListFolder(const Context& ctx,
                                         const Session& session,
                                         const std::string& base);

// The administrator may change every folder, another user his own only.
bool MayChange(const Context& ctx, const Session& session,
               const std::string& path);

// Creates `name` (encoded) below `base`; empty on success, else the
// message for the page.
std::string AddFolder(const Context& ctx, const Session& session,
                      const std::string& base, const std::string& name);
void DeleteFolder(const Context& ctx, const Session& session,
                  const std::string& path);

void AddFolderAccessForEmail(const Context& ctx, const Session& session,
                             const std::string& path, const std::string& email);
void AddFolderAccessForGroup(const Context& ctx, const Session& session,
                             const std::string& path, const std::string& group);
void DelFolderAccessForEmail(const Context& ctx, const Session& session,
                             const std::string& path, const std::string& email);
void DelFolderAccessForGroup(const Context& ctx, const Session& session,
                             const std::string& path, const std::string& group);

// The folder's addresses and groups with access, in byte order.
std::vector<std::string> ListFolderAccessEmails(const Context& ctx,
                                                const Session& session,
                                                const std::string& path);
std::vector<std::string> ListFolderAccessGroups(const Context& ctx,
                                                const Session& session,
                                                const std::string& path);

// The group names of the session's Domain, in byte order.
std::vector<std::string> GetGroups(const Context& ctx, const Session& session);

}  // namespace vorn::ctl_ng::actions::shared_folders::tools
