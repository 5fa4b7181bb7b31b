// The migration-mode pages: which local domains are moving here from their
// old servers, under which virtual domain, with which old servers and which
// mailboxes already moved.
#pragma once

#include <string>

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/error.h"

namespace vorn::ctl_ng::actions::migrate {

using context::Context;
using elements::Params;

// The labels of the form's fields.
inline constexpr char kVirtualDomainLabel[] = "Виртуальный домен";
inline constexpr char kServersLabel[] =
    "Другие серверы домена (хост:порт - по одному на строку)";
inline constexpr char kEmailsLabel[] =
    "Адреса локальных ящиков (по одному на строку)";

// "migration": the migrating local domains in byte order, or a notice while
// the server's migration mode is off.
tk::Result ListPage(const Context& ctx, structs::Session* session,
                    Params params);
// "migration_edit": the settings of the migrating domain "mail_domain", or,
// with "add" or without a domain, the form that starts a local domain's
// migration, showing the posted values. "err_msg" leads the form.
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "migration_save": checks and stores the posted settings of "mail_domain";
// refused input shows the form again with the reason.
tk::Result Save(const Context& ctx, structs::Session* session, Params params);
// "migration_delete": takes "mail_domain" out of migration.
tk::Result Delete(const Context& ctx, structs::Session* session, Params params);

// Refuses a posted virtual domain, server list or mailbox list longer than
// its bound (commerr::RefuseLong): the form does not type it back, and the
// save does not read it, past its bound.
commerr::Error RefuseLongValues(Params& params);

// Fails unless `domain` is a local domain that is migrating when `migrating`
// is set and is not migrating otherwise: the edit form and the save of a new
// migration take only the latter, those of a migration only the former.
commerr::Error CheckDomain(const Context& ctx, const std::string& domain,
                           bool migrating);

}  // namespace vorn::ctl_ng::actions::migrate
