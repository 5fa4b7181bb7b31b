// Event times in the zone named by TZID, with the system's zone database.
#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "dav/caldav/backend.h"
#include "lib/commerr/commerr.h"

namespace vorn::caldav {
namespace {

// The zone of TZID; null for none or an unknown one.
const date::time_zone* Zone(const Property& prop) {
  auto tzid = prop.Params.find("TZID");
  if (tzid == prop.Params.end() || tzid->second.empty()) return nullptr;
  try {
    return date::locate_zone(tzid->second.front());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The server's zone is the one of the C library (TZ, else /etc/localtime),
// as everywhere else in the server.
vorntypes::Time LocalTime(int year, int month, int day, int hour, int minute,
                          int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

bool Digits(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<vorntypes::Time> convertToTime(const Property& prop) {
  std::string_view value = prop.Value;
  // A date and time with a trailing "Z" is in UTC whatever TZID says; the
  // usual form of clients that send times without a zone table.
  bool utc = value.size() == 16 && value.back() == 'Z';
  if (utc) value.remove_suffix(1);
  bool with_time = value.find('T') != std::string::npos;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool ok = value.size() == (with_time ? 15u : 8u) &&
            Digits(value.substr(0, 4), year) &&
            Digits(value.substr(4, 2), month) &&
            Digits(value.substr(6, 2), day);
  if (ok && with_time) {
    ok = value[8] == 'T' && Digits(value.substr(9, 2), hour) &&
         Digits(value.substr(11, 2), minute) &&
         Digits(value.substr(13, 2), second);
  }
  auto bad = [&] {
    return commerr::Fail(
        commerr::New(fmt::format("bad {} value: {}", prop.Name, prop.Value)));
  };
  if (!ok) return bad();
  // Built only once every field was read: the checks above stop at the
  // first one that fails.
  date::year_month_day ymd{date::year(year), date::month(month),
                           date::day(day)};
  if (!ymd.ok()) return bad();
  if (utc) {
    auto sys = date::sys_days(ymd) + std::chrono::hours(hour) +
               std::chrono::minutes(minute) + std::chrono::seconds(second);
    return vorntypes::Time(
        std::chrono::duration_cast<vorntypes::Time::duration>(
            sys.time_since_epoch()));
  }
  const date::time_zone* zone = Zone(prop);
  if (!zone) return LocalTime(year, month, day, hour, minute, second);
  try {
    auto local = date::local_days(ymd) + std::chrono::hours(hour) +
                 std::chrono::minutes(minute) + std::chrono::seconds(second);
    auto sys = zone->to_sys(local, date::choose::earliest);
    return vorntypes::Time(
        std::chrono::duration_cast<vorntypes::Time::duration>(
            sys.time_since_epoch()));
  } catch (const std::exception& e) {
    return commerr::Fail(commerr::New(e.what()));
  }
}

Result<std::pair<vorntypes::Time, vorntypes::Time>> getEventStartEnd(
    Component& tree) {
  std::pair<vorntypes::Time, vorntypes::Time> times;
  Component* event = FirstEvent(tree);
  if (!event) return times;
  if (Property* start = FirstProp(*event, "DTSTART")) {
    auto at = convertToTime(*start);
    if (!at) return commerr::Fail(at.error());
    times.first = *at;
  }
  if (Property* end = FirstProp(*event, "DTEND")) {
    auto at = convertToTime(*end);
    if (!at) return commerr::Fail(at.error());
    times.second = *at;
  }
  return times;
}

}  // namespace vorn::caldav
