// The calendar pages of both consoles: the calendars of a mail domain (the
// administrator's general ones, a user's own), the calendars shared with a
// user, the four calendar settings, and the access list of one calendar by
// address and by group. The calendars and grants live in the storage
// plugin of the session's Domain; the pages only show and pass on.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::cals {

using context::Context;
using elements::Params;
using structs::Session;

// "calendars": the start page.
tk::Result Calendars(const Context& ctx, Session* session, Params params);
// "cals_domains": the choice of a domain whose storage has calendars.
tk::Result Domains(const Context& ctx, Session* session, Params params);
// "cals_my_list": the calendars of the session's User.
tk::Result MyList(const Context& ctx, Session* session, Params params);
// "cals_shared_list": the calendars shared with the session's User.
tk::Result SharedList(const Context& ctx, Session* session, Params params);
// "cals_add_calendar_page" and "cals_add_calendar".
tk::Result AddCalendarPage(const Context& ctx, Session* session, Params params);
tk::Result AddCalendar(const Context& ctx, Session* session, Params params);
// "cals_update_calendar_page" and "cals_update_calendar".
tk::Result UpdateCalendarPage(const Context& ctx, Session* session,
                              Params params);
tk::Result UpdateCalendar(const Context& ctx, Session* session, Params params);
// "cals_delete_calendar".
tk::Result DeleteCalendar(const Context& ctx, Session* session, Params params);
// "cals_settings" and "cals_settings_update".
tk::Result Settings(const Context& ctx, Session* session, Params params);
tk::Result SettingsUpdate(const Context& ctx, Session* session, Params params);

// "cals_edit_access": the choice between the two access lists.
tk::Result EditAccess(const Context& ctx, Session* session, Params params);
// The grants to addresses: "cals_email_access", "cals_add_email_access_menu",
// "cals_add_email_access", "cals_update_email_access_perm",
// "cals_delete_email_access".
tk::Result EmailAccess(const Context& ctx, Session* session, Params params);
tk::Result AddEmailAccessMenu(const Context& ctx, Session* session,
                              Params params);
tk::Result AddEmailAccess(const Context& ctx, Session* session, Params params);
tk::Result UpdateAccessEmailPermissions(const Context& ctx, Session* session,
                                        Params params);
tk::Result DeleteEmailAccess(const Context& ctx, Session* session,
                             Params params);
// The same for the grants to groups.
tk::Result GroupAccess(const Context& ctx, Session* session, Params params);
tk::Result AddGroupAccessMenu(const Context& ctx, Session* session,
                              Params params);
tk::Result AddGroupAccess(const Context& ctx, Session* session, Params params);
tk::Result UpdateAccessGroupPermissions(const Context& ctx, Session* session,
                                        Params params);
tk::Result DeleteGroupAccess(const Context& ctx, Session* session,
                             Params params);

}  // namespace vorn::ctl_ng::actions::cals
