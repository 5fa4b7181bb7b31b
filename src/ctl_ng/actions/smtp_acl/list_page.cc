/*
 * Renders and changes any of the access lists from its AclList row. ListPage reads the entries
 * through the row's `listed` and builds the add form and the table. Change checks the posted
 * value, runs the given store operation and ends in ListPage, so the page shows what is stored
 * after the change.
 */
#include "ctl_ng/actions/smtp_acl/list_page.h"

#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::smtp_acl {

tk::Result ListPage(const Context& ctx, const AclList& list,
                    const std::string& refusal) {
  auto entries = list.listed(ctx);
  // Entries are read before anything is built, so a failed read gives the error page alone.
  if (!entries) return tools::TracedServerError(ctx, entries.error());
  tk::Result result{.Title = list.title};
  result.Controls.push_back(elements::Li(
      {{"style", "max-width: 230px;"}},
      {tk::NewMenu("/ctl").SmallInputItem(list.add_action, list.placeholder,
                                          list.field, "Добавить",
                                          "btn btn-outline-primary", {})}));
  elements::El rows = tools::ValueRows({.Heading = list.heading,
                                        .Class = list.table_class,
                                        .Button = "Удалить из списка",
                                        .Action = list.remove_action,
                                        .Field = list.field,
                                        .Empty = list.empty},
                                       *entries);
  // Without a refusal the rows are the whole block; otherwise the alert is grouped in front of
  // them.
  if (refusal.empty()) {
    return macros::Block("/ctl", std::move(result), std::move(rows));
  }
  return macros::Block(
      "/ctl", std::move(result),
      elements::Group({tools::Error(refusal), std::move(rows)}));
}

tk::Result Change(const Context& ctx, const AclList& list,
                  commerr::Error (*change)(const Context&, const std::string&),
                  const Params& params) {
  const std::string& value = tools::PostedRef(params, list.field);
  // No address or sender pattern is longer: one would be stored, and shown
  // twice on every page of the list.
  if (commerr::Longer(value, commerr::kAddressLength)) {
    // The text names the column and the limit but does not repeat the value, which could be of any
    // length.
    return ListPage(
        ctx, list,
        commerr::Refuse(list.heading, commerr::kAddressLength.need).Text());
  }
  // An error from the store replaces the list with the error page, unlike a refused length, which
  // keeps the list in view.
  if (commerr::Error err = change(ctx, value)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, list);
}

}  // namespace vorn::ctl_ng::actions::smtp_acl
