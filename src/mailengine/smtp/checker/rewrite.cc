#include "mailengine/smtp/checker/rewrite.h"

#include "lib/mimemessage/header_block.h"

namespace vorn::smtp::checker {

bool HasChanges(const milter::lastAction& action) {
  return !action.AddHeaders.empty() || !action.ChangeHeaders.empty() ||
         !action.Subject.empty() || !action.Body.empty();
}

std::string Rewrite(std::string_view message,
                    const milter::lastAction& action) {
  auto [block, end] = mimemessage::GetHeaderBytesAndEndPtr(message);
  std::string header(block);
  std::string_view rest = message.substr(end);
  auto append = [&](std::string_view name, std::string_view value) {
    header.append("\r\n").append(name).append(": ").append(value);
  };
  if (!action.Subject.empty()) {
    header = mimemessage::DelKeyFromHeader(header, "Subject");
    append("Subject", action.Subject);
  }
  for (const auto& [name, value] : action.AddHeaders) append(name, value);
  for (const auto& change : action.ChangeHeaders) {
    auto count = static_cast<int64_t>(
        mimemessage::GetKeyFromHeader(header, change.Key).size());
    if (count == 0 || change.Idx > count) {
      append(change.Key, change.Val);
    } else if (change.Idx > 0) {
      header = mimemessage::ReplaceKeyInHeader(
          header, change.Key, static_cast<int>(change.Idx), change.Val);
    }
  }
  std::string out;
  if (block.empty() && !header.empty()) {
    // No header block of its own: the new fields go in front of the whole
    // message as its first lines.
    out = header.substr(2) + "\r\n";
    if (!action.Body.empty())
      out.append("\r\n").append(action.Body);
    else
      out.append(rest);
    return out;
  }
  out = std::move(header);
  if (!action.Body.empty())
    out.append("\r\n\r\n").append(action.Body);
  else
    out.append(rest);
  return out;
}

}  // namespace vorn::smtp::checker
