#include "ctl_ng/actions/smtp_acl/list_page.h"

#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::smtp_acl {

tk::Result ListPage(const Context& ctx, const AclList& list) {
  auto entries = list.listed(ctx);
  if (!entries) return tools::TracedServerError(ctx, entries.error());
  tk::Result result{.Title = list.title};
  result.Controls.push_back(elements::Li(
      {{"style", "max-width: 230px;"}},
      {tk::NewMenu("/ctl").SmallInputItem(list.add_action, list.placeholder,
                                          list.field, "Добавить",
                                          "btn btn-outline-primary", {})}));
  return macros::Block("/ctl", std::move(result),
                       tools::ValueRows({.Heading = list.heading,
                                         .Class = list.table_class,
                                         .Button = "Удалить из списка",
                                         .Action = list.remove_action,
                                         .Field = list.field,
                                         .Empty = list.empty},
                                        *entries));
}

tk::Result Change(const Context& ctx, const AclList& list,
                  commerr::Error (*change)(const Context&, const std::string&),
                  const Params& params) {
  auto value = params.find(list.field);
  if (commerr::Error err =
          change(ctx, value == params.end() ? "" : value->second)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, list);
}

}  // namespace vorn::ctl_ng::actions::smtp_acl
