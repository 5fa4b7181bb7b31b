/*
 * Takes one queue item from its stored text to an outcome. The text is read and prepared first,
 * since the seen check needs the message's ID; then the recipient decides the road. A local one is
 * stored through the shared open mailbox, unless a migration has yet to move it, in which case it
 * joins the remote recipients. Both roads share one delivery item, whose body is filled in only
 * once the road is known.
 */
#include "plugin_smtpqueue_sqlitefiles/delivery/process_msg.h"

#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/helpers/message_date.h"
#include "lib/helpers/message_id.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "logutils/logutils.h"
#include "mailengine/queue/delivery_message.h"
#include "migration/migration.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/deliver_msg.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/userdb/users.h"
#include "util/senders.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using commerr::Error;

// A processing that failed before its road was taken, whose journal line
// names the cause.
Processed Traced(const vorntypes::QueueItem& qItem, const Error& err,
                 std::string seen_id = {}) {
  logutils::QueueDeliveryFail(qItem.MessageId, qItem.RcptEmail, "FAIL", err);
  return {commerr::Trace(err), std::move(seen_id)};
}

// The whole stored message; the reader-writer is closed on every way out.
commerr::Result<std::string> ReadMessage(const context::Context& ctx,
                                         vorntypes::SmtpQueuePlugin& queue,
                                         const std::string& qid) {
  auto rw = queue.GetQueueItemReaderWriter(ctx, qid);
  if (!rw) return commerr::Fail(rw.error());
  if (!*rw) return commerr::Fail(commerr::New("no message in the queue"));
  auto text = (*rw)->ReadAll();
  Error closed = (*rw)->Close();
  // A read error wins over a close error, but a failed close alone also fails the read, even when
  // the text arrived.
  if (Error err = !text ? text.error() : closed) return commerr::Fail(err);
  return std::move(*text);
}

Processed LocalRoad(const context::Context& ctx, vorntypes::DeliveryItem& item,
                    const queue::DeliveryMessage& msg, OpenMailbox& boxes) {
  item.Body = queue::localMessage(
      msg, item.Sender, item.Rcpt,
      helpers::MessageDate(std::chrono::system_clock::now()));
  auto calendar = util::IsCalendarSender(ctx, item.Rcpt);
  if (!calendar) {
    return {LocalDeliveryFailed(ctx, item, commerr::Trace(calendar.error())),
            msg.seenId};
  }
  // A calendar address keeps itself as the mailbox name and skips the lookup, as it need not exist
  // in the user databases.
  std::string user = item.Rcpt;
  if (!*calendar) {
    auto found = userdb::UserByEmail(ctx, item.Rcpt);
    if (!found) {
      return {LocalDeliveryFailed(ctx, item, commerr::Trace(found.error())),
              msg.seenId};
    }
    user = std::move(*found);
  }
  return {DeliverMsg(ctx, item, user, boxes), msg.seenId};
}

}  // namespace

Processed processMsg(const context::Context& ctx,
                     vorntypes::SmtpQueuePlugin& queue,
                     const vorntypes::QueueItem& qItem,
                     const RemoteSend& send_remote, OpenMailbox& boxes,
                     const SeenCheck& unrecorded) {
  auto text = ReadMessage(ctx, queue, qItem.QId);
  if (!text) {
    journal::Debug(ctx, commerr::Trace(text.error()));
    logutils::QueueDeliveryFail(qItem.MessageId, qItem.RcptEmail, "FAIL",
                                text.error());
    return {vornerrors::ErrQueueDeliveryFailed, {}};
  }
  vorntypes::DeliveryItem item{
      .MID = qItem.MessageId,
      .Helo = qItem.Helo,
      .IP = qItem.Ip,
      .TLS = qItem.Tls,
      .Sender = qItem.SenderEmail,
      .Rcpt = qItem.RcptEmail,
      .UniqueName = helpers::MessageIDfromKey(qItem.RecvTimestamp, qItem.QId)};

  const queue::DeliveryMessage msg =
      queue::prepareDeliveryMessage(*text, qItem.MessageId);
  text->clear();
  if (msg.ownMessageId) {
    auto seen = queue.IsSeen(ctx, msg.seenId, qItem.RcptEmail);
    if (!seen) return Traced(qItem, seen.error());
    if (*seen) return {vornerrors::ErrQueueDuplicate, msg.seenId};
    if (unrecorded) {
      // The callback's error becomes the outcome unchanged, and no journal line is written here.
      if (Error err = unrecorded(msg.seenId)) return {err, msg.seenId};
    }
  }

  auto local = mailstorage::MboxIsLocal(ctx, uc::ToLower(qItem.RcptEmail));
  if (!local) return Traced(qItem, local.error(), msg.seenId);
  if (*local) {
    const std::string rcpt_domain =
        qItem.RcptEmail.substr(qItem.RcptEmail.find('@') + 1);
    const bool moving = migration::Enabled(ctx) &&
                        migration::EnabledForDom(ctx, rcpt_domain) &&
                        !migration::IsLocalEmail(ctx, qItem.RcptEmail);
    if (!moving) return LocalRoad(ctx, item, msg, boxes);
    auto virtual_sender = migration::ToVirtual(ctx, qItem.RcptEmail);
    if (!virtual_sender) {
      return Traced(qItem, virtual_sender.error(), msg.seenId);
    }
    item.Sender = std::move(*virtual_sender);
  }
  item.Body = queue::remoteMessage(msg);
  return {send_remote(ctx, item), msg.seenId};
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
