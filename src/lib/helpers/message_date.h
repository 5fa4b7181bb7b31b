// The date form of message header fields ("Date", "Delivery-date").
#pragma once

#include <chrono>
#include <string>

namespace vorn::helpers {

// RFC 5322 date-time in the server's local time zone, with English names
// whatever the locale: "Tue, 05 Mar 2024 14:07:09 +0300".
std::string MessageDate(std::chrono::system_clock::time_point at);

}  // namespace vorn::helpers
