/*
 * Puts the SMTP queue plugin interface over an SQLite index and a directory of message files,
 * passing the real work to the functions and buffers of the plugin's other units. Open installs
 * one shared database handle and Close takes it away; queue operations in between get it through
 * Compacted, which fails when there is none. The mutex covers that handle and the failure recorded
 * by the last Open, and is held just long enough to copy or swap them. The settings form, the
 * new-message and temporary buffers and the fault text work from the stored settings, so they also
 * answer while the queue is closed.
 */
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/msgfile/msgfile.h"
#include "lib/msgview/view.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/alert.h"
#include "plugin_smtpqueue_sqlitefiles/actions/actions.h"
#include "plugin_smtpqueue_sqlitefiles/store.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/structs/spill_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"
#include "plugin_smtpqueue_sqlitefiles/structs/tmp_files.h"
#include "plugin_smtpqueue_sqlitefiles/tools/tools.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using commerr::Fail;
using commerr::Trace;
using tools::QueueDB;

// The settings form's type code of a text field.
constexpr int64_t kTextField = 1;

// Compacted answers this whenever the handle is null: before the first Open, after Close and after
// an Open that failed.
const Error ErrNotOpen = commerr::New("queue is not open");

using structs::kQueueDirLabel;

// The queue directory's field, refused unless the server can keep the
// queue there: a relative one would be taken from the server's working
// directory, wherever that happens to be, and one it cannot make or write
// would leave the restarted server without SMTP.
constexpr const char* kQueueDirField = "SMTPQueueDir";

// One row, read by position: type code, field name, label, current value, kind of value. The
// strings are wrapped in std::string because std::any_cast matches the exact type; a bare literal
// would be stored as const char* and a cast to std::string would throw.
vorntypes::SettingsDesc Form(const std::string& dir) {
  return {std::vector<std::any>{kTextField, std::string(kQueueDirField),
                                std::string(kQueueDirLabel), dir,
                                std::string("absolute_dir")}};
}

}  // namespace

const Error ErrActionNotFound = commerr::New("action not found");

const std::string& sdbPluginRoot() {
  // Allocated on first use and never freed, so the returned reference stays valid even for code
  // that runs during static destruction.
  static const auto* root =
      new std::string(fmt::format("plugins|{}|{}", PType, Name));
  return *root;
}

// The copy keeps the QueueDB object alive after Open or Close replaces the member. It does not
// keep the database open: both call QueueDB::Close on the old handle whoever else still holds it.
std::shared_ptr<QueueDB> sqlitefilesQ::Handle() {
  std::lock_guard lock(mu_);
  return db_;
}

// A successful result is never null, which is why callers write **db after testing only the
// Result.
Result<std::shared_ptr<QueueDB>> sqlitefilesQ::Compacted(const Context& ctx) {
  auto db = Handle();
  if (!db) return Fail(Trace(ErrNotOpen));
  // A busy or nearly full disk must not stop queueing and delivery.
  if (Error err = infoVacuum(ctx, *db)) journal::Debug(ctx, Trace(err));
  return db;
}

Error sqlitefilesQ::Close(const Context&) {
  std::shared_ptr<QueueDB> db;
  {
    std::lock_guard lock(mu_);
    // Moving the handle out leaves the member null, so a second Close returns without error and
    // later operations get ErrNotOpen. The database itself is closed after the lock is released,
    // so callers of Handle do not wait for it.
    db = std::move(db_);
  }
  if (!db) return {};
  if (Error err = db->Close()) return Trace(err);
  return {};
}

// Removes nothing: GetSettings still returns the stored directory afterwards.
Error sqlitefilesQ::DelSettings(const Context&, const std::string&) {
  return {};
}

Error sqlitefilesQ::DeleteQueueItem(const Context& ctx,
                                    const std::string& qid) {
  auto db = Compacted(ctx);
  if (!db) return Trace(db.error());
  if (Error err = deleteQueueItem(ctx, **db, sdbPluginRoot(), qid)) {
    return Trace(err);
  }
  return {};
}

Error sqlitefilesQ::DropQueueItems(
    const Context& ctx, const std::vector<vorntypes::DoneQueueItem>& items) {
  auto db = Compacted(ctx);
  if (!db) return Trace(db.error());
  if (Error err = dropQueueItems(ctx, **db, sdbPluginRoot(), items)) {
    return Trace(err);
  }
  return {};
}

