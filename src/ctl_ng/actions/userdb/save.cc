#include <fmt/format.h>

#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/tools/names.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/journal/journal.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {
namespace {

// The form that was posted, shown again with `message`: a new provider's
// form of the same plugin, or the form of the same provider.
tk::Result Refuse(const Context& ctx, structs::Session* session,
                  const Params& posted, const std::string& debug,
                  const std::string& message) {
  journal::Debug(ctx, commerr::Trace(commerr::New(debug)));
  const std::string idx = tools::Posted(posted, "idx");
  Params again = {{"idx", idx}, {"err_msg", message}};
  if (idx == "0") again["provider_type"] = tools::Posted(posted, "plugin_name");
  return Edit(ctx, session, std::move(again));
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
  auto name = tools::PopFromMap("name", std::move(params));
  if (!name) return tools::TracedServerError(ctx, name.error());
  if (!tools::HasLetterOrDigit(name->first)) {
    return Refuse(ctx, session, name->second,
                  fmt::format("invalid name: {}", name->first),
                  "Неправильное название провайдера");
  }
  auto domain = tools::PopFromMap("mail_domain", std::move(name->second));
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  if (!tools::ValidMailDomain(domain->first)) {
    return Refuse(ctx, session, domain->second,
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
