/*
 * Draws the form for one domain's migration settings, both for starting a migration and for
 * changing one. The posted domain and "add" decide which: a new migration offers the free domains
 * and shows the posted values, while an existing one fixes the domain and shows what is stored.
 * Save also comes here with its refusals, so the reason travels in "err_msg" and the long-value
 * check runs again. CheckDomain and RefuseLongValues are shared with Save, which keeps both pages
 * to the same rules.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ctl_ng/actions/migrate/migrate.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "migration/migration.h"
#include "panelkit/tk/inputs.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::actions::migrate {
namespace {

using Lines = std::vector<std::string>;

struct Values {
  std::string virtual_domain;
  Lines other_servers;
  Lines local_emails;
};

// The lines of a posted text area.
Lines PostedLines(const Params& params, const std::string& key) {
  const std::string text = tools::Posted(params, key);
  Lines lines;
  for (std::string_view line : vornsettings::base::SplitLines(text)) {
    lines.emplace_back(line);
  }
  return lines;
}

// The local domains that do not migrate, in binding order.
commerr::Result<Lines> NotMigrating(const Context& ctx) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return commerr::Fail(domains.error());
  Lines free;
  for (const std::string& domain : *domains) {
    if (!migration::EnabledForDom(ctx, domain)) free.push_back(domain);
  }
  // An empty choice would give a form that cannot be posted, so having no free domain is an error,
  // and Edit answers with the error page.
  if (free.empty()) {
    return commerr::Fail(commerr::New("no available domains for migration"));
  }
  return free;
}

// Stops at the first read that fails, so the form is not filled with a mix of stored and missing
// settings that a save would then write back.
commerr::Result<Values> Stored(const Context& ctx, const std::string& domain) {
  Values values;
  auto virtual_domain = migration::VirtualDomByDom(ctx, domain);
  if (!virtual_domain) return commerr::Fail(virtual_domain.error());
  values.virtual_domain = *virtual_domain;
  auto servers = migration::GetOtherServers(ctx, domain);
  if (!servers) return commerr::Fail(servers.error());
  values.other_servers = *servers;
  auto emails = migration::GetLocalEmails(ctx, domain);
  if (!emails) return commerr::Fail(emails.error());
  values.local_emails = *emails;
  return values;
}

}  // namespace

commerr::Error RefuseLongValues(Params& params) {
  return commerr::RefuseLong(
      params, {{"virtual_domain", kVirtualDomainLabel, commerr::kDomainLength},
               {"other_servers", kServersLabel, commerr::kListLength},
               {"local_emails", kEmailsLabel, commerr::kListLength}});
}

// The local check comes first, so the message about the migration state is given only for a local
// domain. With `migrating` false and b.test already migrating, the states differ and the error
// reads "domain b.test already enabled for migration".
commerr::Error CheckDomain(const Context& ctx, const std::string& domain,
                           bool migrating) {
  if (commerr::Error err = tools::CheckLocalDomain(ctx, domain)) return err;
  if (migration::EnabledForDom(ctx, domain) == migrating) return {};
  return commerr::Trace(
      commerr::New(fmt::format("domain {} {} enabled for migration", domain,
                               migrating ? "not" : "already")));
}

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  // No value past its bound is typed back, whoever posted it.
  commerr::KeepRefusal(params, "err_msg", RefuseLongValues(params));
  // A reference into `params`, so `params` must outlive it and keep this field unchanged. That
  // holds because KeepRefusal, which may alter the fields, has already run.
  const std::string& domain = tools::PostedRef(params, "mail_domain");
  const bool add = !tools::Posted(params, "add").empty();
  Values values;
  std::vector<elements::El> rows;
  // No domain at all also means a new migration, so opening the page bare gives the choice of free
  // domains. A domain posted with "add" is checked first, and then passed to the choice row to be
  // preselected.
  if (domain.empty() || add) {
    if (!domain.empty()) {
      if (commerr::Error err = CheckDomain(ctx, domain, false)) {
        return tools::TracedServerError(ctx, err);
      }
    }
    auto free = NotMigrating(ctx);
    if (!free) return tools::TracedServerError(ctx, free.error());
    rows.push_back(tools::DomainChoiceRow(*free, domain));
    // Taken from the post so that input refused by Save comes back as typed. In the other branch
    // the stored values win, and what was typed is dropped.
    values = {tools::Posted(params, "virtual_domain"),
              PostedLines(params, "other_servers"),
              PostedLines(params, "local_emails")};
  } else {
    if (commerr::Error err = CheckDomain(ctx, domain, true)) {
      return tools::TracedServerError(ctx, err);
    }
    auto stored = Stored(ctx, domain);
    if (!stored) return tools::TracedServerError(ctx, stored.error());
    values = *std::move(stored);
    rows.push_back(tools::FixedDomainRow(domain));
  }

  using Item = std::vector<std::any>;
  // Each item is a number, field name, label and value held in std::any. The labels are wrapped in
  // std::string because a bare char array would be held as a const char*, and std::any gives a
  // value back only under its exact type.
  auto fields = tools::ConstructParams(
      {Item{int64_t{1}, std::string("virtual_domain"),
            std::string(kVirtualDomainLabel), values.virtual_domain},
       Item{int64_t{5}, std::string("other_servers"),
            std::string(kServersLabel), values.other_servers},
       Item{int64_t{5}, std::string("local_emails"), std::string(kEmailsLabel),
            values.local_emails}});
  if (!fields) return tools::TracedServerError(ctx, fields.error());
  for (auto& row : *fields) rows.push_back(std::move(row));
  rows.push_back(tools::LabelRow(
      "",
      tk::Submit("Сохранить параметры", "btn btn-outline-success btn-block")));

  std::vector<elements::El> form = {tk::Hidden("action", "migration_save"),
                                    tools::ContentTable(std::move(rows))};
  // Carries the mode over to the save. Without it Save would expect a domain that already migrates
  // and would refuse the new one as "not enabled".
  if (add) form.push_back(tk::Hidden("add", "true"));
  std::vector<elements::El> content;
  if (std::string err = tools::Posted(params, "err_msg"); !err.empty()) {
    content.push_back(tools::Error(err));
  }
  content.push_back(tools::SettingsForm(std::move(form)));
  return macros::Block("/ctl",
                       {.Title = "Параметры миграции",
                        .BackAction = tk::BackAction{.Action = "migration"}},
                       elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::migrate
