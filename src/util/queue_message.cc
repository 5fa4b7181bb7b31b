/*
 * Builds the record under which a message is queued, giving it a fresh ID from a random UUID and
 * the server name.
 */
#include "util/queue_message.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uuid.h"
#include "lib/vornsettings/settings.h"

namespace vorn::util {

commerr::Result<vorntypes::QueueMessage> NewQueueMessage(
    const context::Context& ctx,
    std::shared_ptr<vorntypes::MessageReaderWriter> rw, const std::string& ip,
    const std::string& helo, bool tls, const std::string& sender,
    const helpers::StringSet& rcpts, std::vector<std::string> listed_at) {
  // Both halves of the ID are fetched before the record is built, so a failure of either returns
  // an error and never a record without a full ID.
  auto uuid = helpers::NewUUIDHex();
  if (!uuid) return commerr::Fail(commerr::Trace(uuid.error()));
  auto server_name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server_name) return commerr::Fail(commerr::Trace(server_name.error()));
  // `rw` and `listed_at` were taken by value and are moved in; the rest is copied.
  return vorntypes::QueueMessage{
      .ReaderWriter = std::move(rw),
      .IP = ip,
      .Helo = helo,
      .SenderEmail = sender,
      .Recipients = rcpts.Get(),
      .TLS = tls,
      .ID = fmt::format("{}@{}", *uuid, *server_name),
      .ListedAt = std::move(listed_at),
  };
}

}  // namespace vorn::util
