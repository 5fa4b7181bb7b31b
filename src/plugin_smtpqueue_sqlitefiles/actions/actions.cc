/*
 * Queues one recipient's copy of a message and reports the queue directory, through functions
 * looked up by name. Adding writes the complete spool file first and the database row second, so a
 * row is not recorded for a half-written file. If a step fails once the file exists, the file is
 * destroyed again.
 */
#include "plugin_smtpqueue_sqlitefiles/actions/actions.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uuid.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/tools/tools.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::actions {
namespace {

using commerr::Error;
using commerr::Fail;
using commerr::Result;
using commerr::Trace;
using context::Context;
using vorntypes::Params;
using vorntypes::QueueMessage;

constexpr char kInsertItem[] =
    "insert into queue(id, message_id, helo, ip, tls, sender_email, "
    "rcpt_email, file_name)values(?, ?, ?, ?, ?, ?, ?, ?)";

// Null both when the name is missing and when the stored type is not exactly T, so a `const char*`
// passed as "rcpt" counts as missing. The pointer leads into `params` and lasts only as long as
// that entry.
template <typename T>
const T* Param(const Params& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : std::any_cast<T>(&it->second);
}

Error WriteText(vorntypes::MessageReaderWriter& rw, std::string_view text) {
  auto n = rw.Write(std::span<const char>(text.data(), text.size()));
  if (!n) return Trace(n.error());
  return {};
}

// The message from its current position to its end, appended to `out`.
Error CopyMessage(vorntypes::MessageReaderWriter& from,
                  vorntypes::MessageReaderWriter& out) {
  // Copying in pieces of up to 65536 bytes keeps memory use independent of the message size.
  std::vector<char> chunk(1 << 16);
  for (;;) {
    auto n = from.Read(chunk);
    if (!n) {
      // The end of the message arrives as an error value, and this is the only successful way out
      // of the loop.
      if (n.error() == commerr::ErrEOF) return {};
      return Trace(n.error());
    }
    if (Error err = WriteText(out, std::string_view(chunk.data(), *n))) {
      return err;
    }
  }
}

// Writes the spool file in full, flushed and closed. Its name is made
// durable with the row (InsertRow).
Error WriteSpool(const QueueMessage& msg, const std::string& header,
                 vorntypes::MessageReaderWriter& spool) {
  // The header goes in unchanged ahead of everything else, so it must end with its own line break.
  if (Error err = WriteText(spool, header)) return err;
  // Entries a and b give "X-Blacklisted-At: a, b"; with no entries the line is left out.
  if (!msg.ListedAt.empty()) {
    std::string line =
        fmt::format("X-Blacklisted-At: {}\r\n", fmt::join(msg.ListedAt, ", "));
    if (Error err = WriteText(spool, line)) return err;
  }
  if (Error err = CopyMessage(*msg.ReaderWriter, spool)) return err;
  // The contents must reach the disk before the row that names the file is written.
  if (Error err = spool.Sync()) return Trace(err);
  if (Error err = spool.Close()) return Trace(err);
  return {};
}

// Records the row of the spool file at `path` once the spool directory is
// flushed, in a commit shared with the sessions adding at the same time.
Error InsertRow(const Context& ctx, tools::QueueDB& db, const std::string& qid,
                const QueueMessage& msg, const std::string& rcpt,
                const std::string& path, const std::string& file_name) {
  return db.GroupWrite(ctx, helpers::DirOf(path), [&](sqlite3* conn) {
    auto stmt = sqlitedb::Prepare(conn, kInsertItem);
    if (!stmt) return Trace(stmt.error());
    int64_t tls = msg.TLS ? 1 : 0;
    if (Error err = sqlitedb::Exec(*stmt, qid, msg.ID, msg.Helo, msg.IP, tls,
                                   msg.SenderEmail, rcpt, file_name)) {
      journal::Debug(ctx, Trace(err));
      // The database's own error goes to the debug journal only, and the caller gets the general
      // one.
      return ErrAddFailed;
    }
    return Error();
  });
}

Result<std::any> addMessageForRcpt(const Context& ctx, tools::QueueDB& db,
                                   const Params& params) {
  const auto* root = Param<std::string>(params, "sdb_plugin_root");
  const auto* rcpt = Param<std::string>(params, "rcpt");
  const auto* header = Param<std::string>(params, "header");
  const auto* const* msg = Param<const QueueMessage*>(params, "message");
  if (root == nullptr || rcpt == nullptr || header == nullptr ||
      msg == nullptr || *msg == nullptr || !(*msg)->ReaderWriter) {
    return Fail(Trace(ErrInvalidArgument));
  }
  const QueueMessage& message = **msg;
  // A message is queued once per recipient, and each copy leaves the reader at its end. Without
  // the rewind, the second recipient would get a file with no message in it.
  if (auto pos = message.ReaderWriter->Seek(0, vorntypes::kSeekStart); !pos) {
    return Fail(Trace(pos.error()));
  }
  auto spool = structs::NewMsgReaderWriter(ctx, *root);
  if (!spool) {
    journal::Debug(ctx, Trace(spool.error()));
    return Fail(ErrAddFailed);
  }
  Error err = WriteSpool(message, *header, **spool);
  if (!err) {
    // Each recipient's row gets a fresh identifier, while the message's own ID is stored beside it
    // in message_id.
    auto qid = helpers::NewUUIDHex();
    if (!qid) {
      err = Trace(qid.error());
    } else {
      err = InsertRow(ctx, db, *qid, message, *rcpt, (*spool)->Name(),
                      (*spool)->FileName());
    }
  }
  if (err) {
    // No row was recorded for the file, so it is removed. It may be open or already closed here,
    // depending on the step that failed. A failed removal is only logged, so that the first error
    // is the one returned.
    if (Error removed = (*spool)->Destroy())
      journal::Debug(ctx, Trace(removed));
    // Passed on without a trace, as the value callers can compare with.
    if (err == ErrAddFailed) return Fail(err);
    return Fail(Trace(err));
  }
  return std::any();
}

Result<std::any> getConfig(const Context& ctx, tools::QueueDB&,
                           const Params& params) {
  const auto* root = Param<std::string>(params, "sdb_plugin_root");
  if (root == nullptr) return Fail(Trace(ErrInvalidArgument));
  auto settings = tools::GetSettings(ctx, *root);
  if (!settings) return Fail(Trace(settings.error()));
  gojson::Json config = gojson::Json::object();
  config["SMTPQueueDir"] = settings->SMTPQueueDir;
  return config;
}

}  // namespace

const Error ErrInvalidArgument = commerr::New("invalid argument");
const Error ErrAddFailed = commerr::New("add failed");

const std::map<std::string, ActionFunc>& DoActions() {
  // Built on the first call and deliberately never deleted, so the returned reference stays valid
  // even while the program's static objects are being destroyed.
  static const auto* table = new std::map<std::string, ActionFunc>{
      {"add_message_for_rcpt", addMessageForRcpt},
      {"get_config", getConfig},
  };
  return *table;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::actions