Result<std::any> sqlitefilesQ::Do(const Context& ctx, const std::string& action,
                                  vorntypes::Params params) {
  // These two names are answered before the table lookup, so a table entry called "fault" or
  // "check" would never be reached.
  if (action == "fault") return std::any(Fault(ctx));
  if (action == "check") {
    auto dir = params.find(kQueueDirField);
    // The pointer form of any_cast gives null for a value of another type instead of throwing. A
    // missing or non-text parameter is therefore checked as an empty path and refused as not
    // absolute.
    const auto* text = dir == params.end()
                           ? nullptr
                           : std::any_cast<std::string>(&dir->second);
    if (Error err = helpers::RefuseDataDir(kQueueDirLabel,
                                           text ? *text : std::string())) {
      return Fail(Trace(err));
    }
    return std::any(true);
  }
  const auto& table = actions::DoActions();
  auto it = table.find(action);
  // Looked up before the handle is fetched, so an unknown action is reported as such even when the
  // queue is closed.
  if (it == table.end()) return Fail(Trace(ErrActionNotFound));
  // The parameters were taken by value, so the caller's map is not changed; a value the caller
  // sent under this key is overwritten.
  params["sdb_plugin_root"] = sdbPluginRoot();
  auto db = Compacted(ctx);
  if (!db) return Fail(Trace(db.error()));
  auto answer = it->second(ctx, **db, params);
  if (!answer) return Fail(Trace(answer.error()));
  return answer;
}

Result<std::shared_ptr<vorntypes::ImapMessage>> sqlitefilesQ::GetAsImapMessage(
    const Context&, std::shared_ptr<MessageReaderWriter> source) {
  auto view = msgview::NewReaderView(std::move(source));
  if (!view) return Fail(Trace(view.error()));
  return view;
}

Result<std::string> sqlitefilesQ::GetDesc(const Context&) {
  return std::string(Desc);
}

Result<vorntypes::SettingsDesc> sqlitefilesQ::GetEmptySettings(
    const Context& ctx) {
  // A trailing slash makes no difference: "/var/vorn/" and "/var/vorn" both give
  // "/var/vorn/queue".
  return Form(structs::JoinPath(vorntypes::CtxValues(ctx).DataDir, "queue"));
}

Result<std::string> sqlitefilesQ::GetName(const Context&) {
  return std::string(Name);
}

Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
sqlitefilesQ::GetNewMsgReaderWriter(const Context& ctx) {
  auto rw = structs::NewMsgReaderWriter(ctx, sdbPluginRoot());
  if (!rw) return Fail(Trace(rw.error()));
  return std::shared_ptr<MessageReaderWriter>(std::move(*rw));
}

Result<int64_t> sqlitefilesQ::GetPType(const Context&) { return PType; }

Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
sqlitefilesQ::GetQueueItemReaderWriter(const Context& ctx,
                                       const std::string& qid) {
  auto db = Compacted(ctx);
  if (!db) return Fail(Trace(db.error()));
  std::string name = getQueueItemFilename(ctx, **db, qid);
  auto dir = structs::QueueDir(ctx, sdbPluginRoot());
  if (!dir) return Fail(Trace(dir.error()));
  // An unknown id names the spool directory itself, which cannot be opened
  // as a file.
  std::string path = structs::JoinPath(structs::JoinPath(*dir, "spool"), name);
  auto rw = msgfile::OpenFileReaderWriter(ctx, path, name);
  if (!rw) return Fail(Trace(rw.error()));
  return std::shared_ptr<MessageReaderWriter>(std::move(*rw));
}

Result<std::vector<vorntypes::QueueItem>> sqlitefilesQ::GetQueueItems(
    const Context& ctx) {
  auto db = Compacted(ctx);
  if (!db) return Fail(Trace(db.error()));
  // A queue pass reads the list once: the duplicate map is purged here,
  // once per pass, rather than at each of its checks.
  if (Error err = deleteExpiredMidRcptMaps(ctx, **db)) {
    journal::Debug(ctx, Trace(err));
  }
  return getQueueItems(ctx, **db);
}

Result<vorntypes::SettingsDesc> sqlitefilesQ::GetSettings(const Context& ctx,
                                                          const std::string&) {
  auto params = tools::GetSettings(ctx, sdbPluginRoot());
  if (!params) return Fail(Trace(params.error()));
  return Form(params->SMTPQueueDir);
}

Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
sqlitefilesQ::GetTempReaderWriter(const Context& ctx) {
  return structs::NewSpillReaderWriter(ctx, sdbPluginRoot());
}

Result<std::string> sqlitefilesQ::GetVersion(const Context&) {
  return std::string(Version);
}

bool sqlitefilesQ::Init(const Context&) { return true; }

Result<bool> sqlitefilesQ::IsSeen(const Context& ctx,
                                  const std::string& message_id,
                                  const std::string& rcpt) {
  auto db = Compacted(ctx);
  if (!db) return Fail(Trace(db.error()));
  auto seen = checkDup(ctx, message_id, uc::ToLower(rcpt), **db);
  if (!seen) return Fail(Trace(seen.error()));
  return seen;
}

