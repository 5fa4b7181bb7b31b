/*
 * Turns the text of a date field into Unix seconds. The text is stripped of comments and cut into
 * tokens, parseDateTime checks these and yields a day count, the seconds of that day and a zone
 * offset, and the two public parsers combine these three differently. A failure at any step
 * travels up as nullopt, so no partial date comes out.
 */
#include "lib/rawmessage/date.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace vorn::rawmessage {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "jan", "feb", "mar", "apr", "may", "jun",
    "jul", "aug", "sep", "oct", "nov", "dec"};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int64_t> number(std::string_view text, size_t min_digits,
                              size_t max_digits) {
  // The digit limits apply to the whole text, and from_chars must consume all of it: "5x" stops
  // before the end and is refused.
  if (text.size() < min_digits || text.size() > max_digits) return {};
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return {};
  return n;
}

// The tokens of the text without comments, cut at white space and after
// the comma of the day name.
std::optional<std::vector<std::string_view>> tokens(std::string_view text,
                                                    std::string& buffer) {
  // The returned views point into `buffer`, so the caller has to keep it alive and unchanged while
  // it uses the tokens.
  int depth = 0;
  for (char c : text) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return {};
      --depth;
    } else if (depth == 0) {
      // Setting the comma apart makes it a token of its own even without a blank after it:
      // "Tue,05" gives "Tue", "," and "05", and parseDateTime looks for the comma as the second
      // token.
      if (c == ',') {
        buffer += " , ";
      } else {
        buffer += c;
      }
    }
  }
  if (depth != 0) return {};
  std::vector<std::string_view> out;
  std::string_view rest = buffer;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\r\n");
    out.push_back(rest.substr(0, end));
    rest =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return out;
}

std::optional<int64_t> zoneMinutes(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    auto hours = number(zone.substr(1, 2), 2, 2);
    auto minutes = number(zone.substr(3, 2), 2, 2);
    if (!hours || !minutes || *minutes > 59) return {};
    // The sign covers hours and minutes together: "-0130" is -(60 + 30) = -90.
    int64_t total = *hours * 60 + *minutes;
    return zone[0] == '-' ? -total : total;
  }
  std::string name = lower(zone);
  if (name == "ut" || name == "gmt" || name == "z") return 0;
  if (name == "edt") return -4 * 60;
  if (name == "est" || name == "cdt") return -5 * 60;
  if (name == "cst" || name == "mdt") return -6 * 60;
  if (name == "mst" || name == "pdt") return -7 * 60;
  if (name == "pst") return -8 * 60;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z' && name[0] != 'j') {
    return 0;
  }
  return {};
}

}  // namespace

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Division truncates toward zero; the 399 makes it round down for negative years, which keeps
  // yoe within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

// A date-time as written: its calendar day, the time of that day and the
// zone's offset from UTC.
struct dateTime {
  int64_t days = 0;     // from 1970-01-01
  int64_t seconds = 0;  // of the day
  int64_t zone = 0;     // minutes east of UTC
};

std::optional<dateTime> parseDateTime(std::string_view text) {
  std::string buffer;
  auto parts = tokens(text, buffer);
  if (!parts) return {};
  std::vector<std::string_view>& t = *parts;
  size_t i = 0;
  if (t.size() >= 2 && t[1] == ",") i = 2;
  // After the optional day name exactly five tokens must remain: day, month, year, time and zone.
  // A missing zone therefore fails.
  if (t.size() != i + 5) return {};
  auto day = number(t[i], 1, 2);
  std::string month_name = lower(t[i + 1]);
  unsigned month = 0;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (month_name == kMonths[m]) month = static_cast<unsigned>(m + 1);
  }
  auto year = number(t[i + 2], 2, 4);
  if (!day || *day < 1 || *day > 31 || month == 0 || !year) return {};
  // The written length decides, not the value: "49" is 2049, "50" is 1950 and "124" is 2024.
  if (t[i + 2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (t[i + 2].size() == 3) *year += 1900;
  std::string_view clock = t[i + 3];
  std::vector<int64_t> hms;
  for (;;) {
    size_t colon = clock.find(':');
    auto value = number(clock.substr(0, colon), 2, 2);
    if (!value || hms.size() == 3) return {};
    hms.push_back(*value);
    if (colon == std::string_view::npos) break;
    clock.remove_prefix(colon + 1);
  }
  if (hms.size() < 2) return {};
  // Seconds left out become 0.
  hms.resize(3);
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 60) return {};
  auto zone = zoneMinutes(t[i + 4]);
  if (!zone) return {};
  return dateTime{DaysFromCivil(*year, month, static_cast<unsigned>(*day)),
                  hms[0] * 3600 + hms[1] * 60 + hms[2], *zone};
}

}  // namespace

std::optional<int64_t> ParseDate(std::string_view text) {
  auto at = parseDateTime(text);
  if (!at) return {};
  // The zone is east of UTC, so it is subtracted: 09:05 at +0300 is 32700 - 10800 = 21900, or
  // 06:05 UTC.
  return at->days * 86400 + at->seconds - at->zone * 60;
}

std::optional<int64_t> ParseDateDay(std::string_view text) {
  auto at = parseDateTime(text);
  if (!at) return {};
  return at->days * 86400;
}

}  // namespace vorn::rawmessage
