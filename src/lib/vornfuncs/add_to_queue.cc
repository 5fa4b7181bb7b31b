#include "lib/vornfuncs/add_to_queue.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/message_date.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::vornfuncs {
namespace {

using commerr::Error;
using context::Context;
using vorntypes::QueueMessage;
using vorntypes::SmtpQueuePlugin;

// `text` without ASCII control characters (CR and LF among them).
std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

std::string ReceivedHeader(const QueueMessage& msg,
                           const std::string& server_name,
                           const std::string& rcpt, const std::string& date,
                           std::string_view end) {
  return fmt::format(
      "Received: from [{}] (helo={})\r\n\tby {} (Vorn mail server) with "
      "{}\r\n\t(envelope-from <{}>)\r\n\tid {}\r\n\tfor {}; {}{}",
      msg.IP, WithoutControls(msg.Helo), server_name,
      msg.TLS ? "ESMTPS" : "ESMTP", WithoutControls(msg.SenderEmail), msg.ID,
      WithoutControls(rcpt), date, end);
}

// The line break that ends the trace field, and an empty line after it
// when the message begins with a blank: its first line would otherwise
// continue the field, though the message's own reader ends its header
// before that line.
commerr::Result<std::string_view> TraceEnd(vorntypes::MessageReaderWriter& rw) {
  if (auto pos = rw.Seek(0, vorntypes::kSeekStart); !pos) {
    return commerr::Fail(pos.error());
  }
  char first = 0;
  auto n = rw.Read({&first, 1});
  if (!n && !commerr::Is(n.error(), commerr::ErrEOF)) {
    return commerr::Fail(n.error());
  }
  const bool blank = n && *n == 1 && (first == ' ' || first == '\t');
  return blank ? "\r\n\r\n" : "\r\n";
}

// Removes the items of `msg` queued for `queued` by this call. Failures
// leave the items in place and are written as debug lines.
void Unqueue(const Context& ctx, SmtpQueuePlugin& queue,
             const QueueMessage& msg, const std::vector<std::string>& queued) {
  auto items = queue.GetQueueItems(ctx);
  if (!items) {
    journal::Debug(ctx, commerr::Trace(items.error()));
    return;
  }
  for (const vorntypes::QueueItem& item : *items) {
    if (item.MessageId != msg.ID || std::find(queued.begin(), queued.end(),
                                              item.RcptEmail) == queued.end()) {
      continue;
    }
    if (Error err = queue.DeleteQueueItem(ctx, item.QId)) {
      journal::Debug(ctx, commerr::Trace(err));
    }
  }
}

Error QueueEach(const Context& ctx, const QueueMessage& msg,
                const std::string& date) {
  if (msg.Recipients.empty()) return {};
  std::shared_ptr<SmtpQueuePlugin> queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) return commerr::Trace(vornerrors::ErrSmtpQueueNoQueue);
  const auto& server_name = vornsettings::FromContext(ctx).Srv.ServerName;
  // Without a message the queue refuses the item itself.
  auto end = msg.ReaderWriter ? TraceEnd(*msg.ReaderWriter)
                              : commerr::Result<std::string_view>("\r\n");
  if (!end) return commerr::Trace(end.error());
  std::vector<std::string> queued;
  for (const std::string& rcpt : msg.Recipients) {
    Error err;
    if (auto name = server_name.Get(ctx); !name) {
      err = name.error();
    } else if (auto added = queue->Do(
                   ctx, "add_message_for_rcpt",
                   {{"rcpt", rcpt},
                    {"header", ReceivedHeader(msg, *name, rcpt, date, *end)},
                    {"message", &msg}});
               !added) {
      err = added.error();
    }
    if (err) {
      Unqueue(ctx, *queue, msg, queued);
      return commerr::Trace(err);
    }
    queued.push_back(rcpt);
  }
  return {};
}

}  // namespace

Error AddToQueue(const Context& ctx, const QueueMessage& msg) {
  std::string date = helpers::MessageDate(std::chrono::system_clock::now());
  Error err = QueueEach(ctx, msg, date);
  // Only a message queued for every recipient starts a pass: one that a
  // later recipient's failure takes out again must not be delivered first.
  if (!err) vorntypes::CtxValues(ctx).QueueWake->Raise();
  if (msg.ReaderWriter) {
    if (Error destroyed = msg.ReaderWriter->Destroy()) {
      journal::Debug(ctx, commerr::Trace(destroyed));
    }
  }
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornfuncs
