/*
 * Builds a whole mail message in one string: header fields first, then an empty line, then the
 * body in base64. The addresses pass through OneLine and the subject through SubjectValue, so
 * neither can add a line break to the header.
 */
#include "lib/helpers/simple_message.h"

#include <fmt/core.h>

#include "lib/helpers/base64.h"
#include "lib/helpers/message_date.h"
#include "lib/helpers/rfc2047.h"

namespace vorn::helpers {
namespace {

// An address goes into its field as given, except that a line break in it
// could start a header field of its own.
std::string OneLine(std::string_view text) {
  std::string out(text);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

// A subject with CR or LF is not all printable, so EncodeRFC2047 turns it into encoded words and
// OneLine is not needed here.
std::string SubjectValue(std::string_view subject) {
  std::string value = EncodeRFC2047(subject);
  if (!subject.starts_with('"') && !subject.ends_with('"')) {
    // Hi comes back from the encoder as "Hi" and loses its quotes here, while encoded words hold
    // no double quote and pass unchanged. An empty subject gives an empty value.
    size_t from = value.find_first_not_of('"');
    if (from == std::string::npos) return {};
    size_t to = value.find_last_not_of('"');
    value = value.substr(from, to - from + 1);
  }
  return value;
}

}  // namespace

std::string NewSimpleMessage(std::string_view sender,
                             std::string_view recipient,
                             std::string_view subject, std::string_view body,
                             std::chrono::system_clock::time_point date) {
  std::string msg;
  auto field = [&msg](std::string_view name, std::string_view value) {
    fmt::format_to(std::back_inserter(msg), "{}: {}\r\n", name, value);
  };
  field("Date", MessageDate(date));
  field("From", OneLine(sender));
  field("To", OneLine(recipient));
  field("Subject", SubjectValue(subject));
  field("MIME-Version", "1.0");
  field("Content-Type", "text/plain; charset=\"utf-8\"");
  field("Content-Transfer-Encoding", "base64");
  msg += "\r\n";
  std::vector<std::string> lines =
      SplitBase64ToLines(internal::Base64Encode(body), 76);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) msg += "\r\n";
    msg += lines[i];
  }
  return msg;
}

std::vector<std::string> SplitBase64ToLines(std::string_view text,
                                            size_t size) {
  std::vector<std::string> lines;
  if (size == 0) size = text.size();  // no size: one piece, never a loop
  // For example, 136 characters at size 76 give pieces of 76 and 60. If text is empty, size may
  // still be 0, but the loop never starts.
  for (size_t i = 0; i < text.size(); i += size) {
    lines.emplace_back(text.substr(i, size));
  }
  return lines;
}

}  // namespace vorn::helpers
