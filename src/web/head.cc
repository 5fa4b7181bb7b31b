/*
 * Finds where a request head ends while its bytes are still arriving, parses the finished head and
 * cuts single headers out of the raw buffer. HeadEnd gives the length of the head, ParseHead turns
 * that much text into a Head or the HTTP status to refuse it with, and RemoveHeader edits the
 * buffer and returns the shortened length. Nothing is kept between calls except the scan position,
 * which the caller holds.
 */
#include "web/head.h"

#include <charconv>
#include <vector>

#include "lib/helpers/uc/uc.h"

namespace vorn::web::internal {
namespace {

bool SpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The pieces of `line` between the spaces, empty ones left out.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    std::size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    if (!word.empty()) words.push_back(word);
    line = space == std::string_view::npos ? "" : line.substr(space + 1);
  }
  return words;
}

// One header line without its "\r\n", added the way the library adds it:
// the name is everything before the first ":", the value is trimmed and
// percent-decoded, and a line without a value is left out.
void AddHeader(std::string_view line, httplib::Headers& headers) {
  while (!line.empty() && SpaceOrTab(line.back())) line.remove_suffix(1);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && SpaceOrTab(value.front())) value.remove_prefix(1);
  if (value.empty()) return;
  // A repeated name gets an entry of its own, which the checks for repeated framing headers in
  // ParseHead rely on.
  headers.emplace(std::string(line.substr(0, colon)),
                  httplib::detail::decode_url(std::string(value), false));
}

std::vector<std::string> Values(const httplib::Headers& headers,
                                const std::string& name) {
  std::vector<std::string> out;
  auto [begin, end] = headers.equal_range(name);
  for (auto it = begin; it != end; ++it) out.push_back(it->second);
  return out;
}

}  // namespace

// `scanned` stays at the start of the first unfinished line, so a later call with more bytes
// resumes there. For "GET / HTTP/1.1\r\n\r\n" the first newline, at 15, moves it to 16; the next,
// at 17, closes an empty line and 18 is returned.
std::optional<std::size_t> HeadEnd(std::string_view bytes,
                                   std::size_t& scanned) {
  for (;;) {
    std::size_t newline = bytes.find('\n', scanned);
    if (newline == std::string_view::npos) return std::nullopt;
    std::size_t begin = scanned;
    scanned = newline + 1;
    // The request line never ends the head, even when it is empty.
    if (begin > 0 && newline == begin + 1 && bytes[begin] == '\r') {
      return scanned;
    }
  }
}

std::variant<Head, int> ParseHead(std::string_view text) {
  Head head;
  std::size_t first = text.find('\n');
  std::string_view request_line = text.substr(0, first);
  if (!request_line.ends_with('\r')) return 400;
  request_line.remove_suffix(1);
  auto words = Words(request_line);
  if (words.size() != 3) return 400;
  head.method = words[0];
  head.target = words[1];
  // Only the path counts toward the limit; without a "?" the whole target is the path.
  if (head.target.substr(0, head.target.find('?')).size() > kMaxPath) {
    return 414;
  }
  std::string_view rest = text.substr(first + 1);
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? "" : rest.substr(newline + 1);
    // Lines without "\r\n" are skipped, as the library skips them.
    if (!line.ends_with('\r')) continue;
    line.remove_suffix(1);
    if (line.empty()) break;
    AddHeader(line, head.headers);
  }

  auto codings = Values(head.headers, "Transfer-Encoding");
  if (!codings.empty()) {
    // A list such as "gzip, chunked" is a single value here and gets 501 too.
    if (codings.size() > 1 || !uc::EqualFoldAscii(codings[0], "chunked"))
      return 501;
    head.chunked = true;
  }
  auto lengths = Values(head.headers, "Content-Length");
  for (const std::string& length : lengths) {
    uint64_t value = 0;
    auto [end, ec] =
        std::from_chars(length.data(), length.data() + length.size(), value);
    // A sign, a space, trailing text or a number beyond 64 bits ends in 400.
    if (ec != std::errc() || end != length.data() + length.size()) return 400;
    // Repeats are compared as text: "5" twice passes, "5" with "05" does not.
    if (length != lengths.front()) return 400;
    head.content_length = value;
  }
  // Two framings could disagree about where the body ends.
  if (head.chunked && !lengths.empty()) return 400;
  if (head.has_body()) {
    for (const std::string& coding : Values(head.headers, "Content-Encoding")) {
      if (!uc::EqualFoldAscii(coding, "identity")) return 415;
    }
  }
  return head;
}

// `head_end` must lie just past a newline, as HeadEnd returns it, so that each search for a line's
// end succeeds.
std::size_t RemoveHeader(std::string& buffer, std::size_t head_end,
                         std::string_view name) {
  // The request line is no header.
  std::size_t line = buffer.find('\n') + 1;
  while (line < head_end) {
    std::size_t next = buffer.find('\n', line) + 1;
    std::string_view text(buffer.data() + line, next - line);
    std::size_t colon = text.find(':');
    if (text.ends_with("\r\n") && colon != std::string_view::npos &&
        uc::EqualFoldAscii(text.substr(0, colon), name)) {
      buffer.erase(line, next - line);
      // The next line has moved to offset `line`, so the loop continues without advancing and also
      // removes repeats.
      head_end -= next - line;
      continue;
    }
    line = next;
  }
  return head_end;
}

}  // namespace vorn::web::internal
