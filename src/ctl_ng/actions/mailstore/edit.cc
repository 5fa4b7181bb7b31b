/*
 * Builds the settings form of a mail-storage binding, new or existing. addOrEdit collects the
 * plugin's name, description and settings, and Edit turns them into visible rows and hidden
 * fields; the hidden "action" decides whether the form is stored as a new binding or an update.
 * When the save refuses a value, it calls Edit again with "err_msg" set, and the typed values are
 * then laid over the loaded settings.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vornsettings/base/form_text.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {
namespace {

// Carries what Edit draws from addOrEdit. A new binding leaves storage at its defaults, so read
// its MailDomain only when is_new is false.
struct Form {
  bool is_new = false;
  std::string name;  // of the plugin
  std::string desc;
  vorntypes::MailStorage storage;  // empty for a new binding
  vorntypes::SettingsDesc settings;
};

// The form of a new binding of the plugin "storage_type" at position 0,
// else of the binding at `idx` (from 1).
commerr::Result<Form> addOrEdit(const Context& ctx, int64_t idx,
                                const Params& params) {
  Form form{.is_new = idx == 0};
  if (form.is_new) {
    form.name = tools::Posted(params, "storage_type");
    auto desc = mailstorage::GetStorageDesc(ctx, form.name);
    if (!desc) return commerr::Fail(desc.error());
    form.desc = *desc;
    auto settings = mailstorage::GetEmptyStorageSettings(ctx, form.name);
    if (!settings) return commerr::Fail(settings.error());
    form.settings = *std::move(settings);
    return form;
  }
  // Positions count from 1 and the lookup from 0: 1 becomes 0, 3 becomes 2. A negative position
  // becomes -1 without a subtraction, which would overflow for the smallest int64.
  auto storage = mailstorage::GetStorageByIdx(ctx, idx > 0 ? idx - 1 : -1);
  if (!storage) return commerr::Fail(storage.error());
  form.storage = *storage;
  form.name = storage->PluginName;
  form.desc = storage->PluginDesc;
  // The settings are looked up by the names in the stored binding, not by posted ones, so they
  // belong to the binding at that position.
  auto settings = mailstorage::LoadStorageSettings(ctx, storage->PluginName,
                                                   storage->MailDomain);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

}  // namespace

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  // Used again for the hidden "idx" near the end, so params must not be moved from before that.
  const std::string& idx_text = tools::PostedRef(params, "idx");
  auto idx = vornsettings::base::ParseInt64(idx_text);
  if (!idx) return tools::TracedServerError(ctx, idx.error());
  auto form = addOrEdit(ctx, *idx, params);
  if (!form) return tools::TracedServerError(ctx, form.error());
  // No value past its bound is typed back, whoever posted it.
  commerr::KeepRefusal(params, "err_msg", RefuseLongDomain(params));
  // A refused form comes back as it was typed.
  const bool refused = !tools::Posted(params, "err_msg").empty();
  // refused is worked out after the length check above, so a refusal noted there brings the typed
  // values back as well. Without one, the settings appear as loaded.
  auto settings_rows = tools::ConstructParams(
      refused ? tools::WithPosted(form->settings, params) : form->settings);
  if (!settings_rows) {
    return tools::TracedServerError(ctx, settings_rows.error());
  }

  std::vector<elements::El> rows = {
      tools::LabelRow("Тип хранилища", elements::Text(form->desc))};
  // Only a new binding lets the domain be typed. An existing one is found by its domain when
  // saved, so there the domain travels as a hidden field.
  if (form->is_new) {
    rows.push_back(tools::LabelRow(
        "Почтовый домен",
        elements::Input(
            {{"class", "form-control"},
             {"type", "text"},
             {"name", "mail_domain"},
             {"id", "mail_domain"},
             {"value", refused ? tools::Posted(params, "mail_domain") : ""}})));
  }
  for (auto& row : *settings_rows) rows.push_back(std::move(row));
  rows.push_back(
      tools::LabelRow("", tk::Submit(form->is_new ? "Добавить" : "Обновить",
                                     "btn btn-outline-success btn-block")));

  std::vector<elements::El> fields;
  if (!form->is_new) {
    fields.push_back(tk::Hidden("mail_domain", form->storage.MailDomain));
  }
  fields.push_back(tk::Hidden("plugin_name", form->name));
  fields.push_back(tk::Hidden("action", form->is_new
                                            ? "add_mail_storage_settings"
                                            : "update_mail_storage_settings"));
  // Sent back as it came, so that a refusal can reopen the same form: "0" makes Refuse copy
  // "plugin_name" into "storage_type", which addOrEdit needs for a new binding, and another value
  // leads back to the binding at that position.
  fields.push_back(tk::Hidden("idx", idx_text));
  fields.push_back(tools::ContentTable(std::move(rows)));

  std::vector<elements::El> content;
  if (std::string err = tools::Posted(params, "err_msg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  content.push_back(tools::SettingsForm(std::move(fields)));

  tk::Result result{
      .Title = form->is_new ? "Добавление хранилища почты"
                            : fmt::format("Параметры хранилища почты домена {}",
                                          form->storage.MailDomain),
      .CSS = tools::SettingsFormStyle(),
      .BackAction = tk::BackAction{.Action = "mail_storages"},
  };
  // Only a stored binding can be deleted. The button sends the domain and the plugin, not the
  // position, because Delete finds the binding by these two.
  if (!form->is_new) {
    result.Controls.push_back(
        macros::MenuLine(tk::NewMenu("/ctl").ConfirmedMenuItem(
            "delete_mail_storage", "Удалить",
            "btn btn-outline-danger btn-sm btn-block", "Удалить хранилище?",
            {{"mail_domain", form->storage.MailDomain},
             {"plugin_name", form->name}})));
  }
  return macros::Block("/ctl", std::move(result),
                       elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::mailstore
