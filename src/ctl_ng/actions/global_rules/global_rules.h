// The administrator's pages of a mail domain's global rules: the choice of
// the domain, its rule list and the rule editor, all under "/ctl" with the
// domain carried in "mail_domain".
#pragma once

#include "ctl_ng/actions/rule_pages/rule_pages.h"

namespace vorn::ctl_ng::actions::global_rules {

// What the domain choice says while no domain is bound: global rules belong
// to a bound domain.
inline constexpr char kNoDomain[] =
    "Нет почтовых доменов. Сначала привяжите домен к хранилищу почты: "
    "«Хранилища почты» → «Добавить хранилище».";

// "global_rules_domains": the bound domains, the first one chosen; with
// none, kNoDomain.
tk::Result SelectDom(const context::Context& ctx, structs::Session* session,
                     elements::Params params);
// "global_rules", "global_rule_edit", "global_rule_edit_process",
// "global_rule_delete" and "global_rule_move", for the posted "mail_domain";
// posted without one (the choice of a page from before the last binding
// went), the domain choice.
rule_pages::Pages Pages();

}  // namespace vorn::ctl_ng::actions::global_rules
