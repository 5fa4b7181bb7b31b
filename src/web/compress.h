// Compression of the console's answers. The library would compress every
// answer itself, at brotli's dearest level and once per request, so the
// connection layer hides the request's Accept-Encoding from it (see
// Exchange::accept_encoding) and answers are compressed here, where the
// cost is chosen.
#pragma once

#include <httplib.h>

#include <string_view>

namespace vorn::web {

enum class Coding { kIdentity, kGzip, kBrotli };

// The coding to answer a request whose Accept-Encoding is `accept` with,
// when brotli and gzip are at hand: the one it values more (brotli on a
// tie), none when it refuses both (q=0) or names neither, nor "*".
Coding PreferredCoding(std::string_view accept);

// The Content-Encoding value of `coding` ("br", "gzip"); empty for none.
std::string_view CodingName(Coding coding);

// Compresses a dynamic answer in place for a request whose Accept-Encoding
// is `accept`: text of a page's size, at levels that cost a millisecond or
// two a page, with Vary naming Accept-Encoding. An answer that carries a
// Content-Encoding already, or is too short or too long to be worth it,
// stays as it is.
void CompressAnswer(std::string_view accept, httplib::Response& res);

}  // namespace vorn::web
