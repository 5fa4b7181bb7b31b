#include "dkim/canon.h"

#include "lib/rawmessage/field.h"
#include "lib/rawmessage/text.h"

namespace vorn::dkim {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends `s` with every run of blanks made one space and the blanks at
// its end dropped. A run at its start stays, as one space: in a body line
// it is text (indentation, quoting, space-stuffing) that a verifier keeps.
void AppendCompressed(std::string& out, std::string_view s) {
  bool blank = false;
  for (char c : s) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
}

}  // namespace

std::string RelaxedHeader(std::string_view field) {
  std::string out = rawmessage::AsciiLowerString(rawmessage::FieldName(field));
  out += ':';
  // The reader's value is unfolded and trimmed already; only the runs of
  // blanks within it remain to be made one.
  AppendCompressed(out, rawmessage::UnfoldedValue(field));
  out += "\r\n";
  return out;
}

std::string RelaxedBody(std::string_view body) {
  std::string out;
  size_t kept = 0;  // the length of `out` up to its last non-empty line
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    body.remove_prefix(lf == std::string_view::npos ? body.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t start = out.size();
    AppendCompressed(out, line);
    const bool empty = out.size() == start;
    out += "\r\n";
    if (!empty) kept = out.size();
  }
  out.resize(kept);
  return out;
}

}  // namespace vorn::dkim
