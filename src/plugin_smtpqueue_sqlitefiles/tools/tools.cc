/*
 * Wraps the queue directory stored under a root in a QueueParams record that sets no other field;
 * a failed read yields no record at all.
 */
#include "plugin_smtpqueue_sqlitefiles/tools/tools.h"

#include "lib/commerr/commerr.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

commerr::Result<structs::QueueParams> GetSettings(const context::Context& ctx,
                                                  const std::string& root) {
  auto dir = structs::StoredQueueDir(ctx, root);
  if (!dir) return commerr::Fail(commerr::Trace(dir.error()));
  return structs::QueueParams{.SMTPQueueDir = *dir};
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
