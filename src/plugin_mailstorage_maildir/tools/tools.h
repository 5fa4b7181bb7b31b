// Reading a mail domain's settings of the maildir storage. The served
// domains are listed under "<root>|mailDomains"; every other setting is
// "<root>|<domain>|<name>".
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"
#include "plugin_mailstorage_maildir/structs/structs.h"

namespace vorn::plugin_mailstorage_maildir::tools {

// "unknown domain": the domain is not listed.
extern const commerr::Error ErrUnknownDomain;

// The label of the root directory's field on the settings form.
inline constexpr char kRootLabel[] = "Корневой каталог почтовых ящиков";

// The notice threshold, in percent, that a stored 0 stands for.
inline constexpr int64_t kDefaultQuotaNotifyThreshold = 90;

std::string MailDomainsKey(const std::string& root);
// Whether the storage at `root` serves `domain`.
bool Listed(const context::Context& ctx, const std::string& root,
            const std::string& domain);
std::string DomainKey(const std::string& root, const std::string& domain,
                      const std::string& name);

// The domain's "MailDirRoot", listed domain or not, for use: refused, with
// the journal line that names its setting, when the server cannot keep
// mailboxes there (logutils::StoredDir).
commerr::Result<std::string> GetMailDirRoot(const context::Context& ctx,
                                            const std::string& root,
                                            const std::string& domain);

// Every setting of a listed domain (MaildirInboxPath left empty).
commerr::Result<structs::MaildirParams> GetSettings(const context::Context& ctx,
                                                    const std::string& root,
                                                    const std::string& domain);

// The folder names of the roles "Archive", "Drafts", "Junk", "Sent" and
// "Trash", listed domain or not.
commerr::Result<std::map<std::string, std::string>> GetDefDirs(
    const context::Context& ctx, const std::string& root,
    const std::string& domain);

// The domain's relay; none when its host is empty.
commerr::Result<std::optional<vorntypes::SmartHost>> BuildSmartHost(
    const context::Context& ctx, const std::string& root,
    const std::string& domain);

}  // namespace vorn::plugin_mailstorage_maildir::tools
