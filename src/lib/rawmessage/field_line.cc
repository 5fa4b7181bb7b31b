#include "lib/rawmessage/field_line.h"

#include "lib/commerr/commerr.h"

namespace vorn::rawmessage {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A printable character other than the blank and the colon. Bytes past
// ASCII count as printable: names in a national script are sent, and
// taking them for fields keeps the fields after them in the header.
bool IsNameChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte > ' ' && byte <= '~' && byte != ':') || byte >= 0x80;
}

}  // namespace

size_t FieldLine::Take(std::string_view bytes) {
  size_t i = 0;
  while (kind_ == Kind::kOpen && i < bytes.size()) {
    const char c = bytes[i++];
    switch (at_) {
      case at::kStart:
        if (IsBlank(c)) {
          kind_ = Kind::kContinuation;
        } else if (c == '\n') {
          kind_ = Kind::kEmpty;
        } else if (c == '\r') {
          at_ = at::kCr;
        } else if (IsNameChar(c)) {
          at_ = at::kName;
          seen_ = 1;
        } else {
          kind_ = Kind::kOther;
        }
        break;
      case at::kCr:
        kind_ = c == '\n' ? Kind::kEmpty : Kind::kOther;
        break;
      case at::kName:
      case at::kBlanks:
        if (c == ':') {
          kind_ = Kind::kField;
        } else if (IsBlank(c)) {
          at_ = at::kBlanks;
        } else if (at_ == at::kBlanks || !IsNameChar(c)) {
          kind_ = Kind::kOther;
        }
        if (kind_ == Kind::kOpen && ++seen_ == kNameLook) kind_ = Kind::kOther;
        break;
    }
  }
  return i;
}

bool IsMboxFromLine(std::string_view line, FieldLine::Kind kind) {
  // "From :" is a field of the old form, with a blank before its colon.
  if (kind != FieldLine::Kind::kOther || !line.starts_with("From ")) {
    return false;
  }
  const size_t sender = line.find_first_not_of(" \t", 5);
  return sender != std::string_view::npos && line[sender] != '\r' &&
         line[sender] != '\n';
}

commerr::Result<FieldLine::Kind> PeekLineKind(BufReader& source) {
  auto some = source.PeekSome();
  if (!some) return commerr::Fail(some.error());
  FieldLine line;
  line.Take(*some);
  if (line.kind() != FieldLine::Kind::kOpen) return line.kind();
  // Most lines settle within what is buffered; a long name needs more.
  auto more = source.Peek(FieldLine::kNameLook);
  if (!more) return commerr::Fail(more.error());
  FieldLine again;
  again.Take(*more);
  again.End();
  return again.kind();
}

}  // namespace vorn::rawmessage
