// The plugin's settings form of a mail domain, and the parsed form that
// SetSettings stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/vorntypes/plugin.h"
#include "plugin_mailstorage_maildir/structs/structs.h"

namespace vorn::plugin_mailstorage_maildir {

// The default folders: the role each is stored under, its form field and
// label.
struct defaultFolder {
  const char* role;
  const char* key;
  const char* label;
};
inline constexpr defaultFolder kFolders[] = {
    {"Archive", "dfArchive", "Архивная папка"},
    {"Drafts", "dfDrafts", "Папка черновиков"},
    {"Junk", "dfJunk", "Папка спама"},
    {"Sent", "dfSent", "Папка отправленных"},
    {"Trash", "dfTrash", "Папка корзины"},
};

// The settings form showing `params`; the relay's password is never shown.
vorntypes::SettingsDesc settingsForm(const structs::MaildirParams& params);

// The form of a new binding, filled with the defaults.
vorntypes::SettingsDesc emptySettingsForm();

// The relay text the form shows: "" without a relay, else host ":" port,
// preceded by the user name and "@" when a user name and a password are
// both stored.
std::string smartHostText(const std::optional<vorntypes::SmartHost>& relay);

// What a "smart_host" text asks for.
struct smartHostChange {
  bool clear = false;  // delete the four relay keys
  std::string host;
  int64_t port = 0;
  // Set only for a text "user:pass@host:port"; otherwise the stored user
  // name and password stay.
  std::optional<std::pair<std::string, std::string>> login;
};

// Parses a "smart_host" text; a host that is no DNS name or IPv4 address,
// or a port missing, not numeric or outside 1-65535, is a refusal of the
// field (commerr::RefusalText).
commerr::Result<smartHostChange> parseSmartHost(const std::string& text);

// A decimal integer, the whole text; anything else fails.
commerr::Result<int64_t> parseDecimal(const std::string& text);

// The settings form's values that SetSettings stores, checked: the mailbox
// root must be an absolute directory, the relay a host and port, the quotas
// whole numbers, each default folder's name one folder of the mailbox. A
// value that is not taken is a refusal naming its field.
struct checkedForm {
  std::string root;
  smartHostChange relay;
  int64_t quotas[3] = {};  // DefaultUserQuota, TrashAdditionalQuota,
                           // QuotaNotifyThreshold
};
commerr::Result<checkedForm> checkForm(const vorntypes::FormParams& options);

}  // namespace vorn::plugin_mailstorage_maildir
