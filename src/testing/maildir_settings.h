// The settings form of a maildir-kept domain as the fixtures bind one: mail
// under `root`, no quota, the usual names of the system folders.
#pragma once

#include <string>

#include "lib/vorntypes/plugin.h"

namespace vorn::testing {

inline vorntypes::FormParams MaildirSettings(const std::string& root) {
  return {{"MailDirRoot", root},
          {"smart_host", ""},
          {"DefaultUserQuota", "0"},
          {"TrashAdditionalQuota", "1"},
          {"QuotaNotifyThreshold", "90"},
          {"dfArchive", "Archive"},
          {"dfDrafts", "Drafts"},
          {"dfJunk", "Junk"},
          {"dfSent", "Sent"},
          {"dfTrash", "Trash"}};
}

}  // namespace vorn::testing
