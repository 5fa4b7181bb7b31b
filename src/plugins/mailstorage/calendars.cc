/*
 * Turns each calendar operation into a named action for the plugin bound to the domain. Most go
 * through one of two helpers, which find the plugin, add "domain" to the parameters and send the
 * action: Ask returns an answer of a fixed type, Tell reports only failure. GetCalendarObjectData
 * takes the same steps itself because an empty answer has a meaning there, and GetSharedCalendars
 * reorders what it receives. The action names and parameter keys are plain strings agreed with the
 * plugins, so the compiler does not notice a misspelt one.
 */
#include "plugins/mailstorage/calendars.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/lookup.h"

namespace vorn::mailstorage {
namespace {

using vorntypes::Calendar;
using vorntypes::CalendarAccess;
using vorntypes::CalendarAttendee;
using vorntypes::CalendarObjectWithData;
using vorntypes::SharedCalendar;

// The action's answer from the plugin of `domain`, which the parameters
// name as "domain".
template <typename T>
Result<T> Ask(const Context& ctx, const std::string& domain,
              const std::string& action, Params params) {
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // Written after the caller's parameters are in place, so this value wins over a "domain" entry
  // among them.
  params["domain"] = domain;
  auto answer = DoAs<T>(ctx, **plugin, action, std::move(params));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

// The counterpart of Ask for actions whose answer does not matter, such as a deletion. It takes
// the same steps, but success is an empty Error and nothing the plugin returned reaches the
// caller.
Error Tell(const Context& ctx, const std::string& domain,
           const std::string& action, Params params) {
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) return commerr::Trace(plugin.error());
  params["domain"] = domain;
  Error err = DoIgnore(ctx, **plugin, action, std::move(params));
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace

// No id is returned: Tell drops the answer, so a caller that needs the new calendar's id has to
// read the list again with GetUserCalendars.
Error AddUserCalendar(const Context& ctx, const std::string& domain,
                      const std::string& user, const std::string& name,
                      int64_t from_weeks, int64_t to_weeks, bool allow_fb) {
  return Tell(ctx, domain, "cals_add_calendar",
              {{"name", name},
               {"user", user},
               {"from_weeks", from_weeks},
               {"to_weeks", to_weeks},
               {"allow_fb", allow_fb}});
}

Result<std::vector<Calendar>> GetUserCalendars(const Context& ctx,
                                               const std::string& domain,
                                               const std::string& user) {
  return Ask<std::vector<Calendar>>(ctx, domain, "cals_get_user_calendars",
                                    {{"user", user}});
}

Result<Calendar> GetUserCalendar(const Context& ctx, const std::string& domain,
                                 const std::string& user, int64_t id) {
  return Ask<Calendar>(ctx, domain, "cals_get_user_calendar",
                       {{"user", user}, {"cal_id", id}});
}

// The record's fields are renamed to the keys that AddUserCalendar uses, for example
// ShowFromNWeeks to "from_weeks", with "cal_id" added to say which calendar is meant. A new field
// of Calendar is not sent until it is listed here.
Error UpdateUserCalendar(const Context& ctx, const std::string& domain,
                         const std::string& user, const Calendar& cal) {
  return Tell(ctx, domain, "cals_update_calendar",
              {{"user", user},
               {"cal_id", cal.Id},
               {"name", cal.Name},
               {"from_weeks", cal.ShowFromNWeeks},
               {"to_weeks", cal.ShowToNWeeks},
               {"allow_fb", cal.AllowFreebusy}});
}

Error DeleteUserCalendar(const Context& ctx, const std::string& domain,
                         const std::string& user, int64_t id) {
  return Tell(ctx, domain, "cals_delete_calendar",
              {{"user", user}, {"cal_id", id}});
}

// Names the calendar by its id alone; unlike the calls above, no owner is sent. `is_group` tells
// the plugin whether `access_to` is a group or an address.
Error AddCalendarAccess(const Context& ctx, const std::string& domain,
                        int64_t cal_id, const std::string& access_to,
                        const vorntypes::CalsPermission& perm, bool is_group) {
  return Tell(ctx, domain, "cals_add_calendar_access",
              {{"access_to", access_to},
               {"cal_id", cal_id},
               {"permissions", perm},
               {"is_group", is_group}});
}

Result<std::vector<CalendarAccess>> GetCalendarAccess(const Context& ctx,
                                                      const std::string& domain,
                                                      int64_t cal_id,
                                                      bool is_group) {
  return Ask<std::vector<CalendarAccess>>(
      ctx, domain, "cals_get_calendar_access",
      {{"cal_id", cal_id}, {"is_group", is_group}});
}

// Here `is_group` comes before `perm`, the reverse of AddCalendarAccess.
Error UpdateCalendarAccess(const Context& ctx, const std::string& domain,
                           int64_t cal_id, const std::string& access_to,
                           bool is_group,
                           const vorntypes::CalsPermission& perm) {
  return Tell(ctx, domain, "cals_update_calendar_access",
              {{"cal_id", cal_id},
               {"access_to", access_to},
               {"permissions", perm},
               {"is_group", is_group}});
}

// `is_group` is part of what identifies the grant, next to the calendar and the name, so it has to
// match the value the grant was added with.
Error DeleteCalendarAccess(const Context& ctx, const std::string& domain,
                           int64_t cal_id, const std::string& access_to,
                           bool is_group) {
  return Tell(
      ctx, domain, "cals_delete_calendar_access",
      {{"cal_id", cal_id}, {"access_to", access_to}, {"is_group", is_group}});
}

// Orders the plugin's answer in two passes. For the user "me", the Ids 3 (other), 7 (me), 5 (me),
// 9 (other) become 9, 7, 5, 3 after the sort and 7, 5, 9, 3 after the partition.
Result<std::vector<SharedCalendar>> GetSharedCalendars(
    const Context& ctx, const std::string& domain, const std::string& user,
    const std::vector<std::string>& groups, int64_t cal_id) {
  auto calendars = Ask<std::vector<SharedCalendar>>(
      ctx, domain, "cals_get_shared_calendars",
      {{"user", user}, {"groups", groups}, {"cal_id", cal_id}});
  // Returned as it is, because Ask has already traced the error.
  if (!calendars) return calendars;
  std::stable_sort(calendars->begin(), calendars->end(),
                   [](const SharedCalendar& a, const SharedCalendar& b) {
                     return a.Id > b.Id;
                   });
  std::stable_partition(
      calendars->begin(), calendars->end(),
      [&](const SharedCalendar& cal) { return cal.Owner == user; });
  return calendars;
}

// `user` comes before `domain` here and in UpdateCalendarObjectData, the reverse of the calendar
// calls above. Both are strings, so swapped arguments still compile.
Error AddCalendarObjectData(const Context& ctx, const std::string& user,
                            const std::string& domain,
                            const CalendarObjectWithData& object) {
  return Tell(ctx, domain, "cals_add_calendar_object_data",
              {{"object", &object}, {"user", user}});
}

Error UpdateCalendarObjectData(const Context& ctx, const std::string& user,
                               const std::string& domain,
                               const CalendarObjectWithData& object) {
  return Tell(ctx, domain, "cals_update_calendar_object_data",
              {{"object", &object}, {"user", user}});
}

// Calls Do directly so that three answers can be told apart: a record, no value, and a value of
// some other type, which is an error.
Result<std::optional<CalendarObjectWithData>> GetCalendarObjectData(
    const Context& ctx, const std::string& domain, int64_t cal_id,
    const std::string& object_uid) {
  const std::string action = "cals_get_calendar_object_data";
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  auto answer = (*plugin)->Do(
      ctx, action,
      {{"domain", domain}, {"cal_id", cal_id}, {"object_uid", object_uid}});
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  // Tested before the cast, because any_cast on an empty std::any also gives null and "no such
  // object" would then be reported as a wrong answer.
  if (!answer->has_value()) return std::nullopt;
  // The pointer form of any_cast returns null on a mismatch instead of throwing. The type has to
  // match exactly, so a plugin that answers with a pointer to the record is refused too.
  if (auto* object = std::any_cast<CalendarObjectWithData>(&*answer)) {
    return std::move(*object);
  }
  return commerr::Fail(commerr::Trace(WrongAnswer(action, *answer)));
}

Error UpdateCalendarCtag(const Context& ctx, const std::string& domain,
                         int64_t cal_id) {
  return Tell(ctx, domain, "cals_update_calendar_updated_at",
              {{"cal_id", cal_id}});
}

// Attendees are found by the object's uid within the domain; no calendar id is sent.
Result<std::vector<CalendarAttendee>> GetAttendees(
    const Context& ctx, const std::string& domain,
    const std::string& object_uid) {
  return Ask<std::vector<CalendarAttendee>>(ctx, domain, "cals_get_attendees",
                                            {{"object_uid", object_uid}});
}

Error UpdateAttendee(const Context& ctx, const std::string& domain,
                     const std::string& object_uid,
                     const CalendarAttendee& attendee) {
  return Tell(ctx, domain, "cals_update_attendee",
              {{"object_uid", object_uid}, {"attendee", &attendee}});
}

Result<std::vector<std::string>> GetDomainsSupportsCalendars(
    const Context& ctx) {
  // Asks plugins across the local domains rather than one plugin, and sends the action without
  // parameters, not even "domain".
  auto domains = DomainsAnsweringYes(ctx, "supports_calendars");
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  return domains;
}

// Reduces the list to yes or no. Since an error counts as no, one domain bound to a plugin that is
// not loaded makes this false even when another domain offers calendars.
bool HaveCalendars(const Context& ctx) {
  auto domains = GetDomainsSupportsCalendars(ctx);
  if (!domains) {
    journal::Debug(ctx, commerr::Trace(domains.error()));
    return false;
  }
  return !domains->empty();
}

}  // namespace vorn::mailstorage
