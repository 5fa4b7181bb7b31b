// The calendar back end behind the calendar address of a mail domain: an
// iCalendar object received by mail becomes a calendar object of the
// domain's storage, attendee states are kept, and invitations go out by
// mail. Everything persistent lives in the storage plugin.
#pragma once

#include <string>
#include <vector>

#include "dav/caldav/ical.h"
#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::caldav {

using commerr::Error;
using commerr::Result;
using context::Context;

// Context keys of the calendar domain and of the acting user.
inline constexpr char kCtxDomain[] = "domain";
inline constexpr char kCtxUser[] = "user";

// Puts the calendar of `ics`, received by mail from `sender` at the
// calendar address of `domain`, as object 0/<UID> of the sender. A
// calendar that does not decode fails with vornerrors::ErrUnreadableMessage.
Error PutIcsFromEmail(const Context& ctx, const std::string& domain,
                      const std::string& sender, const std::string& ics);

// "/caldav/<user>/calendars/" of the context's user.
std::string CalendarHomeSetPath(const Context& ctx);

// Stores `tree` at `path` for the context's user, or, for a user of a
// domain without calendars, records that user's attendee state only.
// Answers the path.
Result<std::string> PutCalendarObject(const Context& ctx,
                                      const std::string& path, Component& tree);

// The object's start and end (zero without an event or a property).
Result<std::pair<vorntypes::Time, vorntypes::Time>> getEventStartEnd(
    Component& tree);
// A DTSTART or DTEND value: YYYYMMDD (midnight) or YYYYMMDDTHHMMSS, in the
// zone of its TZID parameter, else in the server's zone.
Result<vorntypes::Time> convertToTime(const Property& prop);

// Sends the invitation to `recipients` other than `user`.
Error sendInvite(const Context& ctx, const std::string& user,
                 const std::vector<vorntypes::CalendarAttendee>& recipients,
                 Component& tree);
// The invitation message for `recipients` with the iCalendar text twice.
Result<std::string> formInviteMessage(
    const std::string& title, const std::string& sender,
    const std::vector<std::string>& recipients, const std::string& ics);
// Standard base64 in lines of 76, each ending in CR LF.
std::string lineFeededBase64(std::string_view data);

}  // namespace vorn::caldav
