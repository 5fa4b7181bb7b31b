// Calendars of a mail domain, kept by the domain's storage plugin and
// reached through its Do actions: the user's calendars, access by address
// and by group, calendars shared with a user, calendar objects and their
// attendees. Every action names the domain as "domain" and goes to the
// plugin bound to exactly that domain ("plugin for domain not found"
// otherwise); an answer of another type than the action's fails the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;

Error AddUserCalendar(const Context& ctx, const std::string& domain,
                      const std::string& user, const std::string& name,
                      int64_t from_weeks, int64_t to_weeks, bool allow_fb);
Result<std::vector<vorntypes::Calendar>> GetUserCalendars(
    const Context& ctx, const std::string& domain, const std::string& user);
Result<vorntypes::Calendar> GetUserCalendar(const Context& ctx,
                                            const std::string& domain,
                                            const std::string& user,
                                            int64_t id);
// Sends the calendar's Id, Name, week counts and free/busy flag.
Error UpdateUserCalendar(const Context& ctx, const std::string& domain,
                         const std::string& user,
                         const vorntypes::Calendar& cal);
Error DeleteUserCalendar(const Context& ctx, const std::string& domain,
                         const std::string& user, int64_t id);

Error AddCalendarAccess(const Context& ctx, const std::string& domain,
                        int64_t cal_id, const std::string& access_to,
                        const vorntypes::CalsPermission& perm, bool is_group);
// The grants to addresses, or with `is_group` to groups, in the plugin's
// order.
Result<std::vector<vorntypes::CalendarAccess>> GetCalendarAccess(
    const Context& ctx, const std::string& domain, int64_t cal_id,
    bool is_group);
Error UpdateCalendarAccess(const Context& ctx, const std::string& domain,
                           int64_t cal_id, const std::string& access_to,
                           bool is_group,
                           const vorntypes::CalsPermission& perm);
Error DeleteCalendarAccess(const Context& ctx, const std::string& domain,
                           int64_t cal_id, const std::string& access_to,
                           bool is_group);

// The calendars shared with `user` directly or through `groups` (`cal_id` 0
// for all): by Id, highest first, with the user's own calendars moved ahead
// of the others, each part keeping that order.
Result<std::vector<vorntypes::SharedCalendar>> GetSharedCalendars(
    const Context& ctx, const std::string& domain, const std::string& user,
    const std::vector<std::string>& groups, int64_t cal_id);

// The object travels as "object", a pointer to the caller's record that the
// plugin must not keep beyond the call.
Error AddCalendarObjectData(const Context& ctx, const std::string& user,
                            const std::string& domain,
                            const vorntypes::CalendarObjectWithData& object);
Error UpdateCalendarObjectData(const Context& ctx, const std::string& user,
                               const std::string& domain,
                               const vorntypes::CalendarObjectWithData& object);
// nullopt when the plugin answers with no value: the calendar holds no such
// object.
Result<std::optional<vorntypes::CalendarObjectWithData>> GetCalendarObjectData(
    const Context& ctx, const std::string& domain, int64_t cal_id,
    const std::string& object_uid);
// Renews the calendar's change tag (its update time).
Error UpdateCalendarCtag(const Context& ctx, const std::string& domain,
                         int64_t cal_id);

Result<std::vector<vorntypes::CalendarAttendee>> GetAttendees(
    const Context& ctx, const std::string& domain,
    const std::string& object_uid);
// The attendee travels as "attendee", a pointer to the caller's record.
Error UpdateAttendee(const Context& ctx, const std::string& domain,
                     const std::string& object_uid,
                     const vorntypes::CalendarAttendee& attendee);

// The local domains, in list order, whose plugin answers
// "supports_calendars" with true; a failed call or another answer is no. A
// domain whose plugin cannot be found fails the whole call.
Result<std::vector<std::string>> GetDomainsSupportsCalendars(
    const Context& ctx);

// Whether some local domain offers calendars; a failure is a debug line and
// false.
bool HaveCalendars(const Context& ctx);

}  // namespace vorn::mailstorage
