/*
 * Shows the common calendar settings as a form and stores them when it is posted. Settings reads
 * the current values and builds the rows; SettingsUpdate checks the posted text, sets the values,
 * saves the configuration and returns to the calendar menu. Both take the field names from the
 * settings objects, so the form and its reader agree.
 */
#include "lib/vornsettings/settings.h"

#include <any>

#include "cfg/syscfg.h"
#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/base/form_text.h"
#include "util/senders.h"

namespace vorn::ctl_ng::actions::cals {

tk::Result Settings(const Context& ctx, Session*, Params) {
  const auto& cals = vornsettings::FromContext(ctx).Cals;
  bool allow_fb = false;
  int64_t from = 0, to = 0;
  std::string sender;
  // The reads report failure by panicking, which PanicToError turns into an error to return. The
  // variables are declared outside the lambda because the rows below need them after it ends.
  commerr::Error err = noerrors::PanicToError([&] {
    allow_fb = cals.AllowFreebusy.MustGet(ctx);
    from = cals.ShowFromNWeeks.MustGet(ctx);
    to = cals.ShowToNWeeks.MustGet(ctx);
    sender = util::CalendarSenderLP(ctx);
  });
  if (err) return tools::TracedServerError(ctx, err);
  using Item = std::vector<std::any>;
  // Values go in as std::any, which keeps the exact type, so numbers are int64_t and texts
  // std::string.
  auto rows = tools::ConstructParams({
      Item{int64_t{4}, cals.AllowFreebusy.Name(),
           std::string("Доступ к Free/Busy по умолчанию"), allow_fb},
      Item{int64_t{3}, cals.ShowFromNWeeks.Name(), std::string(kFromWeeksLabel),
           from},
      Item{int64_t{3}, cals.ShowToNWeeks.Name(), std::string(kToWeeksLabel),
           to},
      Item{int64_t{1}, cals.SenderLP.Name(),
           std::string("Локальная часть (до @) адреса отправителя оповещений"),
           sender},
  });
  if (!rows) return tools::TracedServerError(ctx, rows.error());
  rows->push_back(SubmitRow("Сохранить", {}));
  return macros::Block("/ctl",
                       {.Title = "Общие настройки календарей",
                        .BackAction = tk::BackAction{.Action = "calendars"}},
                       PostForm("/ctl", "cals_settings_update",
                                {CentredTable({}, *std::move(rows))}));
}

// Both week counts are checked before anything is stored, so that a refused
// form changes no setting.
tk::Result SettingsUpdate(const Context& ctx, Session* session, Params params) {
  // The role is tested before any posted value is looked at.
  if (!session->IsAdmin) {
    return tools::TracedServerError(
        ctx, commerr::New("calendar settings: not the administrator"));
  }
  const auto& cals = vornsettings::FromContext(ctx).Cals;
  // The parsed numbers are thrown away, since only the success matters here; the setters below
  // take the text again. If the first count is "4" and the second "x", the request ends here and
  // the 4 is not stored.
  for (const auto* weeks : {&cals.ShowFromNWeeks, &cals.ShowToNWeeks}) {
    auto parsed =
        vornsettings::base::ParseInt64(PostedRef(params, weeks->Name()));
    if (!parsed) return tools::TracedServerError(ctx, parsed.error());
  }
  // A local part longer than any address is not stored.
  if (commerr::Longer(PostedRef(params, cals.SenderLP.Name()),
                      commerr::kAddressLength)) {
    return tools::TracedServerError(
        ctx, commerr::New("calendar settings: sender longer than an address"));
  }
  // SaveCfg stands last, so that it runs once all four values are set. A panic in a setter skips
  // the setters after it and the save.
  commerr::Error err = noerrors::PanicToError([&] {
    for (const auto* weeks : {&cals.ShowFromNWeeks, &cals.ShowToNWeeks}) {
      weeks->SetFromWeb(ctx, PostedRef(params, weeks->Name()));
    }
    cals.AllowFreebusy.SetFromWeb(ctx,
                                  PostedRef(params, cals.AllowFreebusy.Name()));
    cals.SenderLP.SetFromWeb(ctx, PostedRef(params, cals.SenderLP.Name()));
    cfg::SaveCfg();
  });
  if (err) return tools::TracedServerError(ctx, err);
  // Empty params keep the posted settings out of the links of the menu page.
  return Calendars(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::cals
