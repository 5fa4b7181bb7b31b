/*
 * Gives the access pages of a calendar their entry points. EditAccess builds the menu that leads
 * to the two access lists; the other functions are thin wrappers that pass the request to
 * GrantList, AddGrantForm or ChangeGrant. What separates addresses from groups is the Grantees
 * value handed over, kEmails or kGroups, so behaviour common to both belongs in those three
 * functions and not here.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/cals/access.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"

namespace vorn::ctl_ng::actions::cals {

tk::Result EditAccess(const Context&, Session* session, Params params) {
  std::string path = tools::ConsolePath(*session);
  // The same fields go into both links and the back button, so the next page still knows which
  // calendar is meant.
  const Params carried = Carried(*session, params);
  El content = LinkList(path,
                        {{"cals_email_access", "Доступ для пользователей"},
                         {"cals_group_access", "Доступ для групп"}},
                        carried);
  std::string title =
      fmt::format("Редактирование доступа к календарю \"{}\"", CalName(params));
  return macros::Block(
      path,
      {.Title = std::move(title),
       .BackAction = tk::BackAction{.Action = "cals_my_list", .Args = carried}},
      std::move(content));
}

// This page and the four after it pass kEmails, which supplies the wording and the follow-up
// actions for grants to addresses.
tk::Result EmailAccess(const Context& ctx, Session* session, Params params) {
  return GrantList(ctx, session, std::move(params), kEmails);
}
tk::Result AddEmailAccessMenu(const Context& ctx, Session* session,
                              Params params) {
  return AddGrantForm(ctx, session, std::move(params), kEmails);
}
// Adding, updating and deleting run through the same function; only the Change value tells it what
// to do.
tk::Result AddEmailAccess(const Context& ctx, Session* session, Params params) {
  return ChangeGrant(ctx, session, std::move(params), kEmails, Change::kAdd);
}
tk::Result UpdateAccessEmailPermissions(const Context& ctx, Session* session,
                                        Params params) {
  return ChangeGrant(ctx, session, std::move(params), kEmails, Change::kUpdate);
}
tk::Result DeleteEmailAccess(const Context& ctx, Session* session,
                             Params params) {
  return ChangeGrant(ctx, session, std::move(params), kEmails, Change::kDelete);
}

// From here on the five pages repeat with kGroups. Each must keep the Change value of its
// counterpart above.
tk::Result GroupAccess(const Context& ctx, Session* session, Params params) {
  return GrantList(ctx, session, std::move(params), kGroups);
}
tk::Result AddGroupAccessMenu(const Context& ctx, Session* session,
                              Params params) {
  return AddGrantForm(ctx, session, std::move(params), kGroups);
}
tk::Result AddGroupAccess(const Context& ctx, Session* session, Params params) {
  return ChangeGrant(ctx, session, std::move(params), kGroups, Change::kAdd);
}
tk::Result UpdateAccessGroupPermissions(const Context& ctx, Session* session,
                                        Params params) {
  return ChangeGrant(ctx, session, std::move(params), kGroups, Change::kUpdate);
}
tk::Result DeleteGroupAccess(const Context& ctx, Session* session,
                             Params params) {
  return ChangeGrant(ctx, session, std::move(params), kGroups, Change::kDelete);
}

}  // namespace vorn::ctl_ng::actions::cals
