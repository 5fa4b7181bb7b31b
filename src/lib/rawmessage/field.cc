/*
 * Cuts a field's name and value out of its raw bytes. FieldLine first judges whether the line is a
 * field at all, and only then is the name taken; the value is gathered line by line from the first
 * colon on.
 */
#include "lib/rawmessage/field.h"

#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {

std::string_view FieldName(std::string_view line) {
  FieldLine kind;
  kind.Take(line);
  kind.End();
  if (kind.kind() != FieldLine::Kind::kField) return {};
  // A settled kField means that Take met a colon, so the find succeeds here.
  std::string_view name = line.substr(0, line.find(':'));
  while (name.ends_with(' ') || name.ends_with('\t')) name.remove_suffix(1);
  return name;
}

bool IsFieldOf(std::string_view line, std::string_view key) {
  const std::string_view name = FieldName(line);
  return !name.empty() && EqualFold(name, key);
}

std::string UnfoldedValue(std::string_view raw) {
  std::string value;
  const size_t colon = raw.find(':');
  size_t pos = colon == std::string_view::npos ? raw.size() : colon + 1;
  while (pos < raw.size()) {
    const size_t lf = raw.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? raw.size() : lf + 1;
    // The line without its line break, then without its blanks.
    std::string_view piece = raw.substr(pos, end - pos);
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    const size_t first = piece.find_first_not_of(" \t");
    // A line of blanks alone adds nothing, not even a joining blank: "A:\r\n x" gives "x".
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(" \t") + 1 - first);
      if (!value.empty()) value += ' ';
      value += piece;
    }
    pos = end;
  }
  return value;
}

}  // namespace vorn::rawmessage
