/*
 * Fits the shared rule pages to the global rules of one mail domain. The function owner describes
 * the texts, action names and store calls for the domain held in the session, and PagesOf turns it
 * into handlers. Pages then wraps the handlers so that a session without a domain gets the domain
 * choice instead.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/global_rules/global_rules.h"
#include "ctl_ng/actions/rule_pages/rule_pages.h"
#include "mailengine/rules/rules.h"

namespace vorn::ctl_ng::actions::global_rules {
namespace {

using context::Context;

// The rules of the posted "mail_domain", which the dispatch put into the
// session's Domain.
rule_pages::Owner owner(const Context& ctx, const structs::Session& session) {
  // Copied so that every store function below can hold its own domain, whatever happens to the
  // session later. ctx is captured by reference, so the returned Owner must not outlive it.
  const std::string domain = session.Domain;
  return {
      .Path = "/ctl",
      .IdName = "mail_domain",
      .IdVal = domain,
      .Actions = {.List = "global_rules",
                  .Edit = "global_rule_edit",
                  .Process = "global_rule_edit_process",
                  .Delete = "global_rule_delete",
                  .Move = "global_rule_move"},
      .ListTitle = fmt::format("Глобальные правила домена: {}", domain),
      .NewTitle = "Новое глобальное правило",
      .EditTitle = "Редактирование глобального правила",
      .FolderOwner = domain,
      .Global = true,
      .Domain = domain,
      .Admin = true,
      .Store = {
          .Names =
              [&ctx, domain] {
                return ::vorn::rules::GlobalRulesNames(ctx, domain);
              },
          .Get =
              [&ctx, domain](int64_t i) {
                return ::vorn::rules::GetGlobalRule(ctx, domain, i);
              },
          .Add =
              [&ctx, domain](const vorntypes::RuleStruct& rule) {
                return ::vorn::rules::AddGlobalRule(ctx, domain, rule);
              },
          .Update =
              [&ctx, domain](const vorntypes::RuleStruct& rule, int64_t i) {
                return ::vorn::rules::UpdateGlobalRule(ctx, domain, rule, i);
              },
          .Remove =
              [&ctx, domain](int64_t i) {
                return ::vorn::rules::RemoveGlobalRule(ctx, domain, i);
              },
          .Move =
              [&ctx, domain](int64_t i, const std::string& direction) {
                return ::vorn::rules::MoveGlobalRule(ctx, domain, i, direction);
              }}};
}

}  // namespace

rule_pages::Pages Pages() {
  // The function itself is passed, not its result: no session, and so no domain, is known when the
  // pages are set up.
  rule_pages::Pages pages = rule_pages::PagesOf(owner);
  // The loop goes over pointers so that each handler is replaced in place. The old handler is
  // moved into the lambda before the assignment overwrites it; captured by reference, the wrapper
  // would call itself without end.
  for (actFunc* page : {&pages.ListPage, &pages.Edit, &pages.EditProcess,
                        &pages.Delete, &pages.Move}) {
    *page = [page = std::move(*page)](const Context& ctx,
                                      structs::Session* session,
                                      elements::Params params) {
      // Checked before the wrapped page runs, so its rule calls are not made for an empty domain.
      if (session->Domain.empty()) return SelectDom(ctx, session, {});
      return page(ctx, session, std::move(params));
    };
  }
  return pages;
}

}  // namespace vorn::ctl_ng::actions::global_rules
