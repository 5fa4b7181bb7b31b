// Messages whose MIME structure nests deeply, for the tests of the walks
// over that structure.
#pragma once

#include <fmt/format.h>

#include <string>

namespace vorn::testing {

// `depth` multiparts, each the only part of the one around it, around a
// text part with the body "leaf".
inline std::string NestedMultiparts(int depth) {
  std::string head, tail;
  for (int i = 0; i < depth; ++i) {
    head += fmt::format(
        "Content-Type: multipart/mixed; boundary=b{}\r\n\r\n--b{}\r\n", i, i);
    tail = fmt::format("\r\n--b{}--", i) + tail;
  }
  return head + "Content-Type: text/plain\r\n\r\nleaf" + tail + "\r\n";
}

// `depth` message/rfc822 parts, each the body of the one around it, around
// a message with the subject and body "leaf".
inline std::string NestedMessages(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "Content-Type: message/rfc822\r\n\r\n";
  return out + "Subject: leaf\r\n\r\nleaf\r\n";
}

// `depth` levels that alternate: a message whose body is a multipart whose
// only part is a message, and so on, around a text part with the body
// "leaf".
inline std::string MultipartsInMessages(int depth) {
  std::string head, tail;
  for (int i = 0; i < depth; ++i) {
    head += fmt::format(
        "Content-Type: message/rfc822\r\n\r\n"
        "Content-Type: multipart/mixed; boundary=b{}\r\n\r\n--b{}\r\n",
        i, i);
    tail = fmt::format("\r\n--b{}--", i) + tail;
  }
  return head + "Content-Type: text/plain\r\n\r\nleaf" + tail + "\r\n";
}

}  // namespace vorn::testing
