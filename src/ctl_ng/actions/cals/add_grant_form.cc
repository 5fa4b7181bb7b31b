/*
 * Builds the form for granting access to an address or group that was already entered on the list
 * page. The user now chooses the permission, and the form posts to the add action of `kind`; the
 * back button returns to its list.
 */
#include "ctl_ng/actions/cals/access.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"

namespace vorn::ctl_ng::actions::cals {

namespace E = elements;

tk::Result AddGrantForm(const Context& ctx, Session* session, Params params,
                        const Grantees& kind) {
  // Has to come first: a blank or overlong grantee leads back to the list before the form reads or
  // shows it.
  if (std::optional<tk::Result> refused =
          RefuseGrantee(ctx, session, params, kind)) {
    return *std::move(refused);
  }
  std::string path = tools::ConsolePath(*session);
  const Params carried = Carried(*session, params);
  const std::string& access_to = PostedRef(params, "access_to");
  // The grantee appears as plain text, so the submit row sends it again with the calendar's
  // fields. Full permission is preselected.
  std::vector<El> rows = {
      E::Tr({E::Td({E::Text(kind.add_label)}), E::Td({E::Text(access_to)})}),
      E::Tr({E::Td({E::Text("Доступ")}),
             E::Td({tk::BsSelect(
                 "permissions",
                 PermissionRows(vorntypes::kCalsPermissionAll))})}),
      SubmitRow("Добавить", {{"cal_id", PostedRef(carried, "cal_id")},
                             {"mail_domain", PostedRef(carried, "mail_domain")},
                             {"cal_name", PostedRef(carried, "cal_name")},
                             {"access_to", access_to}}),
  };
  return macros::Block(
      path,
      {.Title = kind.add_title,
       .BackAction =
           tk::BackAction{.Action = kind.list_action, .Args = carried}},
      PostForm(path, kind.add_action,
               {CentredTable({}, std::move(rows), " min-width: 400px;")}));
}

}  // namespace vorn::ctl_ng::actions::cals
