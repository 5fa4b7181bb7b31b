// Pieces of the pages that keep one setting per local mail domain (the DKIM
// keys, migration mode): the table of the domains that have it, with the
// buttons of each, and the first row of its form.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::tools {

using elements::El;

// Fails with "domain <domain> is not a local domain" unless a storage binding
// names `domain`, spelled exactly so: the settings of a domain are kept
// under the spelling the bindings use.
commerr::Error CheckLocalDomain(const context::Context& ctx,
                                const std::string& domain);

// A table under the column `headings` holding `rows`.
El HeadedTable(const std::vector<std::string>& headings, std::vector<El> rows);

// The buttons of a domain's row: `label` posting `action`, and "Удалить"
// posting `delete_action` once the browser has asked `warn`, both with the
// hidden field "mail_domain" = `domain`.
El DomainButtons(const std::string& domain, const std::string& action,
                 const std::string& label, const std::string& delete_action,
                 const std::string& warn);

// The form row "Домен" of a domain whose setting is being changed: its name
// as text and the hidden field "mail_domain".
El FixedDomainRow(const std::string& domain);

// The form row "Домен" of a new setting: a drop-down "mail_domain" of
// `domains` in their order, `chosen` preselected.
El DomainChoiceRow(const std::vector<std::string>& domains,
                   const std::string& chosen);

}  // namespace vorn::ctl_ng::tools
