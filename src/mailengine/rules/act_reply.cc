// The automatic reply to the sender, within the limits of RFC 3834.
#include <fmt/format.h>

#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/helpers/simple_message.h"
#include "lib/helpers/uc/uc.h"
#include "lib/mimemessage/header_block.h"
#include "mailengine/rules/actions.h"
#include "util/new_message.h"
#include "util/senders.h"

namespace vorn::rules {

namespace {

// The values of every field `name`, trimmed and lower-cased.
std::vector<std::string> fieldValues(ImapMessage& msg,
                                     const std::string& name) {
  std::vector<std::string> values;
  auto header = msg.GetHeader();
  // A header that cannot be read counts as having no such field.
  if (!header) return values;
  for (auto fields = header->FieldsByKey(name); fields && fields->Next();) {
    values.push_back(uc::ToLower(uc::TrimSpace(fields->Value())));
  }
  return values;
}

bool isDaemonOfAnyDomain(const std::string& sender) {
  size_t at = sender.rfind('@');
  if (at == std::string::npos) return false;
  std::string_view lp = uc::TrimSpace(std::string_view(sender).substr(0, at));
  if (lp.starts_with('<')) lp.remove_prefix(1);
  return uc::ToLower(lp) == util::kDeliveryDaemonLP;
}

// "Re: " before the subject unless it begins with "Re:" already.
std::string replySubject(ImapMessage& msg) {
  auto header = msg.GetHeader();
  std::string_view subject;
  std::string raw = header ? header->Get("Subject") : "";
  // `subject` is a view into `raw`, which must therefore outlive it.
  subject = raw;
  while (subject.starts_with('"')) subject.remove_prefix(1);
  while (subject.ends_with('"')) subject.remove_suffix(1);
  // The test is case-sensitive: "Re: hello" stays as it is, while "RE: hello" becomes "Re: RE:
  // hello". Outer quotes are gone by now, so a quoted subject is judged by its text.
  if (subject.starts_with("Re:")) return std::string(subject);
  return fmt::format("Re: {}", subject);
}

}  // namespace

bool noAutoReply(const Context& ctx, const DeliveryItem& item,
                 ImapMessage& msg) {
  // The sender checks come first because they need no header.
  if (uc::TrimSpace(item.Sender).empty() || isDaemonOfAnyDomain(item.Sender) ||
      util::IsDeliveryDaemon(ctx, item.Sender) ||
      util::IsNotExistSender(item.Sender)) {
    return true;
  }
  for (const std::string& value : fieldValues(msg, "Auto-Submitted")) {
    // The keyword may carry parameters after ";".
    if (uc::TrimSpace(std::string_view(value).substr(0, value.find(';'))) !=
        "no") {
      return true;
    }
  }
  // The whole value must match, so "first-class" does not block a reply.
  for (const std::string& value : fieldValues(msg, "Precedence")) {
    if (value == "bulk" || value == "list" || value == "junk") return true;
  }
  return false;
}

Error rulesActProcessReplyMsg(const Context& ctx, mbox::MBox* box,
                              const DeliveryItem& item, ImapMessage& msg,
                              DeliveryState&, const Values& values) {
  if (values.empty()) return commerr::Trace(errRulesNoArgs);
  // A suppressed reply is a success without a journal line; the message is still delivered as the
  // other rules decide.
  if (noAutoReply(ctx, item, msg)) return {};
  const std::string reply =
      helpers::NewSimpleMessage(item.Rcpt, item.Sender, replySubject(msg),
                                values[0], std::chrono::system_clock::now());
  const auto block = mimemessage::CutHeaderBlock(reply);
  // The field has to go into the header block, so the reply is split there and its body appended
  // unchanged. It is also what stops loops: noAutoReply finds "auto-replied" in an incoming reply
  // and stays silent.
  const std::string text = mimemessage::AppendKeyToHeader(
                               block.bytes, "Auto-Submitted", "auto-replied") +
                           reply.substr(block.end);
  // The reply goes only to the sender, in the name of item.Rcpt, and the delivery state is not
  // touched.
  helpers::StringSet rcpts;
  rcpts.Add(item.Sender);
  auto id = util::QueueNewMessage(ctx, text, item.Rcpt, rcpts, [&] {
    rulesWarn(box, item, "Reply message to sender failed to queue.");
  });
  if (!id) return commerr::Trace(id.error());
  rulesInfo(
      box, item,
      fmt::format("Reply message to sender queued. New Meesage-ID: {}", *id));
  return {};
}

}  // namespace vorn::rules
