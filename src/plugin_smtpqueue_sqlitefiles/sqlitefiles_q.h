// The SMTP queue plugin "sqliteFilesSmtpQueue": an SQLite index of queued
// message-recipient pairs plus one spool file per pair in the queue
// directory. One object serves the process; each generation's Open gives
// it a new database handle and the generation's Close closes it.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/vorntypes/plugin.h"
#include "plugin_smtpqueue_sqlitefiles/tools/queue_db.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {

using commerr::Error;
using commerr::Result;
using context::Context;

inline constexpr char Name[] = "sqliteFilesSmtpQueue";
inline constexpr char Desc[] = "Sqlite metadata and message files";
inline constexpr char Version[] = "1.0.0";
inline constexpr int64_t PType = vorntypes::kSmtpQueue;
inline constexpr bool Shared = false;
inline constexpr bool WEBCtl = true;

extern const Error ErrActionNotFound;  // "action not found"

// The plugin's settings root, "plugins|3|sqliteFilesSmtpQueue".
const std::string& sdbPluginRoot();

// A console page of the queue: posted values in, a console page result out.
using PageFunc =
    std::function<std::any(const Context&, const vorntypes::FormParams&)>;
using PageTable = std::map<std::string, PageFunc>;

class sqlitefilesQ final : public vorntypes::SmtpQueuePlugin {
 public:
  using FormParams = vorntypes::FormParams;
  using MessageReaderWriter = vorntypes::MessageReaderWriter;
  using SettingsDesc = vorntypes::SettingsDesc;

  // `pages` is the console page table that Web serves.
  explicit sqlitefilesQ(PageTable pages = {}) : pages_(std::move(pages)) {}

  Error Close(const Context& ctx) override;
  Error DelSettings(const Context& ctx, const std::string& instance) override;
  Error DeleteQueueItem(const Context& ctx, const std::string& qid) override;
  Error DropQueueItems(
      const Context& ctx,
      const std::vector<vorntypes::DoneQueueItem>& items) override;
  // The actions of actions::DoActions over the open queue, and two that
  // need none: "check" refuses the settings given as its text parameters
  // as SetSettings would, storing nothing, and answers true; "fault" answers
  // Fault().
  Result<std::any> Do(const Context& ctx, const std::string& action,
                      vorntypes::Params params) override;
  Result<std::shared_ptr<vorntypes::ImapMessage>> GetAsImapMessage(
      const Context& ctx, std::shared_ptr<MessageReaderWriter> source) override;
  Result<std::string> GetDesc(const Context& ctx) override;
  Result<SettingsDesc> GetEmptySettings(const Context& ctx) override;
  Result<std::string> GetName(const Context& ctx) override;
  Result<std::shared_ptr<MessageReaderWriter>> GetNewMsgReaderWriter(
      const Context& ctx) override;
  Result<int64_t> GetPType(const Context& ctx) override;
  Result<std::shared_ptr<MessageReaderWriter>> GetQueueItemReaderWriter(
      const Context& ctx, const std::string& qid) override;
  // Every item, after the seen pairs older than seven days are dropped (a
  // failure to drop them is a debug line).
  Result<std::vector<vorntypes::QueueItem>> GetQueueItems(
      const Context& ctx) override;
  Result<SettingsDesc> GetSettings(const Context& ctx,
                                   const std::string& instance) override;
  Result<std::shared_ptr<MessageReaderWriter>> GetTempReaderWriter(
      const Context& ctx) override;
  Result<std::string> GetVersion(const Context& ctx) override;
  bool Init(const Context& ctx) override;
  Result<bool> IsSeen(const Context& ctx, const std::string& message_id,
                      const std::string& rcpt) override;
  bool IsShared(const Context& ctx) override;
  Error MarkAsSeen(const Context& ctx, const std::string& message_id,
                   const std::string& rcpt) override;
  Error Open(const Context& ctx) override;
  Error SetSettings(const Context& ctx, const std::string& instance,
                    const FormParams& options) override;
  Error UpdateQueueRetry(const Context& ctx, const std::string& qid,
                         int64_t retry_count, int64_t last_try) override;
  // The page `action` of the page table; while the queue does not work
  // (Fault), every page is the one saying so and why.
  Result<std::any> Web(const Context& ctx, const std::string& instance,
                       const std::string& action, FormParams params) override;
  bool WebExists(const Context& ctx) override;

  // The open handle (null before Open and after Close), for tests.
  std::shared_ptr<tools::QueueDB> Handle();

  // Why the queue does not work, in the console's words: why the last Open
  // failed (the refusal of the queue directory's field, or a plain
  // statement), or else the refusal of the stored queue directory as it is
  // now, which every console operation opens the index in afresh; "" while
  // it works, or when the directory cannot be read to tell.
  std::string Fault(const Context& ctx);

 private:
  // The open handle with a due compaction run on it first; a compaction
  // that fails is written as a debug line and the caller goes on.
  Result<std::shared_ptr<tools::QueueDB>> Compacted(const Context& ctx);
  // Removes the temporary files and the spool files without a row that a
  // process which ended left behind (spool files changed since `start`, when
  // Open began, are not a process's leftovers); failures are debug lines
  // only, as they stop neither queueing nor delivery.
  void RemoveLeftovers(const Context& ctx, tools::QueueDB& db,
                       std::chrono::system_clock::time_point start);

  const PageTable pages_;
  std::mutex mu_;
  std::shared_ptr<tools::QueueDB> db_;
  // The failure of the last Open, kept until the next one.
  Error open_failure_;
};

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
