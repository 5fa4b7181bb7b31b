#include "lib/mimemessage/header_block.h"

#include <fmt/format.h>

#include "lib/helpers/uc/uc.h"
#include "lib/rawmessage/field_line.h"

namespace vorn::mimemessage {
namespace {

constexpr std::string_view kCrlf = "\r\n";

std::vector<std::string_view> SplitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = block.find(kCrlf);
    lines.push_back(block.substr(0, end));
    if (end == std::string_view::npos) return lines;
    block.remove_prefix(end + kCrlf.size());
  }
}

std::string JoinLines(const std::vector<std::string_view>& lines) {
  return fmt::format("{}", fmt::join(lines, kCrlf));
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

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An empty block has no lines: a line added to it is the whole block.
std::string AddLastLine(std::string_view header, std::string_view line) {
  if (header.empty()) return std::string(line);
  return fmt::format("{}{}{}", header, kCrlf, line);
}

}  // namespace

std::pair<std::string_view, size_t> GetHeaderBytesAndEndPtr(
    std::string_view message) {
  using Kind = rawmessage::FieldLine::Kind;
  size_t pos = 0;  // the start of the line looked at
  for (;;) {
    const size_t eol = message.find(kCrlf, pos);
    const std::string_view line = message.substr(pos, eol - pos);
    rawmessage::FieldLine judge;
    judge.Take(line);
    judge.End();
    const Kind kind = line.empty() ? Kind::kEmpty : judge.kind();
    // A bare LF makes no line of a block that is cut at CRLFs; a bare CR
    // within a line is the line's, as the message's reader takes it.
    const bool in_header =
        (kind == Kind::kField || (kind == Kind::kContinuation && pos > 0) ||
         (pos == 0 && rawmessage::IsMboxFromLine(line, kind))) &&
        line.find('\n') == std::string_view::npos;
    if (!in_header) {
      // The empty line, the end of the data or a line of no field: the
      // block is what came before, without its last line break.
      if (pos == 0) return {{}, 0};
      return {message.substr(0, pos - kCrlf.size()), pos - kCrlf.size()};
    }
    // Without an empty line, a message of header fields alone (which RFC
    // 5322 allows) is all header.
    if (eol == std::string_view::npos) return {message, message.size()};
    pos = eol + kCrlf.size();
  }
}

std::string DelKeyFromHeader(std::string_view header, std::string_view key) {
  std::vector<std::string_view> kept;
  bool dropping = false;
  for (std::string_view line : SplitLines(header)) {
    if (Matches(line, key) || (dropping && IsContinuation(line))) {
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
  const std::string replacement = fmt::format("{}: {}", key, value);
  std::vector<std::string_view> out;
  int count = 0;
  bool dropping = false;
  for (std::string_view line : SplitLines(header)) {
    if (dropping && IsContinuation(line)) continue;
    dropping = false;
    if (Matches(line, key) && ++count == index) {
      out.push_back(replacement);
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
  for (std::string_view line : SplitLines(header)) {
    if (Matches(line, key)) {
      const std::string lower = uc::ToLower(line);
      values.emplace_back(
          TrimSpace(std::string_view(lower).substr(lower.find(':') + 1)));
      in_value = true;
    } else if (in_value && IsContinuation(line)) {
      std::string lower = uc::ToLower(line);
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
  for (std::string_view line : SplitLines(header)) {
    if (Matches(line, "message-id")) return std::string(header);
  }
  return AddLastLine(header, fmt::format("Message-ID: <{}>", id));
}

std::string PrependHeaderByKey(std::string_view header, std::string_view key,
                               std::string_view value) {
  return fmt::format("{}: {}{}{}", key, value, kCrlf, header);
}

std::string AppendKeyToHeader(std::string_view header, std::string_view key,
                              std::string_view value) {
  return AddLastLine(header, fmt::format("{}: {}", key, value));
}

}  // namespace vorn::mimemessage
