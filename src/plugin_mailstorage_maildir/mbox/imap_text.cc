/*
 * Turns arbitrary bytes into IMAP string syntax: imapNString answers NIL for an empty value,
 * imapString lets quotable choose between quoted and literal. quoted itself checks nothing, so its
 * callers must ask quotable first.
 */
#include "plugin_mailstorage_maildir/mbox/imap_text.h"

#include <fmt/format.h>

#include "lib/helpers/uc/utf8.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

bool quotable(std::string_view value) {
  for (char c : value) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass as 7-bit without the
    // cast.
    if (c == '\r' || c == '\n' || c == '\0' ||
        static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string literal(std::string_view value) {
  std::string text;
  text.reserve(value.size() + value.size() / 32);
  char32_t prev = 0;
  while (!value.empty()) {
    uc::Rune r = uc::DecodeRune(value);
    value.remove_prefix(r.size);
    // "a\nb" gains a CR here, while "a\r\nb" stays as it is.
    if (r.value == '\n' && prev != '\r') text.push_back('\r');
    // A literal of IMAP4rev1 may hold any byte but NUL.
    uc::AppendRune(text, r.value == 0 ? uc::kReplacementChar : r.value);
    prev = r.value;
  }
  // Counted after the rewriting: "a\nb" comes in as 3 bytes and is announced as {4}.
  return fmt::format("{{{}}}\r\n{}", text.size(), text);
}

std::string imapString(std::string_view value) {
  return quotable(value) ? quoted(value) : literal(value);
}

std::string imapNString(std::string_view value) {
  // Tested first, as imapString would make an empty value "".
  return value.empty() ? std::string(kNil) : imapString(value);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
