#include "lib/mimemessage/header_block.h"

#include <fmt/format.h>

#include "lib/helpers/uc/uc.h"
#include "lib/rawmessage/field.h"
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsContinuation(std::string_view line) {
  return !line.empty() && IsBlank(line.front());
}

// The lines of the block from `first` on that make up one field: the first
// and the continuation lines after it.
size_t FieldEnd(const std::vector<Line>& lines, size_t first) {
  size_t end = first + 1;
  while (end < lines.size() && IsContinuation(lines[end].text)) ++end;
  return end;
}

// The field's raw bytes, each line with its line break.
std::string FieldBytes(const std::vector<Line>& lines, size_t first,
                       size_t end) {
  std::string raw;
  for (size_t i = first; i < end; ++i) {
    raw += lines[i].text;
    raw += lines[i].brk;
  }
  return raw;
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

// The block with the `index`-th field of `key` replaced by `replacement`,
// or dropped without one.
std::string EditField(std::string_view header, std::string_view key, int index,
                      const std::string* replacement) {
  const std::vector<Line> lines = SplitLines(header);
  std::vector<Line> out;
  int count = 0;
  for (size_t i = 0; i < lines.size();) {
    if (!rawmessage::IsFieldOf(lines[i].text, key) || ++count != index) {
      out.push_back(lines[i++]);
      continue;
    }
    const size_t end = FieldEnd(lines, i);
    // The new field ends where the one it replaces did.
    if (replacement) out.push_back({*replacement, lines[end - 1].brk});
    i = end;
  }
  return JoinLines(out);
}

// The block of `message` whose header is `span`.
HeaderBlock CutAt(std::string_view message, rawmessage::HeaderSpan span) {
  size_t end = span.size;
  // The header's lines end with their line breaks; the block leaves out
  // the last one's.
  if (end > 0 && message[end - 1] == '\n') {
    --end;
    if (end > 0 && message[end - 1] == '\r') --end;
  }
  return {message.substr(0, end), end, span.ended_by};
}

}  // namespace

HeaderBlock CutHeaderBlock(std::string_view message) {
  return CutAt(message, rawmessage::FindHeaderSpan(message));
}

HeaderBlock CutHeaderBlockToQueue(std::string_view message) {
  return CutAt(message, rawmessage::FindHeaderSpanBelowField(message));
}

std::string DelKeyFromHeader(std::string_view header, std::string_view key) {
  const std::vector<Line> lines = SplitLines(header);
  std::vector<Line> kept;
  for (size_t i = 0; i < lines.size();) {
    if (rawmessage::IsFieldOf(lines[i].text, key)) {
      i = FieldEnd(lines, i);
    } else {
      kept.push_back(lines[i++]);
    }
  }
  return JoinLines(kept);
}

std::string ReplaceKeyInHeader(std::string_view header, std::string_view key,
                               int index, std::string_view value) {
  const std::string replacement = FormatField(key, value);
  return EditField(header, key, index, &replacement);
}

std::string DelKeyFromHeaderAt(std::string_view header, std::string_view key,
                               int index) {
  return EditField(header, key, index, nullptr);
}

std::vector<std::string> GetKeyFromHeader(std::string_view header,
                                          std::string_view key) {
  const std::vector<Line> lines = SplitLines(header);
  std::vector<std::string> values;
  for (size_t i = 0; i < lines.size();) {
    if (!rawmessage::IsFieldOf(lines[i].text, key)) {
      ++i;
      continue;
    }
    const size_t end = FieldEnd(lines, i);
    values.push_back(
        uc::ToLower(rawmessage::UnfoldedValue(FieldBytes(lines, i, end))));
    i = end;
  }
  return values;
}

std::string AddMessageIDifNotExists(std::string_view header,
                                    std::string_view id) {
  for (const Line& line : SplitLines(header)) {
    if (rawmessage::IsFieldOf(line.text, "Message-ID")) {
      return std::string(header);
    }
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
