/*
 * Turns each shared-folder operation into a named action with a parameter map and sends it to the
 * plugin bound to the domain. Three private helpers set what happens on failure: Send returns the
 * error, Question turns it into false, and Change writes it to the journal and goes on. The folder
 * root and the list of domains go through the shared lookup helpers instead, because they first
 * depend on whether the plugin has shared folders at all.
 */
#include "plugins/mailstorage/shared_folders.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugins/mailstorage/lookup.h"

namespace vorn::mailstorage {
namespace {

using vorntypes::SharedFolderMeta;

// The plugin of `domain` and the action's answer; the parameters name the
// domain as "mail_domain".
Result<std::any> Send(const Context& ctx, const std::string& domain,
                      const std::string& action, Params params) {
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // Set before the map is moved into Do, and it replaces any "mail_domain" already in the map, so
  // the action names the same domain that chose the plugin.
  params["mail_domain"] = domain;
  auto answer = (*plugin)->Do(ctx, action, std::move(params));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

// A yes/no question: a failed lookup is a debug line, and any failure or
// answer other than true is no.
bool Question(const Context& ctx, const std::string& domain,
              const std::string& action, Params params) {
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) {
    journal::Debug(ctx, commerr::Trace(plugin.error()));
    return false;
  }
  params["mail_domain"] = domain;
  auto answer = (*plugin)->Do(ctx, action, std::move(params));
  if (!answer) return false;
  // The pointer form of any_cast gives null for another type instead of throwing, so an int 1 or
  // the string "yes" counts as no.
  const bool* yes = std::any_cast<bool>(&*answer);
  return yes != nullptr && *yes;
}

// For changes whose caller gets no result: a success drops the plugin's answer, and a failure is
// visible only in the journal.
void Change(const Context& ctx, const std::string& domain,
            const std::string& action, Params params) {
  auto answer = Send(ctx, domain, action, std::move(params));
  if (!answer) journal::Debug(ctx, commerr::Trace(answer.error()));
}

}  // namespace

Result<SharedFolderMeta> GetSharedFolder(const Context& ctx,
                                         const std::string& domain,
                                         const std::string& creator,
                                         const std::string& path,
                                         bool is_user) {
  const std::string action = "get_shared_folder";
  auto answer = Send(ctx, domain, action,
                     {{"creator", creator}, {"name", path}, {"user", is_user}});
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  if (auto* folder = std::any_cast<SharedFolderMeta>(&*answer)) {
    return std::move(*folder);
  }
  // An answer of another type is an error here, since there is no neutral folder record to give
  // back; the list below can fall back to an empty one.
  return commerr::Fail(commerr::Trace(WrongAnswer(action, *answer)));
}

// Success means only that the action did not fail. The answer itself is not looked at, so an empty
// std::any is as good as any other.
Error CreateSharedFolder(const Context& ctx, const std::string& domain,
                         const std::string& creator, const std::string& path) {
  auto answer = Send(ctx, domain, "create_shared_folder",
                     {{"creator", creator}, {"name", path}});
  if (!answer) return commerr::Trace(answer.error());
  return {};
}

Error DeleteSharedFolder(const Context& ctx, const std::string& domain,
                         const std::string& path) {
  auto answer = Send(ctx, domain, "delete_shared_folder", {{"name", path}});
  if (!answer) return commerr::Trace(answer.error());
  return {};
}

Result<std::vector<SharedFolderMeta>> GetSharedFolderNamesAndOwners(
    const Context& ctx, const std::string& domain, const std::string& creator,
    bool is_user_access) {
  auto answer = Send(ctx, domain, "get_shared_folders_names_and_owners",
                     {{"creator", creator}, {"user", is_user_access}});
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  auto* folders = std::any_cast<std::vector<SharedFolderMeta>>(&*answer);
  if (folders == nullptr) return std::vector<SharedFolderMeta>{};
  // The plugin's order is not relied on. std::sort is not stable, so folders with equal CName may
  // come out in either order.
  std::sort(folders->begin(), folders->end(),
            [](const SharedFolderMeta& a, const SharedFolderMeta& b) {
              return a.CName < b.CName;
            });
  return std::move(*folders);
}

// Both questions name the folder under the key "path", while the other folder actions use "name".
// The plugin receives these keys as they are, so they cannot be unified on this side alone.
bool SharedFolderExists(const Context& ctx, const std::string& domain,
                        const std::string& path) {
  return Question(ctx, domain, "shared_folder_exists", {{"path", path}});
}

bool IsSharedFolderOwner(const Context& ctx, const std::string& domain,
                         const std::string& path, const std::string& creator) {
  return Question(ctx, domain, "is_shared_folder_owner",
                  {{"path", path}, {"creator", creator}});
}

void AddSharedFolderAccess(const Context& ctx, const std::string& domain,
                           const std::string& path, const std::string& creator,
                           const std::string& email, const std::string& group) {
  Change(ctx, domain, "shared_folder_add_access",
         {{"name", path},
          {"creator", creator},
          {"email", email},
          {"group", group}});
}

void DeleteSharedFolderAccess(const Context& ctx, const std::string& domain,
                              const std::string& path, const std::string& email,
                              const std::string& group) {
  Change(ctx, domain, "shared_folder_del_access",
         {{"name", path}, {"email", email}, {"group", group}});
}

std::string GetSharedFolderRoot(const Context& ctx, const std::string& domain) {
  auto plugin = getPluginByMailDomain(ctx, domain);
  if (!plugin) {
    journal::Debug(ctx, commerr::Trace(plugin.error()));
    return "";
  }
  // Asked first so that a plugin without shared folders never gets the root action. A plain no
  // ends here without a debug line.
  if (!AnswersYes(ctx, **plugin, "have_shared_folders")) return "";
  auto root = DoAs<std::string>(ctx, **plugin, "get_shared_folder_root",
                                {{"mail_domain", domain}});
  if (!root) {
    journal::Debug(ctx, commerr::Trace(root.error()));
    return "";
  }
  return *root;
}

Result<std::vector<std::string>> GetDomainsHaveSharedFolders(
    const Context& ctx) {
  auto domains = DomainsAnsweringYes(ctx, "have_shared_folders");
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  return domains;
}

// The whole list is built before it is tested, so one domain with an unknown plugin makes the
// answer false even if another domain does have shared folders.
bool HaveSharedFolders(const Context& ctx) {
  auto domains = GetDomainsHaveSharedFolders(ctx);
  if (!domains) {
    journal::Debug(ctx, commerr::Trace(domains.error()));
    return false;
  }
  return !domains->empty();
}

}  // namespace vorn::mailstorage
