/*
 * Builds a mailbox path between two checks: the domain and local part must each be a single path
 * component before they are filled into the format, and the cleaned result must lie strictly below
 * the cleaned root. Either failure gives the same error.
 */
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

const commerr::Error ErrBadMailboxName = commerr::New("bad mailbox name");

bool IsPathComponent(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) ==
             std::string_view::npos;
}

commerr::Result<std::string> MailboxPath(std::string_view mail_root,
                                         std::string_view format,
                                         std::string_view domain,
                                         std::string_view local) {
  if (!IsPathComponent(domain) || !IsPathComponent(local)) {
    return commerr::Fail(commerr::Trace(ErrBadMailboxName));
  }
  std::string filled;
  std::string_view values[] = {domain, local};
  size_t used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Values go straight to the output and are not scanned again, so a "%s" inside one stays as
    // text.
    if (used < 2 && format.substr(i, 2) == "%s") {
      filled += values[used++];
      ++i;
    } else {
      filled += format[i];
    }
  }
  std::string root = helpers::CleanPath(mail_root);
  std::string path = helpers::CleanPath(root + "/" + filled);
  // The closing slash keeps "/srv/mail2/x" from counting as below "/srv/mail".
  std::string prefix = root == "/" ? root : root + "/";
  if (!path.starts_with(prefix) || path.size() <= prefix.size()) {
    return commerr::Fail(commerr::Trace(ErrBadMailboxName));
  }
  return path;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
