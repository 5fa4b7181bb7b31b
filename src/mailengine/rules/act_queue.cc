// New mail that the actions send: redirects, copies and replies.
#include <span>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/add_to_queue.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "mailengine/rules/actions.h"
#include "util/queue_message.h"

namespace vorn::rules {

// Writes the text to a temporary file of the queue, builds a queue message on it and returns that
// message's ID. on_queue_failure runs only when adding to the queue fails; earlier errors are just
// returned.
Result<std::string> queueNewMessage(
    const Context& ctx, const std::string& text, const std::string& sender,
    const helpers::StringSet& rcpts,
    const std::function<void()>& on_queue_failure) {
  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) {
    return commerr::Fail(commerr::Trace(commerr::New("no open smtp queue")));
  }
  auto rw = queue->GetTempReaderWriter(ctx);
  if (!rw) return commerr::Fail(commerr::Trace(rw.error()));
  // Used by the steps between opening the temporary file and building the message: each must
  // discard the file before its error goes back.
  auto fail = [&](Error err) {
    (*rw)->Destroy();
    return commerr::Fail(commerr::Trace(std::move(err)));
  };
  if (auto n = (*rw)->Write(std::span<const char>(text)); !n) {
    return fail(n.error());
  }
  // The text is synced before the message is built on it, so a write error surfaces here and
  // nothing is queued.
  if (Error err = (*rw)->Sync()) return fail(err);
  auto server_name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server_name) return fail(server_name.error());
  // This mail has no client connection, so the loopback address and the server's own name take the
  // place of one.
  auto msg = util::NewQueueMessage(ctx, *rw, "127.0.0.1", *server_name, false,
                                   sender, rcpts, {});
  if (!msg) return fail(msg.error());
  if (Error err = vornfuncs::AddToQueue(ctx, *msg)) {
    on_queue_failure();
    return commerr::Fail(commerr::Trace(err));
  }
  return msg->ID;
}

}  // namespace vorn::rules
