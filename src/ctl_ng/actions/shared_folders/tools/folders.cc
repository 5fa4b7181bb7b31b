/*
 * Creates and deletes shared folders in the storage of the session's domain. Both operations ask
 * first whether the folder exists. MayChange then decides only the wording of a refused creation,
 * but for a deletion it decides whether anything happens. Storage errors go to the debug journal.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {

bool MayChange(const Context& ctx, const Session& session,
               const std::string& path) {
  // An administrator passes without a storage call, since the owner lookup runs only for other
  // users.
  return session.IsAdmin || mailstorage::IsSharedFolderOwner(
                                ctx, session.Domain, path, session.User);
}

std::string AddFolder(const Context& ctx, const Session& session,
                      const std::string& base, const std::string& name) {
  std::string path = JoinPath(base, name);
  if (mailstorage::SharedFolderExists(ctx, session.Domain, path)) {
    std::string pattern = MayChange(ctx, session, path)
                              ? "Папка \"{}\" существует."
                              : "Папка \"{}\" создана другим пользователем";
    // The pattern is picked at run time, so fmt cannot check it while compiling and takes it
    // through fmt::runtime.
    return fmt::format(fmt::runtime(pattern), U7Dir2Path(path));
  }
  if (commerr::Error err = mailstorage::CreateSharedFolder(
          ctx, session.Domain, session.User, path)) {
    journal::Debug(ctx, commerr::Trace(err));
    return "Ошибка сервера";
  }
  return "";
}

void DeleteFolder(const Context& ctx, const Session& session,
                  const std::string& path) {
  // Existence is tested before ownership, so a request for an absent folder stops here even for an
  // administrator.
  if (!mailstorage::SharedFolderExists(ctx, session.Domain, path) ||
      !MayChange(ctx, session, path)) {
    return;
  }
  if (commerr::Error err =
          mailstorage::DeleteSharedFolder(ctx, session.Domain, path)) {
    journal::Debug(ctx, commerr::Trace(err));
  }
}

}  // namespace vorn::ctl_ng::actions::shared_folders::tools
