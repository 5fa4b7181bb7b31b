/*
 * Brings a folder name into the storage's form by trimming its ends, splitting it into levels and
 * rewriting the first.
 */
#include "plugins/mailstorage/folder_name.h"

#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "plugins/mailstorage/text.h"

namespace vorn::mailstorage {

std::string NormalizeSystemFolderName(const context::Context& ctx,
                                      const std::string& name) {
  auto sep = vornsettings::FromContext(ctx).IMAP.PathSep.Get(ctx);
  if (!sep) {
    journal::Debug(ctx, commerr::Trace(sep.error()));
    return "";
  }
  // Quotes and separators are trimmed as one set, in any mix: with separator "/", "/inbox/Work/"
  // in quotes becomes inbox/Work, and finally INBOX/Work.
  std::string trimmed(TrimChars(name, "\"" + *sep));
  // Without a separator there is no hierarchy to split.
  if (sep->empty()) return trimmed;
  std::vector<std::string> levels = SplitAll(trimmed, *sep);
  // Deeper levels keep their case, so Work/inbox stays as it is.
  if (uc::ToLower(levels[0]) == "inbox") levels[0] = "INBOX";
  std::string joined = levels[0];
  for (size_t i = 1; i < levels.size(); ++i) joined += *sep + levels[i];
  return joined;
}

}  // namespace vorn::mailstorage
