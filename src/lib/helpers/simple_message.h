// The plain-text message used for notices, and its pieces.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::helpers {

// A complete message: Date (in the local time zone), From, To, Subject
// (EncodeRFC2047, without the quotes of a quoted string unless the subject
// itself begins or ends with one), MIME-Version, a UTF-8 text/plain
// Content-Type and base64 transfer encoding; then the empty line and the
// body in base64 lines of 76 characters joined by CR LF, with no line end
// after the last one.
std::string NewSimpleMessage(std::string_view sender,
                             std::string_view recipient,
                             std::string_view subject, std::string_view body,
                             std::chrono::system_clock::time_point date);

// Consecutive pieces of `size` characters, the last one shorter; an empty
// text gives no pieces.
std::vector<std::string> SplitBase64ToLines(std::string_view text, size_t size);

}  // namespace vorn::helpers
