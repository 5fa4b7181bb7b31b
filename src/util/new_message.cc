/*
 * Turns a text into a queue message of this server and, if asked, queues it. NewLocalMessage takes
 * a temporary buffer from the context's queue, writes and syncs the text, and only then builds the
 * record around it; QueueNewMessage hands that record on.
 */
#include "util/new_message.h"

#include <span>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/add_to_queue.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "util/queue_message.h"

namespace vorn::util {

commerr::Result<vorntypes::QueueMessage> NewLocalMessage(
    const context::Context& ctx, const std::string& text,
    const std::string& sender, const helpers::StringSet& rcpts) {
  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) {
    return commerr::Fail(commerr::Trace(commerr::New("no open smtp queue")));
  }
  auto rw = queue->GetTempReaderWriter(ctx);
  if (!rw) return commerr::Fail(commerr::Trace(rw.error()));
  // From here on the buffer exists, so every later failure must leave through this function, or
  // the buffer would be left behind.
  auto fail = [&](commerr::Error err) {
    (*rw)->Destroy();
    return commerr::Fail(commerr::Trace(std::move(err)));
  };
  auto written = (*rw)->Write(std::span<const char>(text));
  if (!written) return fail(written.error());
  // A write may succeed with fewer bytes than given, so the count is compared as well.
  if (*written != text.size()) return fail(commerr::New("short write"));
  if (commerr::Error err = (*rw)->Sync()) return fail(err);
  auto server_name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server_name) return fail(server_name.error());
  // The pointer is copied, not moved, because `fail` still needs it if the record cannot be made.
  auto msg = NewQueueMessage(ctx, *rw, "127.0.0.1", *server_name, false, sender,
                             rcpts, {});
  if (!msg) return fail(msg.error());
  return msg;
}

commerr::Result<std::string> QueueNewMessage(
    const context::Context& ctx, const std::string& text,
    const std::string& sender, const helpers::StringSet& rcpts,
    const std::function<void()>& on_queue_failure) {
  auto msg = NewLocalMessage(ctx, text, sender, rcpts);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  // A failure before this point returns without running the callback.
  if (commerr::Error err = vornfuncs::AddToQueue(ctx, *msg)) {
    if (on_queue_failure) on_queue_failure();
    return commerr::Fail(commerr::Trace(err));
  }
  return msg->ID;
}

}  // namespace vorn::util
