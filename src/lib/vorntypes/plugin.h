// Plugin kinds and interfaces, and the registry interface. Every plugin is
// compiled in, registered at start and initialised for every generation.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/message.h"
#include "lib/vorntypes/records.h"

// The console's page result. Named here only; plugins that serve pages
// build it with the console toolkit, which this package does not use.
namespace vorn::tk {
struct Result;
}  // namespace vorn::tk

namespace vorn::vorntypes {

// What Web answers inside its std::any: one console page.
using WebPage = std::shared_ptr<tk::Result>;

// The number a plugin reports from GetPType.
enum PluginKind : int64_t {
  kUserDB = 1,
  kMailStorage = 2,
  kSmtpQueue = 3,
  kSettingsDb = 4,
  kMisc = 99,
};

// Posted form fields.
using FormParams = std::map<std::string, std::string>;
// The posted value of `key` in place, for a value that may be as long as the
// whole post; a field that was not posted reads as empty. The reference
// lasts while `params` holds the field.
const std::string& PostedRef(const FormParams& params, const std::string& key);
// A settings description: the console's form format. Each element is an
// item, a std::vector<std::any> whose first value is the type code
// (int64_t); the values after it, by code:
//   1 text, 2 password, 3 number, 4 checkbox, 5 lines, 97 drop-down:
//     name, label (std::string), then the value: std::string (1, 2),
//     int64_t (3), bool (4), std::vector<std::string> (5), or option rows
//     std::vector<std::vector<std::string>> of [shown text, value, flag],
//     "selected" preselecting (97);
//   6 number with minimum: name, label, value, minimum (int64_t);
//   7 file: name, label;
//   98 heading: title (std::string);
//   99 group: a nested description (std::vector<std::any>).
// Other integer codes show nothing; values past those used are ignored.
using SettingsDesc = std::vector<std::any>;

// The operations of every plugin. `instance` is a mail domain (storage), a
// source identifier (user database) or empty (queue, settings database).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual Error DelSettings(const Context& ctx,
                            const std::string& instance) = 0;
  // The generic extension call; an unknown action fails with
  // "action not found".
  virtual Result<std::any> Do(const Context& ctx, const std::string& action,
                              Params params) = 0;
  virtual Result<std::string> GetDesc(const Context& ctx) = 0;
  virtual Result<SettingsDesc> GetEmptySettings(const Context& ctx) = 0;
  virtual Result<std::string> GetName(const Context& ctx) = 0;
  virtual Result<int64_t> GetPType(const Context& ctx) = 0;
  virtual Result<SettingsDesc> GetSettings(const Context& ctx,
                                           const std::string& instance) = 0;
  virtual Result<std::string> GetVersion(const Context& ctx) = 0;
  virtual bool Init(const Context& ctx) = 0;
  virtual bool IsShared(const Context& ctx) = 0;
  virtual Error SetSettings(const Context& ctx, const std::string& instance,
                            const FormParams& options) = 0;
  // One console page: the value is a WebPage (std::shared_ptr<tk::Result>);
  // any other value is no page.
  virtual Result<std::any> Web(const Context& ctx, const std::string& instance,
                               const std::string& action,
                               FormParams params) = 0;
  virtual bool WebExists(const Context& ctx) = 0;
};

// Kind 99: exactly the Plugin operations.
class MiscPlugin : public Plugin {};

// Kind 2.
class MailstoragePlugin : public Plugin {
 public:
  virtual Result<int64_t> GetDefaultQuota(const Context& ctx,
                                          const std::string& domain) = 0;
  // Opens (creating when needed) the user's mailbox; answers its INBOX.
  virtual Result<std::shared_ptr<ImapFolder>> GetInbox(
      const Context& ctx, const std::string& domain,
      const std::string& local_part) = 0;
  // The same INBOX opened only to store into: its messages are looked at
  // first by whatever reads them, as with ImapFolder::GetFolderToStore.
  virtual Result<std::shared_ptr<ImapFolder>> GetInboxToStore(
      const Context& ctx, const std::string& domain,
      const std::string& local_part) {
    return GetInbox(ctx, domain, local_part);
  }
  virtual Result<uint64_t> GetMboxCount(const Context& ctx,
                                        const std::string& domain) = 0;
  // nullopt when the domain has no relay.
  virtual Result<std::optional<SmartHost>> GetSmartHost(
      const Context& ctx, const std::string& domain) = 0;
  virtual Result<int64_t> GetTrashAdditionalQuota(
      const Context& ctx, const std::string& domain) = 0;
};

