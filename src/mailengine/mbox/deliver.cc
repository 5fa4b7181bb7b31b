// Delivery of one queued message into the recipient's folders, or, for the
// calendar address of a domain with calendars, to the calendar back end.
#include <fmt/format.h>

#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "logutils/logutils.h"
#include "mailengine/mbox/mbox.h"
#include "util/senders.h"

namespace vorn::mbox {
namespace {

const Error ErrShortWrite = commerr::New("short write");

}  // namespace

Error MBox::Deliver(const Context& ctx, const vorntypes::DeliveryItem& item,
                    const vorntypes::DeliveryState& state) {
  auto calendar = util::IsCalendarSender(ctx, item.Rcpt);
  if (!calendar) return commerr::Trace(calendar.error());
  if (*calendar) {
    if (Error err = forwardIcsToCalendars(ctx, item)) {
      return commerr::Trace(err);
    }
    return {};
  }
  if (!state.Store) return {};
  Error err = deliverTo(ctx, state.DestDir, item, state.AddFlags);
  // A destination that another session removed or moved away since the
  // rules found it is missing, as the rules would have found it: the
  // message goes to INBOX.
  if (commerr::Is(err, vornerrors::ErrImapMailboxNameDoesNotExists) &&
      state.DestDir != "INBOX") {
    err = deliverTo(ctx, "INBOX", item, state.AddFlags);
  }
  if (err) return commerr::Trace(err);
  // The delivery is done once the destination holds the message: a copy
  // folder that fails is only reported, so that a retry of the delivery
  // does not store the message a second time where it already is. One
  // removed meanwhile takes no copy, as when the rules found it missing.
  for (const std::string& name : state.CopyToDir) {
    Error err = deliverTo(ctx, name, item, state.AddFlags);
    if (err && !commerr::Is(err, vornerrors::ErrImapMailboxNameDoesNotExists)) {
      logutils::QueueMessageWarn(
          item.MID, fmt::format("({}) copy to folder {} failed: {}", item.Rcpt,
                                name, commerr::Trace(err).Text()));
    }
  }
  return {};
}

void MBox::BeginDeliveries() { delivering_ = true; }

Error MBox::EndDeliveries(const Context& ctx) {
  Error first;
  for (auto& [name, folder] : batched_) {
    if (Error err = folder->EndBatch(); err && !first) {
      first = commerr::Trace(err);
    }
    closeFolder(ctx, folder);
  }
  batched_.clear();
  batchBytes_ = 0;
  delivering_ = false;
  return first;
}

// A folder whose removal or move waits (maybe for a client's COPY of
// thousands of messages into it) is as good as gone: the delivery does
// not wait for it, nor, with it, the queue pass and every other mailbox's
// mail.
Result<std::shared_ptr<ImapFolder>> MBox::openFolderToDeliver(
    const std::string& name) {
  auto folder = openFolderToStore(name);
  if (folder && *folder != Inbox) (*folder)->GiveWayToRemovals();
  return folder;
}

Result<std::shared_ptr<ImapFolder>> MBox::batchFolder(const Context& ctx,
                                                      const std::string& name) {
  if (auto it = batched_.find(name); it != batched_.end()) return it->second;
  auto folder = openFolderToDeliver(name);
  if (!folder) return commerr::Fail(commerr::Trace(folder.error()));
  if (Error err = (*folder)->BeginBatch()) {
    closeFolder(ctx, *folder);
    return commerr::Fail(commerr::Trace(err));
  }
  batched_.emplace(name, *folder);
  return *folder;
}

Error MBox::deliverTo(const Context& ctx, const std::string& name,
                      const vorntypes::DeliveryItem& item,
                      const std::vector<std::string>& flags) {
  if (delivering_) {
    auto folder = batchFolder(ctx, name);
    if (!folder) return commerr::Trace(folder.error());
    Error err = storeMessage(**folder, item, flags);
    if (!err) batchBytes_ += static_cast<int64_t>(item.Body.size());
    return err;
  }
  auto folder = openFolderToDeliver(name);
  if (!folder) return commerr::Trace(folder.error());
  Error err = storeMessage(**folder, item, flags);
  closeFolder(ctx, *folder);
  return err;
}

Error MBox::storeMessage(ImapFolder& folder,
                         const vorntypes::DeliveryItem& item,
                         const std::vector<std::string>& flags) {
  const std::string& body = item.Body;
  auto buffer = folder.GetReaderWriterForNewMessage();
  if (!buffer) return commerr::Trace(buffer.error());
  vorntypes::MessageReaderWriter& msg = **buffer;
  // A buffer that cannot be stored goes; a failure to remove it is what
  // the caller hears of.
  auto dropped = [&](Error err) -> Error {
    if (Error gone = msg.Destroy()) return commerr::Trace(gone);
    return commerr::Trace(err);
  };
  msg.SetFlags(flags);
  auto written = msg.Write(body);
  if (!written) return dropped(written.error());
  if (*written != body.size()) return dropped(ErrShortWrite);
  const auto now = std::chrono::system_clock::now();
  auto added = item.UniqueName.empty()
                   ? folder.AddMsg(*buffer, now)
                   : folder.AddMsgOnce(*buffer, now, item.UniqueName);
  if (!added) return dropped(added.error());
  if (Error err = msg.Close()) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::mbox
