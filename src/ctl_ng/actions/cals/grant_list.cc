/*
 * Builds the page that shows who may use one calendar, either by email address or by group.
 * GrantList checks the calendar, reads its grants, and puts together the table and the side form
 * for adding another grantee. Each table row holds its own small form for changing the permission
 * and a confirmed delete button. The forms and links repeat the calendar's id, name and domain,
 * because the next request finds the calendar from these posted values.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ctl_ng/actions/cals/access.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/js.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/userdb/groups.h"

namespace vorn::ctl_ng::actions::cals {
namespace {

namespace E = elements;
using vorntypes::CalendarAccess;

// The drop-down of a grant's permission, which posts its row's form as soon
// as another choice is picked. The form's id stands in the script as a
// JavaScript string; the attribute's HTML escaping is the tree's.
El PermissionForm(const std::string& path, const Params& carried,
                  const CalendarAccess& grant, const Grantees& kind) {
  // The id is made from the grantee, so that the script finds the form of its own row: a grant to
  // "sales" gives "form_sales". This relies on a grantee standing only once in the list.
  std::string id = "form_" + grant.AccessTo;
  // The script runs on the select, so this.value is the choice just made. It is copied into a
  // hidden "permissions" input before submit(), which sends the form without a submit button.
  std::string script =
      "var f = document.getElementById('" + tk::JsStringContents(id, false) +
      "'); var i = document.createElement('input'); i.type = 'hidden'; "
      "i.name = 'permissions'; i.value = this.value; f.appendChild(i); "
      "f.submit();";
  Params attrs = {{"method", "post"},
                  {"accept-charset", "utf-8"},
                  {"enctype", "application/x-www-form-urlencoded"},
                  {"action", path},
                  {"id", id}};
  if (kind.is_group) attrs["style"] = "min-width: 400px;";
  return E::Form(
      std::move(attrs),
      {tk::Hidden("action", kind.update_action),
       tk::Hidden("cal_id", PostedRef(carried, "cal_id")),
       tk::Hidden("mail_domain", PostedRef(carried, "mail_domain")),
       tk::Hidden("cal_name", PostedRef(carried, "cal_name")),
       tk::Hidden("access_to", grant.AccessTo),
       tk::BsSelectOnChange("permissions", PermissionRows(grant.Permissions),
                            script)});
}

// Makes one row per grant: the grantee, the permission form and the delete button. The delete
// button carries the same calendar values as the form plus the grantee, which is all that
// ChangeGrant needs to find the grant.
El GrantTable(const std::string& path, const Params& carried,
              const std::vector<CalendarAccess>& grants, const Grantees& kind) {
  tk::Menu menu(path);
  std::vector<El> rows;
  for (const CalendarAccess& grant : grants) {
    // The warning is a field of `kind` and not a literal, so fmt cannot check it when compiling;
    // fmt::runtime says so. Its text must fit the single argument given, the grantee.
    rows.push_back(E::Tr(
        {E::Td({E::Text(grant.AccessTo)}),
         E::Td({PermissionForm(path, carried, grant, kind)}),
         E::Td({menu.ConfirmedMenuItem(
             kind.delete_action, "Удалить", "btn btn-outline-danger",
             fmt::format(fmt::runtime(kind.delete_warning), grant.AccessTo),
             {{"mail_domain", PostedRef(carried, "mail_domain")},
              {"cal_id", PostedRef(carried, "cal_id")},
              {"cal_name", PostedRef(carried, "cal_name")},
              {"access_to", grant.AccessTo}})})}));
  }
  Params attrs = {{"class", "table"}};
  if (!kind.is_group) attrs["id"] = "my_table";
  std::vector<El> header;
  for (const char* name : {kind.column, "Доступ", "Действие"}) {
    header.push_back(E::Th({{"scope", "col"}}, {E::Text(name)}));
  }
  return E::Table(std::move(attrs), {E::Thead({E::Tr(std::move(header))}),
                                     E::Tbody(std::move(rows))});
}

// The groups of the domain that have no grant yet, in byte order.
commerr::Result<tk::Rows> GroupChoices(
    const Context& ctx, const std::string& domain,
    const std::vector<CalendarAccess>& grants) {
  auto groups = userdb::GetGroups(ctx, domain);
  if (!groups) return commerr::Fail(commerr::Trace(groups.error()));
  // Sorted before the rows are made, since the first row becomes the selected one.
  std::sort(groups->begin(), groups->end());
  // Groups that already have a grant are dropped, by a search through the grants for each group.
  // With groups c, a, b and a grant to a, the rows are b, c and b is selected.
  std::erase_if(*groups, [&](const std::string& group) {
    return std::any_of(
        grants.begin(), grants.end(),
        [&](const CalendarAccess& grant) { return grant.AccessTo == group; });
  });
  tk::Rows rows;
  for (const std::string& group : *groups) {
    // rows.empty() is read before the push, so it holds for the first row alone.
    rows.push_back({group, group, rows.empty() ? "selected" : ""});
  }
  return rows;
}

}  // namespace

tk::Result GrantList(const Context& ctx, Session* session, Params params,
                     const Grantees& kind) {
  std::string message = kind.is_group ? "" : PostedRef(params, "err_msg");
  auto id = CalId(params);
  if (!id) return tools::TracedServerError(ctx, id.error());
  // ChangeGrant has run this check already when it ends here, but the page makes it again and so
  // does not depend on its caller.
  if (commerr::Error err = CheckCalendar(ctx, *session, *id)) {
    return tools::TracedServerError(ctx, err);
  }
  auto grants =
      mailstorage::GetCalendarAccess(ctx, session->Domain, *id, kind.is_group);
  if (!grants) return tools::TracedServerError(ctx, grants.error());

  std::string path = tools::ConsolePath(*session);
  // The links carry the calendar on, and nothing else that was posted.
  const Params carried = Carried(*session, params);
  std::vector<El> content;
  if (!message.empty()) content.push_back(tools::Error(message));
  // The list may be empty, and then the alert takes the place of a table with no rows.
  content.push_back(grants->empty() ? Empty(kind.empty_text)
                                    : GrantTable(path, carried, *grants, kind));

  tk::Menu menu(path);
  std::vector<El> controls;
  if (kind.is_group) {
    // Groups are picked from those still without a grant. When none is left the control is left
    // out, as its drop-down would have nothing to offer.
    auto choices = GroupChoices(ctx, session->Domain, *grants);
    if (!choices) return tools::TracedServerError(ctx, choices.error());
    if (!choices->empty()) {
      controls.push_back(SideLine(
          *session, menu.SmallDropListItem(
                        kind.menu_action, "", "access_to", "Добавить",
                        "btn btn-outline-primary", carried, *choices)));
    }
  } else {
    // An address is typed in freely, so this control is there however many grants exist. What was
    // typed is checked by RefuseGrantee on the add.
    controls.push_back(SideLine(
        *session, menu.SmallInputItem(
                      kind.menu_action, "email", "access_to", "Добавить",
                      "btn btn-outline-primary btn-sm btn-block", carried)));
  }
  // CalName gives an empty name when the posted one is too long, and the title then shows empty
  // quotes.
  std::string title =
      fmt::format(fmt::runtime(kind.list_title), CalName(params));
  return macros::Block(
      path,
      {.Title = std::move(title),
       .Controls = std::move(controls),
       .BackAction =
           tk::BackAction{.Action = "cals_edit_access", .Args = carried}},
      E::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::cals