bool sqlitefilesQ::IsShared(const Context&) { return Shared; }

Error sqlitefilesQ::MarkAsSeen(const Context& ctx,
                               const std::string& message_id,
                               const std::string& rcpt) {
  auto db = Compacted(ctx);
  if (!db) return Trace(db.error());
  if (Error err = insertMidRcptMap(ctx, message_id, uc::ToLower(rcpt), **db)) {
    return Trace(err);
  }
  return {};
}

Error sqlitefilesQ::Open(const Context& ctx) {
  // Taken before the database is opened, so that a spool file written while Open is still running
  // counts as newer than the start and is kept.
  const auto start = std::chrono::system_clock::now();
  auto db = getQueueDB(ctx, sdbPluginRoot());
  std::shared_ptr<QueueDB> old;
  {
    std::lock_guard lock(mu_);
    // A failed opening stores null rather than keeping the earlier handle, so operations fail with
    // ErrNotOpen. Handle and failure change under one lock, and a good opening clears the old
    // failure.
    old = std::exchange(db_, db ? *db : nullptr);
    open_failure_ = db ? Error() : db.error();
  }
  // A handle left open by an earlier generation is not leaked.
  if (old) {
    if (Error err = old->Close()) journal::Debug(ctx, Trace(err));
  }
  if (!db) return Trace(db.error());
  // Runs last because the open index is what tells a queued item's spool file from an orphan.
  RemoveLeftovers(ctx, **db, start);
  return {};
}

void sqlitefilesQ::RemoveLeftovers(
    const Context& ctx, QueueDB& db,
    std::chrono::system_clock::time_point start) {
  auto dir = structs::QueueDir(ctx, sdbPluginRoot());
  Error err = dir ? structs::RemoveLeftoverTemps(structs::JoinPath(*dir, "tmp"))
                  : dir.error();
  if (err) journal::Debug(ctx, Trace(err));
  // Runs even if the temporary files could not be cleared; the two cleanups do not depend on each
  // other.
  err = removeOrphanSpoolFiles(ctx, db, sdbPluginRoot(), start);
  if (err) journal::Debug(ctx, Trace(err));
}

std::string sqlitefilesQ::Fault(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // A recorded failure is answered without looking at the directory again, so mending the
    // directory does not clear it until the next Open succeeds. An error that carries no refusal
    // text gets the plain statement.
    if (open_failure_) {
      return commerr::RefusalText(open_failure_)
          .value_or("очередь не открылась при запуске сервера");
    }
  }
  // The directory may have become unusable since the queue opened.
  auto dir = structs::QueueDir(ctx, sdbPluginRoot());
  if (dir) return "";
  return commerr::RefusalText(dir.error()).value_or("");
}

Error sqlitefilesQ::SetSettings(const Context& ctx, const std::string&,
                                const FormParams& options) {
  // A form without the field is refused just like one with an empty value, and the stored
  // directory stays as it was.
  const std::string& dir = vorntypes::PostedRef(options, kQueueDirField);
  if (Error err = helpers::RefuseDataDir(kQueueDirLabel, dir)) {
    return Trace(err);
  }
  const auto& settings = vorntypes::CtxValues(ctx).Settings;
  if (!settings) return Trace(commerr::New("no settings database"));
  // Only the setting is written; the open handle is left alone until the next Open.
  return settings->SetString(ctx, structs::SMTPQueueDirKey(sdbPluginRoot()),
                             dir);
}

Error sqlitefilesQ::UpdateQueueRetry(const Context& ctx, const std::string& qid,
                                     int64_t retry_count, int64_t last_try) {
  auto db = Compacted(ctx);
  if (!db) return Trace(db.error());
  if (Error err = updateQueueRetry(ctx, **db, qid, retry_count, last_try)) {
    return Trace(err);
  }
  return {};
}

Result<std::any> sqlitefilesQ::Web(const Context& ctx, const std::string&,
                                   const std::string& action,
                                   FormParams params) {
  // The table is const and filled by the constructor, so it is read without the lock. The lookup
  // comes before the fault check: an unknown page is "action not found" even while the queue does
  // not work.
  auto page = pages_.find(action);
  if (page == pages_.end()) return Fail(Trace(ErrActionNotFound));
  if (std::string fault = Fault(ctx); !fault.empty()) {
    return std::any(std::make_shared<tk::Result>(tk::NotWorking(
        "Очередь SMTP не работает", fault,
        "Исправьте параметры очереди: «Очередь SMTP» → «Изменить "
        "параметры». Сервер перезапустится с исправленной очередью.")));
  }
  return page->second(ctx, params);
}

bool sqlitefilesQ::WebExists(const Context&) { return WEBCtl; }

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
