/*
 * Turns a settings root into a queue directory and a new spool file inside it. The calls nest:
 * NewMsgReaderWriter asks QueueDir for a usable directory, QueueDir asks StoredQueueDir for the
 * raw setting, and each layer traces an error before passing it up. Nothing is cached, so a
 * changed setting takes effect at the next call.
 */
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uuid.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/stored_dir.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {
using commerr::Error;
using commerr::Fail;
using commerr::Result;

std::string SMTPQueueDirKey(const std::string& root) {
  // A root of "a|b" gives the key "a|b|SMTPQueueDir".
  return fmt::format("{}|SMTPQueueDir", root);
}

Result<std::string> StoredQueueDir(const context::Context& ctx,
                                   const std::string& root) {
  const auto& db = vorntypes::CtxValues(ctx).Settings;
  if (!db) return Fail(commerr::Trace(commerr::New("no settings database")));
  auto dir = db->GetString(ctx, SMTPQueueDirKey(root));
  if (!dir) return Fail(commerr::Trace(dir.error()));
  return dir;
}

Result<std::string> QueueDir(const context::Context& ctx,
                             const std::string& root) {
  auto dir = StoredQueueDir(ctx, root);
  if (!dir) return Fail(commerr::Trace(dir.error()));
  // The key and label go along with the value so that a refusal can name the setting to mend.
  auto checked = logutils::StoredDir(SMTPQueueDirKey(root), kQueueDirLabel,
                                     *std::move(dir));
  if (!checked) return Fail(commerr::Trace(checked.error()));
  return checked;
}

Result<std::shared_ptr<msgfile::fileReaderWriter>> NewMsgReaderWriter(
    const context::Context& ctx, const std::string& root) {
  auto dir = QueueDir(ctx, root);
  if (!dir) return Fail(commerr::Trace(dir.error()));
  std::string spool = JoinPath(*dir, "spool");
  if (Error err = MkdirAll(spool, 0700)) return Fail(commerr::Trace(err));
  // The random name serves twice, as the last path element and as the name handed to the
  // reader-writer.
  auto name = helpers::NewUUIDHex();
  if (!name) return Fail(commerr::Trace(name.error()));
  auto rw = msgfile::NewFileReaderWriter(ctx, JoinPath(spool, *name), *name);
  if (!rw) return Fail(commerr::Trace(rw.error()));
  return rw;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