// Kind 1. Each operation takes the provider's source identifier first.
class UserDBPlugin : public Plugin {
 public:
  virtual Result<bool> Auth(const Context& ctx, const std::string& source_id,
                            const std::string& user,
                            const std::string& password, bool master) = 0;
  virtual Result<std::vector<std::string>> ExpandAlias(
      const Context& ctx, const std::string& source_id,
      const std::string& address) = 0;
  virtual Result<std::vector<GALObjectInfo>> GetGALAllObjectsInfos(
      const Context& ctx, const std::string& source_id) = 0;
  virtual Result<std::optional<GALObjectInfo>> GetGALObjectInfo(
      const Context& ctx, const std::string& source_id,
      const std::string& address) = 0;
  virtual Result<std::string> NormalEmail(const Context& ctx,
                                          const std::string& source_id,
                                          const std::string& address) = 0;
  virtual Result<std::string> UserByEmail(const Context& ctx,
                                          const std::string& source_id,
                                          const std::string& address) = 0;
  // -1 when the user has no own quota.
  virtual Result<int64_t> UserQuotaMB(const Context& ctx,
                                      const std::string& source_id,
                                      const std::string& address) = 0;
  // SetSettings that also answers what the save did beyond storing the
  // settings (a file it made, say), for the page after the save to tell
  // the administrator; "" when nothing.
  virtual Result<std::string> SetSettingsNoted(const Context& ctx,
                                               const std::string& source_id,
                                               const FormParams& options) {
    if (Error err = SetSettings(ctx, source_id, options)) {
      return std::unexpected(std::move(err));
    }
    return std::string();
  }
};

// Kind 3.
class SmtpQueuePlugin : public Plugin {
 public:
  virtual Error Close(const Context& ctx) = 0;
  virtual Error DeleteQueueItem(const Context& ctx, const std::string& qid) = 0;
  // Records the seen pairs of `items` and deletes them, in one commit.
  virtual Error DropQueueItems(const Context& ctx,
                               const std::vector<DoneQueueItem>& items) = 0;
  virtual Result<std::shared_ptr<ImapMessage>> GetAsImapMessage(
      const Context& ctx, std::shared_ptr<MessageReaderWriter> source) = 0;
  virtual Result<std::shared_ptr<MessageReaderWriter>> GetNewMsgReaderWriter(
      const Context& ctx) = 0;
  virtual Result<std::shared_ptr<MessageReaderWriter>> GetQueueItemReaderWriter(
      const Context& ctx, const std::string& qid) = 0;
  virtual Result<std::vector<QueueItem>> GetQueueItems(const Context& ctx) = 0;
  virtual Result<std::shared_ptr<MessageReaderWriter>> GetTempReaderWriter(
      const Context& ctx) = 0;
  virtual Result<bool> IsSeen(const Context& ctx, const std::string& message_id,
                              const std::string& rcpt) = 0;
  virtual Error MarkAsSeen(const Context& ctx, const std::string& message_id,
                           const std::string& rcpt) = 0;
  virtual Error Open(const Context& ctx) = 0;
  virtual Error UpdateQueueRetry(const Context& ctx, const std::string& qid,
                                 int64_t retry_count, int64_t last_try) = 0;
};

