#include <fmt/format.h>

#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/tools/names.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/journal/journal.h"
#include "plugins/userdb/errors.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {
namespace {

// The form that was posted, shown again with `message` above the values
// as they were typed: a new provider's form of the same plugin, or the form
// of the same provider.
tk::Result Refuse(const Context& ctx, structs::Session* session, Params posted,
                  const std::string& debug, const std::string& message) {
  journal::Debug(ctx, commerr::Trace(commerr::New(debug)));
  posted["err_msg"] = message;
  if (tools::Posted(posted, "idx") == "0") {
    posted["provider_type"] = tools::Posted(posted, "plugin_name");
  }
  return Edit(ctx, session, std::move(posted));
}

// Stores the name and settings of a provider of the plugin; a password
// posted empty keeps the stored one.
commerr::Error UpdateProvider(const Context& ctx, const std::string& name,
                              const std::string& domain,
                              const std::string& plugin,
                              const std::string& source_id, Params options) {
  auto provider = vorn::userdb::GetProviderOfPlugin(ctx, plugin, source_id);
  if (!provider) return commerr::Trace(provider.error());
  auto current = vorn::userdb::LoadProviderSettings(ctx, plugin, source_id);
  if (!current) return current.error();
  tools::KeepPasswords(tools::Passwords(*current), &options);
  return vorn::userdb::SaveProviderSettings(ctx, name, domain, false, plugin,
                                            source_id, options);
}

// Add and Update: `is_new` picks the step that stores.
tk::Result Save(const Context& ctx, structs::Session* session, Params params,
                bool is_new) {
  const Params posted = params;
  auto name = tools::PopFromMap("name", std::move(params));
  if (!name) return tools::TracedServerError(ctx, name.error());
  if (!tools::HasLetterOrDigit(name->first)) {
    return Refuse(ctx, session, posted,
                  fmt::format("invalid name: {}", name->first),
                  "Неправильное название провайдера");
  }
  auto domain = tools::PopFromMap("mail_domain", std::move(name->second));
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  if (!tools::ValidMailDomain(domain->first)) {
    return Refuse(ctx, session, posted,
                  fmt::format("invalid mail domain: {}", domain->first),
                  "Неправильный почтовый домен");
  }
  auto plugin = tools::PopFromMap("plugin_name", std::move(domain->second));
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  commerr::Error err;
  if (is_new) {
    // The domain is stored lower-cased, as the other domain lists hold it.
    err = vorn::userdb::CreateProvider(ctx, name->first, domain->first, false,
                                       plugin->first, plugin->second);
  } else {
    auto id = tools::PopFromMap("id", std::move(plugin->second));
    if (!id) return tools::TracedServerError(ctx, id.error());
    err = UpdateProvider(ctx, name->first, domain->first, plugin->first,
                         id->first, std::move(id->second));
  }
  if (commerr::Is(err, vorn::userdb::ErrPluginsUserDBProviderNameExists)) {
    err = commerr::Refuse("Название провайдера",
                          "провайдер с таким названием уже есть");
  }
  if (auto refusal = commerr::RefusalText(err)) {
    return Refuse(ctx, session, posted, err.Text(), *refusal);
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
  auto plugin = tools::PopFromMap("plugin_name", std::move(params));
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  auto id = tools::PopFromMap("id", std::move(plugin->second));
  if (!id) return tools::TracedServerError(ctx, id.error());
  if (commerr::Error err =
          vorn::userdb::RemoveProvider(ctx, plugin->first, id->first)) {
    return tools::TracedServerError(ctx, err);
  }
  return ListPage(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::userdb
