// Date conditions: the day of delivery against the rule's day (UTC).
#include <fmt/format.h>

#include <chrono>

#include "lib/commerr/commerr.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

namespace {

// Compiles a date rule into a predicate on the clock. The rule's day is parsed once into the UTC
// second of its midnight, and each evaluation compares the current time with it; nothing is read
// from the message. A day runs from that second d to d + 86399 with both ends included, which is
// why "=" and "<=" add this constant and ">=" does not.
constexpr int64_t kDayLast = 86399;

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int toInt(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

Result<int64_t> parseRuleDate(std::string_view text) {
  auto bad = [&] {
    return commerr::Fail(commerr::New(fmt::format(
        "parsing time \"{}\" as \"YYYY-MM-DD\": cannot parse", text)));
  };
  // Runs before any indexing: nine characters cover text[4] and text[7] and leave at least one for
  // the day.
  if (text.size() < 9 || text[4] != '-' || text[7] != '-') return bad();
  std::string_view year = text.substr(0, 4), month = text.substr(5, 2),
                   day = text.substr(8);
  // One space may pad the day, so "2024-03- 5" is the 5th; a second space stays and fails the
  // digit check.
  if (day.starts_with(' ')) day.remove_prefix(1);
  if (!digits(year) || !digits(month) || !digits(day) || day.size() > 2) {
    return bad();
  }
  const std::chrono::year_month_day ymd{
      std::chrono::year(toInt(year)),
      std::chrono::month(static_cast<unsigned>(toInt(month))),
      std::chrono::day(static_cast<unsigned>(toInt(day)))};
  // Digits alone let month 13 or February 30 through; the calendar check must come before the
  // conversion to days.
  if (!ymd.ok()) {
    return commerr::Fail(commerr::New(
        fmt::format("parsing time \"{}\": day out of range", text)));
  }
  return std::chrono::sys_seconds(std::chrono::sys_days(ymd))
      .time_since_epoch()
      .count();
}

Result<ruleCondFunc> rulesCondDateProcess(const Context&,
                                          const Values& values) {
  if (values.size() != 2) return commerr::Fail(commerr::Trace(errRulesNoArgs));
  auto day = parseRuleDate(values[1]);
  if (!day) return commerr::Fail(commerr::Trace(day.error()));
  const int64_t d = *day;
  bool (*test)(int64_t, int64_t);
  if (values[0] == "=") {
    test = [](int64_t now, int64_t d) {
      return d <= now && now <= d + kDayLast;
    };
  } else if (values[0] == "<=") {
    test = [](int64_t now, int64_t d) { return now <= d + kDayLast; };
  } else if (values[0] == ">=") {
    test = [](int64_t now, int64_t d) { return now >= d; };
  } else {
    return commerr::Fail(commerr::Trace(unknownOperator()));
  }
  return ruleCondFunc([d, test](const Context&, const DeliveryItem&,
                                ImapMessage&) -> Result<bool> {
    // The clock is read here and not at compile time, so a predicate kept past midnight sees the
    // new day. Dropping the fraction keeps 23:59:59.9 within d + 86399.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return test(now, d);
  });
}

}  // namespace vorn::rules
