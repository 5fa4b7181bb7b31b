// One pass over the whole SMTP queue: due items are delivered by a bounded
// set of workers, and each outcome is applied to the queue.
#pragma once

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/process_msg.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

// No error when the pass finished or had nothing to do (another pass
// running, lock 1 of the settings database taken, empty queue); the traced
// error when the item list or the pass's settings cannot be read. Items go
// to at most "QueueConcurrentJobs" workers in list order; no item is
// started after the context's deadline, and the pass always waits for the
// workers it started.
commerr::Error ProcessQueue(const context::Context& ctx,
                            const RemoteSend& send_remote);
// The pass as the server runs it: the remote road sends with the system's
// resolver.
commerr::Error ProcessQueue(const context::Context& ctx);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
