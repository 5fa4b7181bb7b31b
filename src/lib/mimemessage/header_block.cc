#include "lib/mimemessage/header_block.h"

#include <fmt/format.h>

#include "lib/helpers/uc/uc.h"
#include "lib/rawmessage/header_span.h"

namespace vorn::mimemessage {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// A line of the block and the line break after it: LF alone or CR LF, none
// for the block's last line.
struct Line {
  std::string_view text;
  std::string_view brk;
};

std::vector<Line> SplitLines(std::string_view block) {
  std::vector<Line> lines;
  for (;;) {
    const size_t lf = block.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({block, {}});
      return lines;
    }
    const size_t text_end = lf > 0 && block[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back(
        {block.substr(0, text_end), block.substr(text_end, lf + 1 - text_end)});
    block.remove_prefix(lf + 1);
  }
}

// Each line but the last followed by its own line break, or by CR LF when
// it was the block's last and lines come after it now.
std::string JoinLines(const std::vector<Line>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].text;
    if (i + 1 < lines.size()) {
      out += lines[i].brk.empty() ? kCrlf : lines[i].brk;
    }
  }
  return out;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The line begins with `key` in any letter case and a colon right after.
bool Matches(std::string_view line, std::string_view key) {
  if (line.size() <= key.size() || line[key.size()] != ':') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (Lower(line[i]) != Lower(key[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsContinuation(std::string_view line) {
  return !line.empty() && IsBlank(line.front());
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// "key: value", its lines joined by CR LF: values come folded with LF
// alone (as milters fold them) or CR LF, or broken with no blank after the
// break, and each of their lines must stay the field's, as a reader takes
// it and as an SMTP peer accepts it. A break at the value's end would leave
// a line of blanks alone, and the field's own line break ends it anyway.
std::string FormatField(std::string_view key, std::string_view value) {
  // Without a break at its end, every break is followed by a byte.
  value = value.substr(0, value.find_last_not_of("\r\n") + 1);
  std::string out = fmt::format("{}: ", key);
  for (size_t i = 0; i < value.size();) {
    const char c = value[i++];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    if (c == '\r' && value[i] == '\n') ++i;
    out += kCrlf;
    if (!IsBlank(value[i])) out += ' ';
  }
  return out;
}

// An empty block has no lines: a line added to it is the whole block.
std::string AddLastLine(std::string_view header, std::string_view line) {
  if (header.empty()) return std::string(line);
  return fmt::format("{}{}{}", header, kCrlf, line);
}

}  // namespace

HeaderBlock CutHeaderBlock(std::string_view message) {
  const rawmessage::HeaderSpan span = rawmessage::FindHeaderSpan(message);
  size_t end = span.size;
  // The header's lines end with their line breaks; the block leaves out
  // the last one's.
  if (end > 0 && message[end - 1] == '\n') {
    --end;
    if (end > 0 && message[end - 1] == '\r') --end;
  }
  return {message.substr(0, end), end, span.ended_by};
}

std::string DelKeyFromHeader(std::string_view header, std::string_view key) {
  std::vector<Line> kept;
  bool dropping = false;
  for (const Line& line : SplitLines(header)) {
    if (Matches(line.text, key) || (dropping && IsContinuation(line.text))) {
      dropping = true;
      continue;
    }
    dropping = false;
    kept.push_back(line);
  }
  return JoinLines(kept);
}

std::string ReplaceKeyInHeader(std::string_view header, std::string_view key,
                               int index, std::string_view value) {
  const std::string replacement = FormatField(key, value);
  std::vector<Line> out;
  int count = 0;
  bool dropping = false;
  for (const Line& line : SplitLines(header)) {
    if (dropping && IsContinuation(line.text)) {
      // The new field ends where the one it replaces did.
      out.back().brk = line.brk;
      continue;
    }
    dropping = false;
    if (Matches(line.text, key) && ++count == index) {
      out.push_back({replacement, line.brk});
      dropping = true;
      continue;
    }
    out.push_back(line);
  }
  return JoinLines(out);
}

std::vector<std::string> GetKeyFromHeader(std::string_view header,
                                          std::string_view key) {
  std::vector<std::string> values;
  bool in_value = false;
  for (const Line& line : SplitLines(header)) {
    if (Matches(line.text, key)) {
      const std::string lower = uc::ToLower(line.text);
      values.emplace_back(
          TrimSpace(std::string_view(lower).substr(lower.find(':') + 1)));
      in_value = true;
    } else if (in_value && IsContinuation(line.text)) {
      std::string lower = uc::ToLower(line.text);
      lower.erase(lower.find_last_not_of(" \t\r") + 1);
      values.back() += '\n';
      values.back() += lower;
    } else {
      in_value = false;
    }
  }
  return values;
}

std::string AddMessageIDifNotExists(std::string_view header,
                                    std::string_view id) {
  for (const Line& line : SplitLines(header)) {
    if (Matches(line.text, "message-id")) return std::string(header);
  }
  return AddLastLine(header, fmt::format("Message-ID: <{}>", id));
}

std::string PrependHeaderByKey(std::string_view header, std::string_view key,
                               std::string_view value) {
  return fmt::format("{}{}{}", FormatField(key, value), kCrlf, header);
}

std::string AppendKeyToHeader(std::string_view header, std::string_view key,
                              std::string_view value) {
  return AddLastLine(header, FormatField(key, value));
}

}  // namespace vorn::mimemessage
