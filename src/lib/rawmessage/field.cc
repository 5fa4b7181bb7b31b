#include "lib/rawmessage/field.h"

#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view FieldName(std::string_view line) {
  FieldLine kind;
  kind.Take(line);
  kind.End();
  if (kind.kind() != FieldLine::Kind::kField) return {};
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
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
    const std::string_view piece =
        TrimBlanks(WithoutLineEnd(raw.substr(pos, end - pos)));
    if (!piece.empty()) {
      if (!value.empty()) value += ' ';
      value += piece;
    }
    pos = end;
  }
  return value;
}

}  // namespace vorn::rawmessage
