/*
 * Defines how email grants and group grants differ, and the checks and choices that their pages
 * share. The two constants hold the action names and texts, so that the page code needs few
 * branches of its own. CheckCalendar guards access to a calendar, and RefuseGrantee turns down a
 * bad new grantee by showing the list again.
 */
#include "ctl_ng/actions/cals/access.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/uc/uc.h"
#include "panelkit/tk/inputs.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {

// list_title and delete_warning are format strings filled in at run time with one argument each. A
// second {} in either would compile and fail only when the page is built.
const Grantees kEmails = {
    .is_group = false,
    .list_action = "cals_email_access",
    .menu_action = "cals_add_email_access_menu",
    .add_action = "cals_add_email_access",
    .update_action = "cals_update_email_access_perm",
    .delete_action = "cals_delete_email_access",
    .list_title = "Список доступа для адресов email к календарю \"{}\"",
    .delete_warning = "Удалить доступ для email \"{}\"?",
    .column = "email",
    .empty_text = "Адреса email отсутствуют",
    .add_title = "Добавить email",
    .add_label = "Email",
};

const Grantees kGroups = {
    .is_group = true,
    .list_action = "cals_group_access",
    .menu_action = "cals_add_group_access_menu",
    .add_action = "cals_add_group_access",
    .update_action = "cals_update_group_access_perm",
    .delete_action = "cals_delete_group_access",
    .list_title = "Список доступа для групп к календарю \"{}\"",
    .delete_warning = "Удалить доступ для группы \"{}\"?",
    .column = "Группа",
    .empty_text = "Группы отсутствуют",
    .add_title = "Добавить группу",
    .add_label = "Группа",
};

// An administrator passes with no lookup. For others the calendar must be found under the
// session's own domain and user, and a failed lookup is the refusal.
commerr::Error CheckCalendar(const Context& ctx, const Session& session,
                             int64_t id) {
  if (session.IsAdmin) return {};
  auto cal =
      mailstorage::GetUserCalendar(ctx, session.Domain, session.User, id);
  if (!cal) return commerr::Trace(cal.error());
  return {};
}

// Returns nullopt when the grantee is accepted. The length is tested first, then whether anything
// but blanks was posted.
std::optional<tk::Result> RefuseGrantee(const Context& ctx, Session* session,
                                        const Params& params,
                                        const Grantees& kind) {
  const std::string& access_to = PostedRef(params, "access_to");
  const commerr::Length& length =
      kind.is_group ? commerr::kNameLength : commerr::kAddressLength;
  std::string need;
  if (commerr::Longer(access_to, length)) {
    need = length.need;
  } else if (uc::TrimSpace(access_to).empty()) {
    need = "значение не может быть пустым";
  } else {
    return std::nullopt;
  }
  // Carried drops the refused access_to along with the other posted values. The message has to be
  // added afterwards, as Carried would drop it too.
  Params again = Carried(*session, params);
  again["err_msg"] = commerr::Refuse(kind.add_label, need).Text();
  return GrantList(ctx, session, std::move(again), kind);
}

// Rows are label, value, mark. If `current` equals none of the known permissions, no row is marked
// as selected.
tk::Rows PermissionRows(const std::string& current) {
  tk::Rows rows;
  for (const vorntypes::CalsPermission& perm :
       vorntypes::GetCalsPermissions()) {
    rows.push_back({vorntypes::GetCalsPermissionDesc(perm), perm,
                    perm == current ? "selected" : ""});
  }
  return rows;
}

}  // namespace vorn::ctl_ng::actions::cals
