/*
 * Creates a calendar in two steps. AddCalendarPage shows a form filled with the configured
 * defaults, and AddCalendar hands the posted values to the storage plugin and returns to the list.
 * Both check the length of the name, and AddCalendar falls back to the form when it is too long.
 */
#include <cstdint>
#include <limits>

#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vornsettings/settings.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {
namespace {

namespace E = elements;

// A week count for a new calendar: a decimal number beyond the 64-bit range
// gives the nearest limit, any other text that is no number gives 0.
int64_t WeeksOrZero(const std::string& text) {
  // "12" is used as it is. "99999999999999999999" does not fit, but is all digits and gives the
  // maximum, with a leading "-" the minimum. "12a" and a lone "-" give 0.
  if (auto weeks = vornsettings::base::ParseInt64(text)) return *weeks;
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  return negative ? std::numeric_limits<int64_t>::min()
                  : std::numeric_limits<int64_t>::max();
}

}  // namespace

tk::Result AddCalendarPage(const Context& ctx, Session* session,
                           Params params) {
  const auto& settings = vornsettings::FromContext(ctx).Cals;
  bool allow_fb = false;
  int64_t from = 0, to = 0;
  // MustGet reports a failed read by a panic, not by a result. PanicToError turns it into an
  // error, so one check covers all three settings.
  commerr::Error err = noerrors::PanicToError([&] {
    from = settings.ShowFromNWeeks.MustGet(ctx);
    to = settings.ShowToNWeeks.MustGet(ctx);
    allow_fb = settings.AllowFreebusy.MustGet(ctx);
  });
  if (err) return tools::TracedServerError(ctx, err);
  auto rows = CalendarRows(nullptr, allow_fb, from, to);
  if (!rows) return tools::TracedServerError(ctx, rows.error());
  // A name longer than any is refused, and not shown again.
  const std::string refusal = LongName(PostedRef(params, "cal_name"));
  const std::string& name = CalName(params);
  // Goes in front of the finished rows, so the name stands above the settings.
  rows->insert(rows->begin(),
               E::Tr({E::Td({E::Text("Название")}), E::Td({E::Text(name)})}));
  // The name row is plain text and posts nothing, so the submit row has to send the name along.
  rows->push_back(SubmitRow("Добавить", {{"cal_name", name}}));
  return CalendarForm(*session, params, "cals_add_calendar",
                      "Добавить календарь", *std::move(rows), refusal);
}

tk::Result AddCalendar(const Context& ctx, Session* session, Params params) {
  // Checked before the storage is called; AddCalendarPage finds the same refusal again and shows
  // it.
  if (!LongName(PostedRef(params, "cal_name")).empty()) {
    return AddCalendarPage(ctx, session, std::move(params));
  }
  commerr::Error err = mailstorage::AddUserCalendar(
      ctx, session->Domain, session->User, PostedRef(params, "cal_name"),
      WeeksOrZero(PostedRef(params, "ShowFromNWeeks")),
      WeeksOrZero(PostedRef(params, "ShowToNWeeks")),
      PostedRef(params, "AllowFreebusy") == "on");
  if (err) return tools::TracedServerError(ctx, err);
  // Empty parameters keep the posted form fields out of the list page.
  return MyList(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::cals
