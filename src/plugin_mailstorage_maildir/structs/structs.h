// A mail domain's settings of the maildir storage as one record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/vorntypes/records.h"

namespace vorn::plugin_mailstorage_maildir::structs {

struct MaildirParams {
  // Display names of the folders with the roles "Archive", "Drafts", "Junk",
  // "Sent" and "Trash".
  std::map<std::string, std::string> IMAPDefaultFolders;
  std::string MailDirRoot;
  std::string MaildirInboxPath;
  std::optional<vorntypes::SmartHost> SmartHost;  // none without a relay
  int64_t DefaultUserQuota = 0;                   // megabytes
  int64_t TrashAdditionalQuota = 0;               // megabytes
  int64_t QuotaNotifyThreshold = 0;               // percent
};

}  // namespace vorn::plugin_mailstorage_maildir::structs
