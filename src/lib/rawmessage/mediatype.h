// Media types and dispositions with parameters (RFC 2045, with the
// parameter continuations and charset forms of RFC 2231).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::rawmessage {

// Parameter name (lower case) to value.
using Params = std::map<std::string, std::string>;

struct MediaType {
  std::string type;  // lower case: "text/plain", "attachment"
  Params params;
};

// Whether `media_type` is `want` ("message/rfc822"), and whether it is of
// the top-level type `top` ("text", "multipart"). Media types compare
// without letter case (RFC 2045), also where a Content-Type that does not
// parse serves whole as the media type (Header::ContentType), which keeps
// the letter case it was written in.
bool IsMediaType(std::string_view media_type, std::string_view want);
bool IsOfType(std::string_view media_type, std::string_view top);

// Parses "type/subtype; name=value; ..." or a disposition ("attachment;
// filename=..."). Names and the type come back in lower case; values as
// written, without quotes and escapes, RFC 2231 forms joined and decoded
// (a value in a charset that cannot be converted is left out). Values are
// not RFC 2047-decoded.
commerr::Result<MediaType> ParseMediaType(std::string_view value);

// "type; name=value; ..." with the names in order, a value quoted where
// it is not a token and in the RFC 2231 UTF-8 form where it is not ASCII.
// Fails when the type or a name is not a valid token.
commerr::Result<std::string> FormatMediaType(std::string_view type,
                                             const Params& params);

}  // namespace vorn::rawmessage