// Kind 4: a typed key-value store in which a key holds an ordered list of
// values of one kind, plus numbered locks.
class SettingsDbPlugin : public Plugin {
 public:
  virtual Error Close(const Context& ctx) = 0;
  virtual Error Del(const Context& ctx, const std::string& key) = 0;
  virtual Error FloatListAppend(const Context& ctx, const std::string& key,
                                double value) = 0;
  virtual bool FloatListContains(const Context& ctx, const std::string& key,
                                 double value) = 0;
  virtual Error FloatListExclude(const Context& ctx, const std::string& key,
                                 double value) = 0;
  virtual Result<bool> GetBool(const Context& ctx, const std::string& key) = 0;
  virtual Result<double> GetFloat(const Context& ctx,
                                  const std::string& key) = 0;
  virtual Result<std::vector<double>> GetFloatList(const Context& ctx,
                                                   const std::string& key) = 0;
  virtual Result<int64_t> GetInt(const Context& ctx,
                                 const std::string& key) = 0;
  virtual Result<std::vector<int64_t>> GetIntList(const Context& ctx,
                                                  const std::string& key) = 0;
  virtual Result<std::string> GetString(const Context& ctx,
                                        const std::string& key) = 0;
  virtual Result<std::vector<std::string>> GetStringList(
      const Context& ctx, const std::string& key) = 0;
  // Whether the key is stored at all, even with no values; a key that is
  // not stored reads as the zero value of every kind.
  virtual Result<bool> Has(const Context& ctx, const std::string& key) = 0;
  virtual Error IntListAppend(const Context& ctx, const std::string& key,
                              int64_t value) = 0;
  virtual bool IntListContains(const Context& ctx, const std::string& key,
                               int64_t value) = 0;
  virtual Error IntListExclude(const Context& ctx, const std::string& key,
                               int64_t value) = 0;
  // Waits for and takes lock `n`; released by Unlock or when `ctx` ends.
  virtual void Lock(const Context& ctx, int64_t n) = 0;
  virtual Error Open(const Context& ctx,
                     const std::map<std::string, std::string>& params) = 0;
  virtual Error SetBool(const Context& ctx, const std::string& key,
                        bool value) = 0;
  virtual Error SetFloat(const Context& ctx, const std::string& key,
                         double value) = 0;
  virtual Error SetFloatList(const Context& ctx, const std::string& key,
                             const std::vector<double>& values) = 0;
  virtual Error SetInt(const Context& ctx, const std::string& key,
                       int64_t value) = 0;
  virtual Error SetIntList(const Context& ctx, const std::string& key,
                           const std::vector<int64_t>& values) = 0;
  virtual Error SetString(const Context& ctx, const std::string& key,
                          const std::string& value) = 0;
  virtual Error SetStringList(const Context& ctx, const std::string& key,
                              const std::vector<std::string>& values) = 0;
  virtual Error StrListAppend(const Context& ctx, const std::string& key,
                              const std::string& value) = 0;
  virtual bool StrListContains(const Context& ctx, const std::string& key,
                               const std::string& value) = 0;
  virtual Error StrListExclude(const Context& ctx, const std::string& key,
                               const std::string& value) = 0;
  // Takes lock `n` when it is free; false at once otherwise.
  virtual bool TryLock(const Context& ctx, int64_t n) = 0;
  virtual void Unlock(const Context& ctx, int64_t n) = 0;
};

// A name and a description, for the console's choice lists.
using NameDesc = std::pair<std::string, std::string>;

// The registry of plugins by kind and name.
class PluginEngine {
 public:
  virtual ~PluginEngine() = default;
  // Fails with "plugin not found" (traced) when there is none.
  virtual Result<std::shared_ptr<Plugin>> Get(const Context& ctx,
                                              const std::string& name,
                                              int64_t kind) = 0;
  virtual Result<std::vector<std::shared_ptr<Plugin>>> GetAll(
      const Context& ctx, int64_t kind) = 0;
  virtual Result<std::vector<NameDesc>> GetPluginNamesDesc(const Context& ctx,
                                                           int64_t kind) = 0;
  virtual void Init(const Context& ctx) = 0;
  virtual int64_t MailstoragePluginCount(const Context& ctx) = 0;
  virtual int64_t MiscPluginCount(const Context& ctx) = 0;
  virtual Error Set(const Context& ctx, const std::string& name, int64_t kind,
                    std::shared_ptr<Plugin> plugin) = 0;
  virtual int64_t SettingsDbPluginCount(const Context& ctx) = 0;
  virtual int64_t SmtpQueuePluginCount(const Context& ctx) = 0;
  virtual int64_t UserDBPluginCount(const Context& ctx) = 0;
};

}  // namespace vorn::vorntypes
