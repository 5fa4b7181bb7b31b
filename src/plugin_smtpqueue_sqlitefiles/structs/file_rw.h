// The spool files of queue items: where they live and how a new one is made.
#pragma once

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/msgfile/msgfile.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {

// A new, empty spool file with a fresh random name in the "spool"
// directory of the queue directory stored under `root` (the directory is
// made when missing, mode 0700).
commerr::Result<std::shared_ptr<msgfile::fileReaderWriter>> NewMsgReaderWriter(
    const context::Context& ctx, const std::string& root);

// The queue directory stored under the settings root `root`, as stored
// ("" when none is): what its settings form shows, so that a directory
// that cannot be used can be mended there.
commerr::Result<std::string> StoredQueueDir(const context::Context& ctx,
                                            const std::string& root);

// The stored queue directory for use: refused, with the journal line that
// names its setting, when the server cannot keep the queue there
// (logutils::StoredDir).
commerr::Result<std::string> QueueDir(const context::Context& ctx,
                                      const std::string& root);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
