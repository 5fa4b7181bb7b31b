/*
 * Builds the form that creates or replaces the DKIM key of a mail domain. A posted domain that has
 * a key is shown fixed with its current selector; otherwise the form offers the domains without
 * one. Save calls GenPage again with "err_msg" set when it refuses a value, so one function draws
 * both the first form and the refused one, and the refusal text decides which values fill it.
 */
#include "ctl_ng/actions/dkim/dkim.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "dkim/dkim.h"
#include "lib/commerr/refusal.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::actions::dkim {
namespace {

namespace keys = ::vorn::dkim;

// The local domains without a key, in binding order.
commerr::Result<std::vector<std::string>> Keyless(const Context& ctx) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return commerr::Fail(domains.error());
  std::vector<std::string> keyless;
  for (const std::string& domain : *domains) {
    auto txt = keys::GetDnsTxt(ctx, domain);
    if (txt) continue;
    // Only this error means that a domain has no key. Any other failure ends the whole list, or a
    // domain whose key could not be read would be offered as one without a key.
    if (!commerr::Is(txt.error(), keys::ErrNoDkimKeyForDomain)) {
      return commerr::Fail(txt.error());
    }
    keyless.push_back(domain);
  }
  return keyless;
}

}  // namespace

tk::Result GenPage(const Context& ctx, structs::Session*, Params params) {
  const std::string& domain = tools::PostedRef(params, "mail_domain");
  // Longer than any domain, it would be copied into every key looked up.
  if (commerr::Longer(domain, commerr::kDomainLength)) {
    return tools::TracedServerError(
        ctx, commerr::Trace(commerr::New("mail domain too long")));
  }
  const std::string refusal = tools::Posted(params, "err_msg");
  std::vector<elements::El> rows;
  std::string selector = "mail";
  // An empty domain gets the error of a domain without a key, so opening the form for a new key
  // needs no lookup and ends in the domain choice below.
  auto current = domain.empty()
                     ? commerr::Result<keys::KeySelector>(
                           commerr::Fail(keys::ErrNoDkimKeyForDomain))
                     : keys::GetPrivKeySelector(ctx, domain);
  // A domain posted without a refusal must already have a key: any lookup error, the no-key one
  // included, is then a server error. After a refusal the same errors lead to the domain choice
  // instead.
  if (current) {
    selector = current->selector;
    rows.push_back(tools::FixedDomainRow(domain));
  } else if (!domain.empty() && refusal.empty()) {
    return tools::TracedServerError(ctx, current.error());
  } else {
    // A new key; a refused one keeps the domain that was chosen.
    auto keyless = Keyless(ctx);
    if (!keyless) return tools::TracedServerError(ctx, keyless.error());
    // With a.com and b.com keyless, a.com is chosen when no domain was posted, and b.com when the
    // refused form had b.com. With no keyless domain and none posted, the chosen value is empty.
    rows.push_back(tools::DomainChoiceRow(*keyless, !domain.empty() ? domain
                                                    : keyless->empty()
                                                        ? ""
                                                        : keyless->front()));
  }

  using Item = std::vector<std::any>;
  // A new key starts at the smallest size, whatever the current one is.
  vorntypes::SettingsDesc desc = {
      Item{int64_t{1}, std::string("selector"), std::string("Селектор"),
           selector},
      Item{int64_t{6}, std::string("bits"), std::string("Размер ключа в битах"),
           int64_t{1024}, int64_t{1024}}};
  // A refused form comes back as it was typed.
  auto fields = tools::ConstructParams(
      refusal.empty() ? desc : tools::WithPosted(std::move(desc), params));
  if (!fields) return tools::TracedServerError(ctx, fields.error());
  for (auto& row : *fields) rows.push_back(std::move(row));
  rows.push_back(tools::LabelRow(
      "", tk::Submit("Сохранить ключ", "btn btn-outline-success btn-block")));

  return macros::Block(
      "/ctl",
      {.Title = "Создать ключ DKIM",
       .BackAction = tk::BackAction{.Action = "dkim"}},
      elements::Group(
          {refusal.empty() ? elements::Group({}) : tk::Alert("danger", refusal),
           tools::SettingsForm({tk::Hidden("action", "save_dkim_key"),
                                tools::ContentTable(std::move(rows))})}));
}

}  // namespace vorn::ctl_ng::actions::dkim
