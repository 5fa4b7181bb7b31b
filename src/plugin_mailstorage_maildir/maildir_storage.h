// The maildir storage plugin "maildirStorage": every mailbox is a tree of
// maildir folders below the mail domain's root directory. The plugin object
// holds no state; a domain's settings live in the settings database and are
// read afresh at every use.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/vorntypes/plugin.h"

namespace vorn::plugin_mailstorage_maildir {

using commerr::Error;
using commerr::Result;
using context::Context;

inline constexpr char Name[] = "maildirStorage";
inline constexpr char Desc[] = "Maildir mail storage";
inline constexpr char Version[] = "1.0.0";
inline constexpr int64_t PType = vorntypes::kMailStorage;
inline constexpr bool Shared = false;
inline constexpr bool WEBCtl = true;

extern const Error ErrActionNotFound;    // "action not found"
extern const Error ErrNoSuchMailDomain;  // "no such mail domain"

// The plugin's settings root, "plugins|2|maildirStorage".
const std::string& sdbPluginRoot();

// A console page of the plugin for a mail domain: posted values (with
// "sdb_plugin_root") in, a console page result out.
using PageFunc = std::function<std::any(const Context&, const std::string&,
                                        const vorntypes::FormParams&)>;
using PageTable = std::map<std::string, PageFunc>;

class maildirStorage final : public vorntypes::MailstoragePlugin {
 public:
  using FormParams = vorntypes::FormParams;
  using SettingsDesc = vorntypes::SettingsDesc;

  // `pages` is the console page table that Web serves.
  explicit maildirStorage(PageTable pages = {}) : pages_(std::move(pages)) {}

  Error DelSettings(const Context& ctx, const std::string& domain) override;
  Result<std::any> Do(const Context& ctx, const std::string& action,
                      vorntypes::Params params) override;
  Result<int64_t> GetDefaultQuota(const Context& ctx,
                                  const std::string& domain) override;
  Result<std::string> GetDesc(const Context& ctx) override;
  Result<SettingsDesc> GetEmptySettings(const Context& ctx) override;
  Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(
      const Context& ctx, const std::string& domain,
      const std::string& local_part) override;
  Result<std::shared_ptr<vorntypes::ImapFolder>> GetInboxToStore(
      const Context& ctx, const std::string& domain,
      const std::string& local_part) override;
  Result<uint64_t> GetMboxCount(const Context& ctx,
                                const std::string& domain) override;
  Result<std::string> GetName(const Context& ctx) override;
  Result<int64_t> GetPType(const Context& ctx) override;
  Result<SettingsDesc> GetSettings(const Context& ctx,
                                   const std::string& domain) override;
  Result<std::optional<vorntypes::SmartHost>> GetSmartHost(
      const Context& ctx, const std::string& domain) override;
  Result<int64_t> GetTrashAdditionalQuota(const Context& ctx,
                                          const std::string& domain) override;
  Result<std::string> GetVersion(const Context& ctx) override;
  bool Init(const Context& ctx) override;
  bool IsShared(const Context& ctx) override;
  // Every field is checked before any is written, so a refused form leaves
  // the stored settings as they were.
  Error SetSettings(const Context& ctx, const std::string& domain,
                    const FormParams& options) override;
  Result<std::any> Web(const Context& ctx, const std::string& domain,
                       const std::string& action, FormParams params) override;
  bool WebExists(const Context& ctx) override;

 private:
  // The INBOX, checked at its opening when `check` is set.
  Result<std::shared_ptr<vorntypes::ImapFolder>> openInbox(
      const Context& ctx, const std::string& domain,
      const std::string& local_part, bool check);

  const PageTable pages_;
};

}  // namespace vorn::plugin_mailstorage_maildir
