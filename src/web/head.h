// The head of a request as the connection layer sees it before the library
// parses it: where it ends, and how its body is framed.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn::web::internal {

// Finds the end of a head in `bytes` the way the library reads one: line by
// line up to each "\n", where only lines ended by "\r\n" count and a line of
// "\r\n" alone ends the head. `scanned` carries the offset of the first line
// not yet looked at from one call to the next (start it at 0). Answers the
// offset just past the head, or nullopt while it is incomplete.
std::optional<std::size_t> HeadEnd(std::string_view bytes,
                                   std::size_t& scanned);

// The parts of a complete head that decide what may be read after it.
struct Head {
  std::string method;
  std::string target;
  httplib::Headers headers;
  bool chunked = false;
  uint64_t content_length = 0;

  bool has_body() const { return chunked || content_length > 0; }
};

// Longest request path taken: the library matches every path against its
// routes with a pattern whose matching recurses once for each character.
inline constexpr std::size_t kMaxPath = 512;

// The head's fields, or the status a request with this head is refused
// with before anything else is read: 400 for a malformed request line or
// framing (a Content-Length that is not a number, two that differ, or one
// beside a chunked body), 414 for a path beyond kMaxPath, 415 for a body in
// a content coding, 501 for a transfer coding other than chunked.
std::variant<Head, int> ParseHead(std::string_view head);

// Takes the header lines named `name` (in any letter case) out of the head
// that `buffer` begins with and that ends at `head_end`, leaving the rest
// of the buffer as it is; answers where the head ends now. Lines the
// library would skip stay.
std::size_t RemoveHeader(std::string& buffer, std::size_t head_end,
                         std::string_view name);

}  // namespace vorn::web::internal
