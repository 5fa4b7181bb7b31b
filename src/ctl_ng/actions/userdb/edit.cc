/*
 * Draws the form for adding or changing a user database provider. The posted "idx" picks the case:
 * 0 is a new provider of the plugin "provider_type", and 1 upwards is a position in the provider
 * list. addOrEdit gathers the data into a Form, and Edit turns it into rows, hidden fields and
 * alerts. Save's refusals come back through Edit with "err_msg" set, and then the typed values
 * replace the stored ones.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vornsettings/base/form_text.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {
namespace {

// Everything Edit needs from the plugin and the provider, so that the drawing code handles both
// cases alike.
struct Form {
  bool is_new = false;
  std::string name;  // of the plugin
  std::string desc;
  vorntypes::UserDBProvider provider;  // empty for a new provider
  vorntypes::SettingsDesc settings;
};

// The form of a new provider of the plugin "provider_type" at position 0,
// else of the provider at `idx` (from 1).
commerr::Result<Form> addOrEdit(const Context& ctx, int64_t idx,
                                const Params& params) {
  Form form{.is_new = idx == 0};
  if (form.is_new) {
    form.name = tools::Posted(params, "provider_type");
    auto desc = vorn::userdb::GetPoviderDesc(ctx, form.name);
    if (!desc) return commerr::Fail(desc.error());
    form.desc = *desc;
    auto settings = vorn::userdb::GetEmptyProviderSettings(ctx, form.name);
    if (!settings) return commerr::Fail(settings.error());
    form.settings = *std::move(settings);
    return form;
  }
  // Positions on the page start at 1 and the lookup's at 0, so idx 1 asks for 0 and idx 3 for 2.
  // Any negative idx becomes -1, which avoids overflow in idx - 1 for the smallest int64.
  auto provider = vorn::userdb::GetProviderByIdx(ctx, idx > 0 ? idx - 1 : -1);
  if (!provider) return commerr::Fail(provider.error());
  form.provider = *provider;
  form.name = provider->PluginName;
  form.desc = provider->PluginDesc;
  auto settings = vorn::userdb::LoadProviderSettings(ctx, provider->PluginName,
                                                     provider->SourceID);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

elements::El TextInput(const std::string& name, const std::string& value) {
  return elements::Input({{"class", "form-control"},
                          {"type", "text"},
                          {"name", name},
                          {"id", name},
                          {"value", value}});
}

}  // namespace

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  // This is a reference, read again for the hidden "idx" field below, so "idx" has to stay in
  // params until then.
  const std::string& idx_text = tools::PostedRef(params, "idx");
  auto idx = vornsettings::base::ParseInt64(idx_text);
  if (!idx) return tools::TracedServerError(ctx, idx.error());
  auto form = addOrEdit(ctx, *idx, params);
  if (!form) return tools::TracedServerError(ctx, form.error());
  // No value past its bound is typed back, whoever posted it.
  commerr::KeepRefusal(params, "err_msg", RefuseLongNames(params));
  // A refused form comes back as it was typed.
  const bool refused = !tools::Posted(params, "err_msg").empty();
  // After a refusal even an empty typed value wins: with "A" stored and the name cleared, the
  // field comes back empty, not as "A".
  auto shown = [&](const std::string& field, const std::string& stored) {
    return refused ? tools::Posted(params, field) : stored;
  };
  auto settings_rows = tools::ConstructParams(
      refused ? tools::WithPosted(form->settings, params) : form->settings);
  if (!settings_rows) {
    return tools::TracedServerError(ctx, settings_rows.error());
  }

  std::vector<elements::El> rows = {
      tools::LabelRow("Тип провайдера", elements::Text(form->desc)),
      tools::LabelRow("Название провайдера",
                      TextInput("name", shown("name", form->provider.Name)))};
  // The domain can be typed only for a new provider. An existing one sends it in a hidden field
  // below, since Save takes "mail_domain" in both cases.
  if (form->is_new) {
    rows.push_back(tools::LabelRow(
        "Почтовый домен", TextInput("mail_domain", shown("mail_domain", ""))));
  }
  for (auto& row : *settings_rows) rows.push_back(std::move(row));
  rows.push_back(
      tools::LabelRow("", tk::Submit(form->is_new ? "Добавить" : "Обновить",
                                     "btn btn-outline-success btn-block")));

  std::vector<elements::El> fields;
  // Update finds the provider by this id; a new one has none yet.
  if (!form->is_new)
    fields.push_back(tk::Hidden("id", form->provider.SourceID));
  fields.push_back(tk::Hidden("plugin_name", form->name));
  fields.push_back(
      tk::Hidden("action", form->is_new ? "add_usedb_provider_settings"
                                        : "update_userdb_provider_settings"));
  // Lets a refused save return to the same form. On "0" the refusal copies "plugin_name" into
  // "provider_type", which addOrEdit reads for a new provider.
  fields.push_back(tk::Hidden("idx", idx_text));
  fields.push_back(tools::ContentTable(std::move(rows)));
  if (!form->is_new) {
    fields.push_back(tk::Hidden("mail_domain", form->provider.MailDomain));
  }

  std::vector<elements::El> content;
  if (std::string err = tools::Posted(params, "err_msg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  // A fault is looked up by SourceID, so there is nothing to ask about before the provider is
  // stored.
  if (!form->is_new) {
    if (std::string fault = vorn::userdb::ProviderFault(
            ctx, form->name, form->provider.SourceID);
        !fault.empty()) {
      content.push_back(FaultAlert(fault));
    }
  }
  content.push_back(tools::SettingsForm(std::move(fields)));

  tk::Result result{
      .Title =
          form->is_new
              ? "Добавление провайдера БД пользователей"
              : fmt::format("Параметры провайдера БД пользователей домена {}",
                            form->provider.MailDomain),
      .CSS = tools::SettingsFormStyle(),
      .BackAction = tk::BackAction{.Action = "userdb_providers"},
  };
  // Deletion needs the id and the plugin name together, as Delete takes both from the posted
  // fields.
  if (!form->is_new) {
    result.Controls.push_back(
        macros::MenuLine(tk::NewMenu("/ctl").ConfirmedMenuItem(
            "delete_userdb_provider", "Удалить",
            "btn btn-outline-danger btn-sm btn-block", "Удалить провайдер?",
            {{"id", form->provider.SourceID}, {"plugin_name", form->name}})));
  }
  return macros::Block("/ctl", std::move(result),
                       elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::userdb
