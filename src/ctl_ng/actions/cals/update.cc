/*
 * Shows the properties form of one calendar, stores it when posted, and deletes a calendar. Each
 * action parses the id first and reaches storage with the session's own domain and user. Storing
 * and deleting both end on the calendar list.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vornsettings/base/form_text.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {

tk::Result UpdateCalendarPage(const Context& ctx, Session* session,
                              Params params) {
  auto id = CalId(params);
  if (!id) return tools::TracedServerError(ctx, id.error());
  auto cal =
      mailstorage::GetUserCalendar(ctx, session->Domain, session->User, *id);
  if (!cal) return tools::TracedServerError(ctx, cal.error());
  auto rows = CalendarRows(&cal->Name, cal->AllowFreebusy, cal->ShowFromNWeeks,
                           cal->ShowToNWeeks);
  if (!rows) return tools::TracedServerError(ctx, rows.error());
  // The id travels as a hidden field, because UpdateCalendar has to find the same calendar again
  // from the posted form.
  rows->push_back(
      SubmitRow("Сохранить", {{"cal_id", std::to_string(cal->Id)}}));
  // A posted name longer than any is refused, with the stored one shown.
  return CalendarForm(*session, params, "cals_update_calendar",
                      fmt::format("Настройки календаря \"{}\"", cal->Name),
                      *std::move(rows), LongName(PostedRef(params, "name")));
}

// The stored calendar is loaded and its form fields overwritten, so that whatever the form does
// not show is written back as it was.
tk::Result UpdateCalendar(const Context& ctx, Session* session, Params params) {
  auto id = CalId(params);
  if (!id) return tools::TracedServerError(ctx, id.error());
  auto cal =
      mailstorage::GetUserCalendar(ctx, session->Domain, session->User, *id);
  if (!cal) return tools::TracedServerError(ctx, cal.error());
  // The page gets the posted params whole: it needs "cal_id" to load the calendar again and the
  // long "name" to word the refusal.
  if (!LongName(PostedRef(params, "name")).empty()) {
    return UpdateCalendarPage(ctx, session, std::move(params));
  }
  cal->Name = PostedRef(params, "name");
  // The pointers lead into the loaded copy. If the second count does not parse, the first has
  // changed only that copy, as storage is written after the loop.
  for (auto [key, weeks] : {std::pair{"ShowFromNWeeks", &cal->ShowFromNWeeks},
                            std::pair{"ShowToNWeeks", &cal->ShowToNWeeks}}) {
    auto parsed = vornsettings::base::ParseInt64(PostedRef(params, key));
    if (!parsed) return tools::TracedServerError(ctx, parsed.error());
    *weeks = *parsed;
  }
  // Browsers send nothing for a cleared checkbox, so a missing value has to mean false; only "on"
  // turns the flag on.
  cal->AllowFreebusy = PostedRef(params, "AllowFreebusy") == "on";
  if (commerr::Error err = mailstorage::UpdateUserCalendar(
          ctx, session->Domain, session->User, *cal)) {
    return tools::TracedServerError(ctx, err);
  }
  return MyList(ctx, session, {});
}

// No separate lookup is made before deleting; the session's domain and user go into the call along
// with the id.
tk::Result DeleteCalendar(const Context& ctx, Session* session, Params params) {
  auto id = CalId(params);
  if (!id) return tools::TracedServerError(ctx, id.error());
  if (commerr::Error err = mailstorage::DeleteUserCalendar(
          ctx, session->Domain, session->User, *id)) {
    return tools::TracedServerError(ctx, err);
  }
  return MyList(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::cals
