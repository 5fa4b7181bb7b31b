/*
 * Sends typed requests to the storage plugin of a mail domain. Each operation looks the plugin up
 * by the domain, hands it a named action with parameters and returns the answer or the traced
 * error. Four of them share one template for this, while saving rules and reading the
 * configuration treat the answer differently.
 */
#include "plugins/mailstorage/actions.h"

#include "lib/commerr/commerr.h"
#include "plugins/mailstorage/lookup.h"

namespace vorn::mailstorage {
namespace {

// T fixes the type the plugin's answer must have. The domain is written into `params` here, so
// callers pass only what is particular to their action, and a "mail_domain" of their own would be
// overwritten.
template <typename T>
Result<T> Ask(const Context& ctx, const std::string& mail_domain,
              const std::string& action, Params params) {
  auto plugin = getPluginByMailDomain(ctx, mail_domain);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  params["mail_domain"] = mail_domain;
  auto answer = DoAs<T>(ctx, **plugin, action, std::move(params));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

}  // namespace

Result<std::vector<vorntypes::RuleStruct>> GetParsedGlobalRules(
    const Context& ctx, const std::string& mail_domain) {
  return Ask<std::vector<vorntypes::RuleStruct>>(ctx, mail_domain,
                                                 "get_parsed_global_rules", {});
}

Error SaveGlobalRules(const Context& ctx, const std::string& mail_domain,
                      const std::vector<vorntypes::RuleStruct>& rules) {
  auto plugin = getPluginByMailDomain(ctx, mail_domain);
  if (!plugin) return commerr::Trace(plugin.error());
  // Saving has no value to return, so only the error is kept.
  Error err = DoIgnore(ctx, **plugin, "save_global_rules",
                       {{"mail_domain", mail_domain}, {"rules", rules}});
  if (err) return commerr::Trace(err);
  return {};
}

Result<std::vector<std::string>> GetSystemFolders(
    const Context& ctx, const std::string& mail_domain) {
  return Ask<std::vector<std::string>>(ctx, mail_domain, "get_system_folders",
                                       {});
}

Result<uint64_t> GetDelMsgCount(const Context& ctx, const std::string& lp,
                                const std::string& mail_domain,
                                const std::string& mb_name) {
  return Ask<uint64_t>(ctx, mail_domain, "get_deleted_msg_count",
                       {{"local_part", lp}, {"path", mb_name}});
}

Result<std::any> GetConfig(const Context& ctx, const std::string& mail_domain) {
  auto plugin = getPluginByMailDomain(ctx, mail_domain);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // Do is called directly because the answer stays a std::any; the caller has to know the plugin's
  // type to cast it.
  auto config =
      (*plugin)->Do(ctx, "get_config", {{"mail_domain", mail_domain}});
  if (!config) return commerr::Fail(commerr::Trace(config.error()));
  return config;
}

Result<std::string> GetHost(const Context& ctx,
                            const std::string& mail_domain) {
  return Ask<std::string>(ctx, mail_domain, "get_host", {});
}

}  // namespace vorn::mailstorage
