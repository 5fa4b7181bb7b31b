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

// Stores the settings of a domain already bound to the plugin; a password
// posted empty keeps the stored one.
commerr::Error UpdateStorage(const Context& ctx, const std::string& domain,
                             const std::string& plugin, Params options) {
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

// Add and Update: `is_new` picks the step that stores.
tk::Result Save(const Context& ctx, structs::Session* session, Params params,
                bool is_new) {
  const Params posted = params;
  auto domain = tools::PopFromMap("mail_domain", std::move(params));
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  auto& [mail_domain, rest] = *domain;
  if (!tools::ValidMailDomain(mail_domain)) {
    journal::Debug(ctx, commerr::Trace(commerr::New(fmt::format(
                            "invalid mail domain: {}", mail_domain))));
    return Refuse(ctx, session, posted, "Неправильный почтовый домен");
  }
  // An address typed for a domain would bind a domain no mail names.
  if (mail_domain.find('@') != std::string::npos) {
    return Refuse(
        ctx, session, posted,
        commerr::Refuse("Почтовый домен", "нужно имя домена без «@»").Text());
  }
  auto plugin = tools::PopFromMap("plugin_name", std::move(rest));
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  auto& [name, options] = *plugin;
  commerr::Error err =
      is_new ? mailstorage::CreateStorage(ctx, mail_domain, name, options)
             : UpdateStorage(ctx, mail_domain, name, std::move(options));
  if (is_new &&
      commerr::Is(err, mailstorage::ErrPluginsMailStorageDomainExists)) {
    err = commerr::Refuse("Почтовый домен",
                          "домен уже привязан к хранилищу почты");
  }
  if (auto refusal = commerr::RefusalText(err)) {
    return Refuse(ctx, session, posted, *refusal);
  }
  if (err) return tools::TracedServerError(ctx, err);
  return ListPage(ctx, session, {});
}

}  // namespace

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
