// Dates of header fields (RFC 5322 section 3.3, with the obsolete forms of
// section 4.3).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::rawmessage {

// The Unix time of a date-time such as "Tue, 5 Mar 2024 09:05:00 +0300":
// an optional day name, day, English month abbreviation in any case, year
// (two- and three-digit years as the obsolete syntax reads them), hours,
// minutes, optional seconds and a zone (numeric, "UT", "GMT", the
// North American names or a military letter, which counts as +0000).
// Comments are ignored. Anything else gives nullopt.
std::optional<int64_t> ParseDate(std::string_view text);

// The calendar day a date-time names, whatever its time and zone, as the
// Unix time of that day's first second in UTC: "Sun, 25 Mar 2007 00:30:00
// +0200" is 25 March 2007. The same forms as ParseDate.
std::optional<int64_t> ParseDateDay(std::string_view text);

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace vorn::rawmessage
