/*
 * Reads and changes the access lists of a shared folder for the pages, on behalf of the session's
 * user. Changes pass through Grant or Withdraw, which check the right to change before they touch
 * the storage. Reads pass through Folder, which writes a failure to the debug journal and gives
 * nothing, so callers receive an empty list instead of an error.
 */
#include <algorithm>

#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/shared_folders.h"
#include "plugins/userdb/groups.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {
namespace {

// Takes its argument by value so that callers can move their list in. The order shown then does
// not depend on the order in which the storage or the user database returns names.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The folder as the acting user may see it; nothing when it cannot be read.
std::optional<SharedFolderMeta> Folder(const Context& ctx,
                                       const Session& session,
                                       const std::string& path) {
  auto folder = mailstorage::GetSharedFolder(ctx, session.Domain, session.User,
                                             path, !session.IsAdmin);
  // The reason for a failure stays in the journal. On the page, a folder that cannot be read looks
  // the same as one with no entries.
  if (!folder) {
    journal::Debug(ctx, commerr::Trace(folder.error()));
    return std::nullopt;
  }
  return std::move(*folder);
}

// The right is checked here and not in the page, so it holds for any posted request, whichever
// buttons were shown. A refusal is silent. Callers fill either `email` or `group`.
void Grant(const Context& ctx, const Session& session, const std::string& path,
           const std::string& email, const std::string& group) {
  if (!MayChange(ctx, session, path)) return;
  mailstorage::AddSharedFolderAccess(ctx, session.Domain, path, session.User,
                                     email, group);
}

// The counterpart of Grant under the same check. The acting user matters only for that check and
// is not passed on to the storage, as it is when granting.
void Withdraw(const Context& ctx, const Session& session,
              const std::string& path, const std::string& email,
              const std::string& group) {
  if (!MayChange(ctx, session, path)) return;
  mailstorage::DeleteSharedFolderAccess(ctx, session.Domain, path, email,
                                        group);
}

}  // namespace

void AddFolderAccessForEmail(const Context& ctx, const Session& session,
                             const std::string& path,
                             const std::string& email) {
  Grant(ctx, session, path, email, "");
}

void AddFolderAccessForGroup(const Context& ctx, const Session& session,
                             const std::string& path,
                             const std::string& group) {
  Grant(ctx, session, path, "", group);
}

void DelFolderAccessForEmail(const Context& ctx, const Session& session,
                             const std::string& path,
                             const std::string& email) {
  Withdraw(ctx, session, path, email, "");
}

void DelFolderAccessForGroup(const Context& ctx, const Session& session,
                             const std::string& path,
                             const std::string& group) {
  Withdraw(ctx, session, path, "", group);
}

// Reads the whole folder record and keeps one of its lists; ListFolderAccessGroups does the same
// with the other.
std::vector<std::string> ListFolderAccessEmails(const Context& ctx,
                                                const Session& session,
                                                const std::string& path) {
  auto folder = Folder(ctx, session, path);
  return folder ? Sorted(std::move(folder->Emails))
                : std::vector<std::string>();
}

std::vector<std::string> ListFolderAccessGroups(const Context& ctx,
                                                const Session& session,
                                                const std::string& path) {
  auto folder = Folder(ctx, session, path);
  return folder ? Sorted(std::move(folder->Groups))
                : std::vector<std::string>();
}

// The domain's groups, whether or not they have access to a folder; the page filters out those
// already listed. After a failed read the result is empty, and the group page then offers nothing
// to add.
std::vector<std::string> GetGroups(const Context& ctx, const Session& session) {
  auto groups = userdb::GetGroups(ctx, session.Domain);
  if (!groups) {
    journal::Debug(ctx, commerr::Trace(groups.error()));
    return {};
  }
  return Sorted(std::move(*groups));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::tools
