/*
 * Renders the two steps of saving a plugin's settings: the editable form and the page that
 * confirms the restart. FillPlugin puts the plugin's data into a RestartForm, which
 * RestartSettingsPage then turns into a page. RestartConfirmPage carries the posted settings along
 * as hidden inputs, so no state is kept between the two requests. Both pages post to "/ctl"
 * through SettingsForm, and the hidden "action" field names the save.
 */
#include "ctl_ng/tools/restart_form.h"

#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::tools {

commerr::Error FillPlugin(const std::string& name, const PluginLookups& lookups,
                          RestartForm* form) {
  // The name is set before the lookups, so after a failure the form already holds it while
  // `settings` keeps its earlier value.
  form->plugin_name = name;
  auto desc = lookups.desc(name);
  if (!desc) return desc.error();
  form->desc = *desc;
  auto settings = lookups.settings(name);
  if (!settings) return settings.error();
  form->settings = *std::move(settings);
  return {};
}

tk::Result RestartSettingsPage(const context::Context& ctx,
                               const elements::Params& params,
                               const RestartForm& form) {
  // A refused form comes back as it was typed.
  const bool refused = !Posted(params, "err_msg").empty();
  // A posted "err_msg" marks a refused save. Only then are the posted values laid over the stored
  // ones; otherwise the fields show `form.settings` alone.
  auto rows = ConstructParams(refused ? WithPosted(form.settings, params)
                                      : form.settings);
  if (!rows) return TracedServerError(ctx, rows.error());

  // The table reads from top to bottom: the plugin's description, one row per setting, then the
  // submit button under an empty label.
  std::vector<elements::El> body = {
      LabelRow(form.type_label, elements::Text(form.desc))};
  for (auto& row : *rows) body.push_back(std::move(row));
  body.push_back(LabelRow("", tk::Submit("Сохранить параметры",
                                         "btn btn-outline-success btn-block")));

  std::vector<elements::El> content;
  if (std::string err = Posted(params, "err_msg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  // The plugin name and the action travel as hidden inputs because the visible rows hold only
  // settings.
  content.push_back(SettingsForm({tk::Hidden("plugin_name", form.plugin_name),
                                  tk::Hidden("action", form.save_action),
                                  ContentTable(std::move(body))}));

  tk::Result result{
      .Title = form.title,
      .CSS = SettingsFormStyle(),
      .BackAction = tk::BackAction{.Action = form.back_action},
  };
  // This button goes into the page's controls, outside the settings form, so pressing it does not
  // send the values typed there.
  if (!form.change_action.empty()) {
    result.Controls.push_back(macros::MenuLine(tk::NewMenu("/ctl").Item(
        form.change_action, form.change_label,
        "btn btn-outline-primary btn-sm btn-block", {})));
  }
  return macros::Block("/ctl", std::move(result),
                       elements::Group(std::move(content)));
}

tk::Result RestartConfirmPage(const RestartConfirm& page,
                              const elements::Params& fields) {
  std::vector<elements::El> form = {tk::Hidden("plugin_name", page.plugin_name),
                                    tk::Hidden("action", page.save_action),
                                    tk::Hidden(page.confirm_field, "true")};
  // Each checked setting is repeated as a hidden input, so the confirmed post carries the full set
  // again. For example, a field "port" with "25" becomes a hidden "port" holding "25".
  for (const auto& [field, value] : SettingsFields(fields)) {
    form.push_back(tk::Hidden(field, value));
  }
  // The button must sit in the same form as the hidden inputs, or the confirmed post would arrive
  // without them.
  form.push_back(tk::ConfirmedSubmit(page.submit, page.submit_class,
                                     "Сервер будет перезапущен"));
  return macros::Block("/ctl",
                       {.Title = page.title,
                        .BackAction = tk::BackAction{.Action = page.back_action,
                                                     .Args = page.back_args}},
                       elements::Group({tk::Alert("warning", page.warning),
                                        SettingsForm(std::move(form))}));
}

}  // namespace vorn::ctl_ng::tools
