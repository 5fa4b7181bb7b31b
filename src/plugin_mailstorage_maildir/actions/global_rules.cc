/*
 * Finds a domain's rules file and puts an empty list there when none exists, so that reading and
 * saving rules can both start from a usable path.
 */
#include <sys/stat.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "plugin_mailstorage_maildir/actions/actions.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/tools/tools.h"

namespace vorn::plugin_mailstorage_maildir::actions {

commerr::Result<std::string> GetGlobalRulesPath(const context::Context& ctx,
                                                const std::string& root,
                                                const std::string& domain) {
  auto mail_root = tools::GetMailDirRoot(ctx, root, domain);
  if (!mail_root) return commerr::Fail(commerr::Trace(mail_root.error()));
  std::string dir = helpers::CleanPath(*mail_root + "/" + domain);
  if (commerr::Error err = mbox::makeDirs(dir)) {
    return commerr::Fail(commerr::Trace(err));
  }
  std::string path = dir + "/" + std::string(mbox::kRulesFileName);
  struct stat st;
  // A failing stat means there is no file yet. A directory in its place also comes here, and
  // ReplaceFile then fails on it, so the caller gets an error instead of a path it cannot read.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (commerr::Error err = helpers::ReplaceFile(path, "[]", 0640)) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  return path;
}

}  // namespace vorn::plugin_mailstorage_maildir::actions
