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

constexpr char kNameLabel[] = "Название провайдера";
constexpr char kDomainLabel[] = "Почтовый домен";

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
// posted empty keeps the stored one. `note` as SaveProviderSettings gives.
commerr::Error UpdateProvider(const Context& ctx, const std::string& name,
                              const std::string& domain,
                              const std::string& plugin,
                              const std::string& source_id, Params& options,
                              std::string* note) {
  auto provider = vorn::userdb::GetProviderOfPlugin(ctx, plugin, source_id);
  if (!provider) return commerr::Trace(provider.error());
  auto current = vorn::userdb::LoadProviderSettings(ctx, plugin, source_id);
  if (!current) return current.error();
  tools::KeepPasswords(tools::Passwords(*current), &options);
  return vorn::userdb::SaveProviderSettings(ctx, name, domain, false, plugin,
                                            source_id, options, note);
}

// Add and Update: `is_new` picks the step that stores. The posted form is
// held once: its fields are taken out for the store and put back for a
// refusal.
tk::Result Save(const Context& ctx, structs::Session* session, Params params,
                bool is_new) {
  // Refused by their lengths before anything reads them.
  auto settings = vorn::userdb::GetEmptyProviderSettings(
      ctx, tools::PostedRef(params, "plugin_name"));
  if (!settings) return tools::TracedServerError(ctx, settings.error());
  commerr::Error long_value = RefuseLongNames(params);
  commerr::Error long_setting = tools::RefuseLongSettings(*settings, &params);
  if (!long_value) long_value = long_setting;
  if (long_value) {
    return Refuse(ctx, session, std::move(params), "value too long",
                  long_value.Text());
  }
  auto name = tools::TakeFromMap("name", params);
  if (!name) return tools::TracedServerError(ctx, name.error());
  if (!tools::HasLetterOrDigit(name->mapped())) {
    const std::string debug = fmt::format("invalid name: {}", name->mapped());
    params.insert(*std::move(name));
    return Refuse(ctx, session, std::move(params), debug,
                  "Неправильное название провайдера");
  }
  auto domain = tools::TakeFromMap("mail_domain", params);
  if (!domain) return tools::TracedServerError(ctx, domain.error());
  if (!tools::ValidMailDomain(domain->mapped())) {
    const std::string debug =
        fmt::format("invalid mail domain: {}", domain->mapped());
    params.insert(*std::move(name));
    params.insert(*std::move(domain));
    return Refuse(ctx, session, std::move(params), debug,
                  "Неправильный почтовый домен");
  }
  // A new provider's domain is stored as mail names it; an existing one's
  // never changes.
  auto stored = is_new ? tools::AsciiMailDomain(domain->mapped(), kDomainLabel)
                       : commerr::Result<std::string>(domain->mapped());
  if (!stored) {
    auto refusal = commerr::RefusalText(stored.error());
    if (!refusal) return tools::TracedServerError(ctx, stored.error());
    const std::string debug =
        fmt::format("invalid mail domain: {}", domain->mapped());
    params.insert(*std::move(name));
    params.insert(*std::move(domain));
    return Refuse(ctx, session, std::move(params), debug, *refusal);
  }
  auto plugin = tools::TakeFromMap("plugin_name", params);
  if (!plugin) return tools::TracedServerError(ctx, plugin.error());
  commerr::Error err;
  // What the plugin's save did beside storing, for the list to tell.
  std::string note;
  if (is_new) {
    // The domain is stored lower-cased, as the other domain lists hold it.
    err = vorn::userdb::CreateProvider(ctx, name->mapped(), *stored, false,
                                       plugin->mapped(), params, &note);
  } else {
    auto id = tools::TakeFromMap("id", params);
    if (!id) return tools::TracedServerError(ctx, id.error());
    err = UpdateProvider(ctx, name->mapped(), domain->mapped(),
                         plugin->mapped(), id->mapped(), params, &note);
    params.insert(*std::move(id));
  }
  if (commerr::Is(err, vorn::userdb::ErrPluginsUserDBProviderNameExists)) {
    err = commerr::Refuse(kNameLabel, "провайдер с таким названием уже есть");
  }
  if (auto refusal = commerr::RefusalText(err)) {
    for (auto* taken : {&*name, &*domain, &*plugin}) {
      params.insert(std::move(*taken));
    }
    return Refuse(ctx, session, std::move(params), err.Text(), *refusal);
  }
  if (err) return tools::TracedServerError(ctx, err);
  return List(ctx, note);
}

}  // namespace

commerr::Error RefuseLongNames(Params& params) {
  return commerr::RefuseLong(
      params, {{"name", kNameLabel, commerr::kNameLength},
               {"mail_domain", kDomainLabel, commerr::kDomainLength}});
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
