/*
 * Builds the general settings form and answers with it as a page block. Page is the plain view;
 * showPage does the work both for it and for a refused save, taking the rows from getParams,
 * adding the submit row and wrapping them in a form that posts back to /ctl as update_settings. A
 * failure to get the rows ends in a server error page.
 */
#include "ctl_ng/actions/settings/fields.h"
#include "ctl_ng/actions/settings/settings.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/inputs.h"

namespace vorn::ctl_ng::actions::settings {

tk::Result Page(const Context& ctx, structs::Session*, Params) {
  return showPage(ctx, "", nullptr);
}

tk::Result showPage(const Context& ctx, const std::string& refusal,
                    const Params* posted) {
  auto rows = getParams(ctx, posted);
  if (!rows) return tools::TracedServerError(ctx, rows.error());
  rows->push_back(
      elements::Tr({elements::Td({elements::Text("")}),
                    elements::Td({tk::CheckedConfirmedSubmit(
                        "Обновить", "btn btn-outline-success btn-block",
                        "Сервер будет перезапущен")})}));
  elements::El table =
      elements::Table({{"class", "table w-auto"},
                       {"style", "margin-left: auto; margin-right: auto;"}},
                      {elements::Tbody(*std::move(rows))});
  elements::El form = elements::Form(
      {{"action", "/ctl"},
       {"method", "post"},
       {"accept-charset", "utf-8"},
       {"enctype", "application/x-www-form-urlencoded"}},
      {tk::Hidden("action", "update_settings"), std::move(table)});
  std::vector<elements::El> content;
  // The refusal is pushed first so that it stands above the form; with an empty one the form is
  // the only content.
  if (!refusal.empty()) content.push_back(tools::Error(refusal));
  content.push_back(std::move(form));
  return macros::Block(
      "/ctl",
      {.Title = "Основные настройки",
       .Script = elements::Tag("script", {}, {elements::Text(RulesScript())})},
      elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::settings
