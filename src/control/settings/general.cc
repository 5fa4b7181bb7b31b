/*
 * Collects the general settings and the plugins' own configurations as JSON for the control
 * service. GetGeneralSettings reads a fixed table of keys into a new object. The other four
 * functions ask a kind of plugin for its details and its configuration, shape both with
 * PluginConfig and store the result under their own key of the caller's document. A plugin that is
 * not there is no error and leaves its key untouched, while a failed request ends the function
 * with a traced error.
 */
#include "control/settings/general.h"

#include <any>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vorntypes/ctxvalues.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/settingsdb/settingsdb.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "plugins/userdb/providers.h"

namespace vorn::control_settings {
namespace {

// Selects the getter in Read and with it the JSON type of the member.
enum class Kind { kText, kInt, kBool, kIntList, kTextList };

// The key serves both as the name of the setting and as the member's name in the document.
struct Member {
  const char* key;
  Kind kind;
};

// The left column of the document's table, then the right one.
constexpr Member kGeneral[] = {
    {"ServerName", Kind::kText},
    {"SMTPListenIP", Kind::kText},
    {"SMTPListenPort", Kind::kInt},
    {"SMTPSListenPort", Kind::kInt},
    {"SMTPRetryStrategy", Kind::kIntList},
    {"SMTPMaxClients", Kind::kInt},
    {"QueueConcurrentJobs", Kind::kInt},
    {"LMTPDelivery", Kind::kBool},
    {"LMTPHost", Kind::kText},
    {"LMTPPort", Kind::kInt},
    {"IMAPListenIP", Kind::kText},
    {"IMAPListenPort", Kind::kInt},
    {"IMAPSListenPort", Kind::kInt},
    {"IMAPMaxClients", Kind::kInt},
    {"IMAPPathSep", Kind::kText},
    {"WebInboxCn", Kind::kText},
    {"MsgSizeLimit", Kind::kInt},
    {"MilterScan", Kind::kBool},
    {"MilterHostPort", Kind::kText},
    {"MilterNetTimeout", Kind::kInt},
    {"LocalhostIP", Kind::kText},
    {"FullallowedHosts", Kind::kTextList},
    {"AllowEmptySenderForFullallowedHosts", Kind::kBool},
    {"Vardir", Kind::kText},
    {"SslCert", Kind::kText},
    {"SslKey", Kind::kText},
    {"RemoteTLSMinVer", Kind::kText},
    {"MasterUserSep", Kind::kText},
    {"GreylistRecordLifetimeHours", Kind::kInt},
    {"WhitelistRecordLifetimeHours", Kind::kInt},
    {"CleanExpiredGreyrecordsIntervalSec", Kind::kInt},
    {"DnsblListedAtThreshold", Kind::kInt},
    {"GreylistSkipDomains", Kind::kTextList},
    {"BlockSpfFailedSenders", Kind::kBool},
    {"AllowSPFNoneOrNeutral", Kind::kBool},
    {"AuthNeedTLS", Kind::kBool},
    {"AuthSecurity", Kind::kBool},
    {"MaxFailedAuthAttempts", Kind::kInt},
    {"FailedAuthLookupMinutes", Kind::kInt},
    {"BanTimeMinutes", Kind::kInt},
    {"FailedAuthWhitelist", Kind::kTextList},
    {"CheckGreylist", Kind::kBool},
    {"CheckWhitelist", Kind::kBool},
    {"CheckDnsbl", Kind::kBool},
    {"LogConnOpenClose", Kind::kBool},
    {"SmtpAcl", Kind::kBool},
    {"AllowNotifyExternalUsers", Kind::kBool},
    {"RetryBeforeNotify", Kind::kInt},
    {"MigrationMode", Kind::kBool},
};
// Stops the build when a row is lost or added by accident; a wanted change to the table must
// change this number too.
static_assert(std::size(kGeneral) == 49);

// The getters may raise instead of returning an error, so calls belong inside PanicToError, as in
// GetGeneralSettings. The switch has no default, which lets the compiler warn about a Kind without
// a case.
Json Read(const Context& ctx, const Member& m) {
  switch (m.kind) {
    case Kind::kText: return vornfuncs::MustGetString(ctx, m.key);
    case Kind::kInt: return vornfuncs::MustGetInt(ctx, m.key);
    case Kind::kBool: return vornfuncs::MustGetBool(ctx, m.key);
    case Kind::kIntList: return vornfuncs::MustGetIntList(ctx, m.key);
    case Kind::kTextList: return vornfuncs::MustGetStringList(ctx, m.key);
  }
  return nullptr;
}

}  // namespace

// An empty answer becomes JSON null. Otherwise the value must hold exactly a Json: any_cast does
// not convert, so a std::string with JSON text in it is refused, with its type named in the error.
Result<Json> ConfigJson(const std::any& answer) {
  if (!answer.has_value()) return nullptr;
  // The pointer form of any_cast gives null on another type, where the reference form would throw.
  if (const Json* json = std::any_cast<Json>(&answer)) return *json;
  return commerr::Fail(commerr::Trace(commerr::New(
      std::string("get_config answered a value of type ") + answer.type().name())));
}

Result<Json> GetGeneralSettings(const Context& ctx) {
  Json general = Json::object();
  // One setting that cannot be read fails the whole call, and the members gathered so far are
  // dropped.
  Error err = noerrors::PanicToError([&] {
    for (const Member& m : kGeneral) general[m.key] = Read(ctx, m);
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return general;
}

namespace {

// One plugin entry; empty plugin names and mail domains are left out.
Result<Json> PluginConfig(const std::string& name, const std::string& plugin_name,
                          const std::string& desc, const std::string& domain,
                          const std::any& answer) {
  // Converted first, so an answer of the wrong type yields no entry at all.
  auto json = ConfigJson(answer);
  if (!json) return commerr::Fail(commerr::Trace(json.error()));
  Json entry = {{"Name", name}};
  if (!plugin_name.empty()) entry["PluginName"] = plugin_name;
  // Written even when empty, unlike the plugin name and the mail domain.
  entry["Description"] = desc;
  if (!domain.empty()) entry["MailDomain"] = domain;
  entry["Config"] = std::move(*json);
  return entry;
}

}  // namespace

Error GetSettingsDbSettings(const Context& ctx, Json& config) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  // Without a settings database the key keeps the null that BuildConfig gave it.
  if (!db) return {};
  auto name = db->GetName(ctx);
  if (!name) return commerr::Trace(name.error());
  auto desc = db->GetDesc(ctx);
  if (!desc) return commerr::Trace(desc.error());
  auto answer = settingsdb::GetConfig(ctx);
  if (!answer) return commerr::Trace(answer.error());
  // The plugin's name fills both Name and PluginName. The empty domain keeps MailDomain out of the
  // entry.
  auto entry = PluginConfig(*name, *name, *desc, "", *answer);
  if (!entry) return commerr::Trace(entry.error());
  config["SettingsDb"] = std::move(*entry);
  return {};
}

Error GetMailStorageSettings(const Context& ctx, Json& config) {
  auto storages = mailstorage::GetStorageList(ctx);
  if (!storages) return commerr::Trace(storages.error());
  for (const auto& storage : *storages) {
    // The configuration is requested by mail domain, so a plugin that serves two domains gets two
    // entries, each with its own configuration.
    auto answer = mailstorage::GetConfig(ctx, storage.MailDomain);
    if (!answer) return commerr::Trace(answer.error());
    auto entry = PluginConfig(storage.PluginName, storage.PluginName, storage.PluginDesc,
                              storage.MailDomain, *answer);
    // Entries added before a failure stay in config; BuildConfig then drops the document as a
    // whole. The same holds for the user databases.
    if (!entry) return commerr::Trace(entry.error());
    config["MailStorages"].push_back(std::move(*entry));
  }
  return {};
}

Error GetUserDbSettings(const Context& ctx, Json& config) {
  auto providers = vornfuncs::GetUserProviders(ctx);
  if (!providers) return commerr::Trace(providers.error());
  for (const auto& provider : *providers) {
    // Plugin name and source together select the provider, so one plugin can stand behind several
    // entries.
    auto answer = userdb::GetConfig(ctx, provider.PluginName, provider.SourceID);
    if (!answer) return commerr::Trace(answer.error());
    // Here Name is the provider's own and may differ from the plugin's, unlike in the other
    // sections.
    auto entry = PluginConfig(provider.Name, provider.PluginName, provider.PluginDesc,
                              provider.MailDomain, *answer);
    if (!entry) return commerr::Trace(entry.error());
    config["UserDatabases"].push_back(std::move(*entry));
  }
  return {};
}

Error GetQueueSettings(const Context& ctx, Json& config) {
  auto queue = vorntypes::CtxValues(ctx).Queue();
  // No queue is a valid state: the section stays null and the call succeeds.
  if (!queue) return {};
  auto answer = smtpqueue::GetConfig(ctx);
  if (!answer) return commerr::Trace(answer.error());
  auto name = queue->GetName(ctx);
  if (!name) return commerr::Trace(name.error());
  auto desc = queue->GetDesc(ctx);
  if (!desc) return commerr::Trace(desc.error());
  // Built like the settings database entry, with one name used twice and no mail domain.
  auto entry = PluginConfig(*name, *name, *desc, "", *answer);
  if (!entry) return commerr::Trace(entry.error());
  config["SMTPQueue"] = std::move(*entry);
  return {};
}

}  // namespace vorn::control_settings
