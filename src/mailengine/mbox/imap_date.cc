/*
 * Turns the text of an IMAP date-time into a Time by eating it from the front. Each small reader
 * checks the start of the view and, on success, removes what it read, so the next one begins at
 * the following character. A reader that fails leaves the view untouched, which lets the parser
 * try a second form. Once the syntax has passed, the fields, the calendar day and its place in the
 * range of Time are checked in turn, and a failure at any step gives nullopt.
 */
#include "mailengine/mbox/imap_date.h"

#include <array>
#include <cctype>
#include <chrono>

namespace vorn::mbox {
namespace {

// Reads exactly `n` digits.
bool Digits(std::string_view& text, size_t n, int& value) {
  if (text.size() < n) return false;
  // Starting from zero drops digits left by an earlier failed try: "7-Jul" fails as two digits
  // with 7 already in value, and the retry with one digit still gives 7.
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return true;
}

bool Char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

int Month(std::string_view& text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun",
      "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text.size() < 3) return 0;
  std::string lower;
  for (char c : text.substr(0, 3)) {
    lower.push_back(static_cast<char>(std::tolower(c)));
  }
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) {
      text.remove_prefix(3);
      // Months count from 1, as 0 is the answer for no match.
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<vorntypes::Time> ParseImapDate(std::string_view text) {
  using namespace std::chrono;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
  Char(text, ' ');
  if (!Digits(text, 2, day) && !Digits(text, 1, day)) return std::nullopt;
  if (!Char(text, '-')) return std::nullopt;
  int month = Month(text);
  if (month == 0 || !Char(text, '-') || !Digits(text, 4, year) ||
      !Char(text, ' ') || !Digits(text, 2, hour) || !Char(text, ':') ||
      !Digits(text, 2, minute) || !Char(text, ':') ||
      !Digits(text, 2, second) || !Char(text, ' ') || text.empty()) {
    return std::nullopt;
  }
  char sign = text.front();
  text.remove_prefix(1);
  if ((sign != '+' && sign != '-') || !Digits(text, 2, zh) ||
      !Digits(text, 2, zm) || !text.empty()) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60 || zm > 59) return std::nullopt;
  year_month_day ymd{std::chrono::year(year),
                     std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month does not have, such as 0-Jan or 30-Feb, which the digit count alone
  // lets through.
  if (!ymd.ok()) return std::nullopt;
  // A Time counts nanoseconds in 64 bits, which reach only from 1677 to
  // 2262: a year beyond would overflow the sum below. A margin of two days
  // leaves room for the time of day and the zone.
  const sys_days date(ymd);
  if (date <= floor<days>(vorntypes::Time::min()) + days(2) ||
      date >= floor<days>(vorntypes::Time::max()) - days(2)) {
    return std::nullopt;
  }
  auto offset = hours(zh) + minutes(zm);
  if (sign == '-') offset = -offset;
  // The text gives local time, so the offset is subtracted to reach UTC: 10:00:00 +0200 becomes
  // 08:00:00, and 10:00:00 -0130 becomes 11:30:00. A second of 60 simply carries into the next
  // minute.
  return date + hours(hour) + minutes(minute) + seconds(second) - offset;
}

}  // namespace vorn::mbox
