#include "mailengine/smtp/checker/rewrite.h"

#include "lib/mimemessage/header_block.h"

namespace vorn::smtp::checker {

bool HasChanges(const milter::lastAction& action) {
  return !action.AddHeaders.empty() || !action.ChangeHeaders.empty() ||
         !action.Subject.empty() || !action.Body.empty();
}

std::string Rewrite(std::string_view message,
                    const milter::lastAction& action) {
  const mimemessage::HeaderBlock block =
      mimemessage::CutHeaderBlockToQueue(message);
  std::string header(block.bytes);
  if (!action.Subject.empty()) {
    header = mimemessage::DelKeyFromHeader(header, "Subject");
    header = mimemessage::AppendKeyToHeader(header, "Subject", action.Subject);
  }
  for (const auto& [name, value] : action.AddHeaders) {
    header = mimemessage::AppendKeyToHeader(header, name, value);
  }
  for (const auto& change : action.ChangeHeaders) {
    auto count = static_cast<int64_t>(
        mimemessage::GetKeyFromHeader(header, change.Key).size());
    if (change.Val.empty()) {
      // The milter protocol's removal: a field the header lacks stays
      // away.
      if (change.Idx > 0 && change.Idx <= count) {
        header = mimemessage::DelKeyFromHeaderAt(header, change.Key,
                                                 static_cast<int>(change.Idx));
      }
    } else if (count == 0 || change.Idx > count) {
      header = mimemessage::AppendKeyToHeader(header, change.Key, change.Val);
    } else if (change.Idx > 0) {
      header = mimemessage::ReplaceKeyInHeader(
          header, change.Key, static_cast<int>(change.Idx), change.Val);
    }
  }
  std::string out = std::move(header);
  if (!action.Body.empty()) {
    if (!out.empty()) out += "\r\n";
    return out.append("\r\n").append(action.Body);
  }
  // The rest: the line break of the block's last line, which a message
  // without a block lacks, then the line that ended the header and on.
  std::string_view rest = message.substr(block.end);
  std::string_view line_break = "\r\n";
  if (!block.bytes.empty()) {
    const size_t n = rest.empty() ? 0 : rest.find('\n') + 1;
    line_break = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  // With no field left the message begins where its header ended.
  if (out.empty()) return std::string(rest);
  out += line_break;
  // A blank first that continued no field would continue the last one now:
  // the empty line keeps it the body's.
  if (block.ended_by == rawmessage::FieldLine::Kind::kContinuation) {
    out += "\r\n";
  }
  return out.append(rest);
}

}  // namespace vorn::smtp::checker
