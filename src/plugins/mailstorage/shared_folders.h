// Shared folders of a mail domain, kept by the domain's storage plugin and
// reached through its Do actions. Every action names the domain as
// "mail_domain" and goes to the plugin bound to exactly that domain
// ("plugin for domain not found" otherwise). The questions, the root and
// the access changes never fail: their failures become debug lines and a
// neutral answer.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;

// `is_user` is true when a mailbox user, not the administrator, asks.
Result<vorntypes::SharedFolderMeta> GetSharedFolder(const Context& ctx,
                                                    const std::string& domain,
                                                    const std::string& creator,
                                                    const std::string& path,
                                                    bool is_user);
Error CreateSharedFolder(const Context& ctx, const std::string& domain,
                         const std::string& creator, const std::string& path);
Error DeleteSharedFolder(const Context& ctx, const std::string& domain,
                         const std::string& path);

// The folders the asker may see, sorted by CName; an answer of another type
// gives an empty list.
Result<std::vector<vorntypes::SharedFolderMeta>> GetSharedFolderNamesAndOwners(
    const Context& ctx, const std::string& domain, const std::string& creator,
    bool is_user_access);

bool SharedFolderExists(const Context& ctx, const std::string& domain,
                        const std::string& path);
bool IsSharedFolderOwner(const Context& ctx, const std::string& domain,
                         const std::string& path, const std::string& creator);

// Grants or withdraws access to the address `email` or the group `group`
// (the other one empty).
void AddSharedFolderAccess(const Context& ctx, const std::string& domain,
                           const std::string& path, const std::string& creator,
                           const std::string& email, const std::string& group);
void DeleteSharedFolderAccess(const Context& ctx, const std::string& domain,
                              const std::string& path, const std::string& email,
                              const std::string& group);

// The name of the domain's shared-folder root, not encoded; empty unless
// the plugin answers "have_shared_folders" with true.
std::string GetSharedFolderRoot(const Context& ctx, const std::string& domain);

// The local domains, in list order, whose plugin answers
// "have_shared_folders" with true; a domain whose plugin cannot be found
// fails the whole call.
Result<std::vector<std::string>> GetDomainsHaveSharedFolders(
    const Context& ctx);

// Whether some local domain has shared folders; a failure is a debug line
// and false.
bool HaveSharedFolders(const Context& ctx);

}  // namespace vorn::mailstorage
