#include <charconv>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/session.h"
#include "mailengine/parsers/imap_parser/imap_parser.h"

namespace vorn::imap::session {
namespace {

// The literal as one run of text: CR and LF become blanks and every run of
// blanks one, as a command line is read.
void AppendQuoted(std::string& line, std::string_view literal) {
  line += " \"";
  for (char c : literal) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == ' ' && line.back() == ' ') continue;
    line += c;
  }
  line += '"';
}

// The literal as a quoted string of the very same bytes.
void AppendExact(std::string& line, std::string_view literal) {
  line += " \"";
  for (char c : literal) {
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  line += '"';
}

}  // namespace

// The size is checked before the "+" is sent and before anything is
// allocated for it, so a client cannot make the server hold more than the
// limit, logged in or not.
commerr::Result<std::string> Session::literalToLineCompose(
    std::string line, std::string_view digits, bool exact) {
  const size_t limit = authenticated ? kLiteralLimit : kLiteralLimitNoAuth;
  std::string composed = imap_parser::DeleteLiteral(line);
  while (true) {
    size_t size = 0;
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (ec != std::errc() || end != digits.data() + digits.size() ||
        size > limit || composed.size() + size + 3 > limit) {
      return commerr::Fail(vornerrors::ErrImapSyntaxError);
    }
    Reply("+");
    auto literal = Reader.ReadSize(size, limit);
    if (!literal) return commerr::Fail(commerr::Trace(literal.error()));
    if (exact) {
      AppendExact(composed, *literal);
    } else {
      AppendQuoted(composed, *literal);
    }
    auto next = Reader.ReadLine();
    if (!next) return commerr::Fail(commerr::Trace(next.error()));
    if (next->too_long || composed.size() + 1 + next->bytes.size() > limit)
      return commerr::Fail(vornerrors::ErrImapSyntaxError);
    std::string more = imap_parser::FindLiteral(next->bytes);
    composed += ' ';
    composed += imap_parser::DeleteLiteral(next->bytes);
    if (more.empty()) return composed;
    line = std::move(more);
    digits = line;
  }
}

}  // namespace vorn::imap::session
