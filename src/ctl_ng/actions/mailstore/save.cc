#include <fmt/format.h>

#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/tools/names.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {
namespace {

constexpr char kDomainLabel[] = "Почтовый домен";

// Stores the settings of a domain already bound to the plugin; a password
// posted empty keeps the stored one.
commerr::Error UpdateStorage(const Context& ctx, const std::string& domain,
                             const std::string& plugin, Params& options) {
  auto storage = mailstorage::GetStorageOfPlugin(ctx, plugin, domain);
  if (!storage) return storage.error();
  auto current =
      mailstorage::LoadStorageSettings(ctx, plugin, storage->MailDomain);
  if (!current) return current.error();
  tools::KeepPasswords(tools::Passwords(*current), &options);
  return mailstorage::SaveStorageSettings(ctx, storage->MailDomain, plugin,
                                          options);
}

// The form that was posted, shown again with `message` above the values
// as they were typed: a new binding's form of the same plugin, or the form
// of the same binding.
tk::Result Refuse(const Context& ctx, structs::Session* session, Params posted,
                  const std::string& message) {
  posted["err_msg"] = message;
  if (tools::Posted(posted, "idx") == "0") {
    posted["storage_type"] = tools::Posted(posted, "plugin_name");
  }
  return Edit(ctx, session, std::move(posted));
}

// Add and Update: `is_new` picks the step that stores. The posted form is
// held once: the domain and the plugin are taken out for the store and put
// back for a refusal.
tk::Result Save(const Context& ctx, structs::Session* session, Params params,
                bool is_new) {
  // Refused by their lengths before anything reads them.
  auto settings = mailstorage::GetEmptyStorageSettings(
      ctx, tools::PostedRef(params, "plugin_name"));
  if (!settings) return tools::TracedServerError(ctx, settings.error());
  commerr::Error long_value = RefuseLongDomain(params);
  commerr::Error long_setting = tools::RefuseLongSettings(*settings, &params);
  if (!long_value) long_value = long_setting;
  if (long_value) {
    return Refuse(ctx, session, std::move(params), long_value.Text());
  }
  auto domain = tools::TakeFromMap("mail_domain", params);
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  const std::string& mail_domain = domain->mapped();
  if (!tools::ValidMailDomain(mail_domain)) {
    journal::Debug(ctx, commerr::Trace(commerr::New(fmt::format(
                            "invalid mail domain: {}", mail_domain))));
    params.insert(*std::move(domain));
    return Refuse(ctx, session, std::move(params),
                  "Неправильный почтовый домен");
  }
  // A new domain is bound as mail names it; a bound one is named as it is
  // stored.
  auto stored = is_new ? tools::AsciiMailDomain(mail_domain, kDomainLabel)
                       : commerr::Result<std::string>(mail_domain);
  if (!stored) {
    params.insert(*std::move(domain));
    if (auto refusal = commerr::RefusalText(stored.error())) {
      return Refuse(ctx, session, std::move(params), *refusal);
    }
    return tools::TracedServerError(ctx, stored.error());
  }
  auto plugin = tools::TakeFromMap("plugin_name", params);
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  const std::string& name = plugin->mapped();
  commerr::Error err =
      is_new ? mailstorage::CreateStorage(ctx, *stored, name, params)
             : UpdateStorage(ctx, *stored, name, params);
  if (is_new &&
      commerr::Is(err, mailstorage::ErrPluginsMailStorageDomainExists)) {
    err = commerr::Refuse(kDomainLabel, "домен уже привязан к хранилищу почты");
  }
  if (auto refusal = commerr::RefusalText(err)) {
    params.insert(*std::move(domain));
    params.insert(*std::move(plugin));
    return Refuse(ctx, session, std::move(params), *refusal);
  }
  if (err) return tools::TracedServerError(ctx, err);
  return ListPage(ctx, session, {});
}

}  // namespace

commerr::Error RefuseLongDomain(Params& params) {
  return commerr::RefuseLong(
      params, {{"mail_domain", kDomainLabel, commerr::kDomainLength}});
}

tk::Result Add(const Context& ctx, structs::Session* session, Params params) {
  return Save(ctx, session, std::move(params), true);
}

tk::Result Update(const Context& ctx, structs::Session* session,
                  Params params) {
  return Save(ctx, session, std::move(params), false);
}

tk::Result Delete(const Context& ctx, structs::Session* session,
                  Params params) {
  auto domain = tools::PopFromMap("mail_domain", std::move(params));
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  auto plugin = tools::PopFromMap("plugin_name", std::move(domain->second));
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  if (commerr::Error err =
          mailstorage::RemoveStorage(ctx, plugin->first, domain->first)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::mailstore
