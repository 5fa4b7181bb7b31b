/*
 * Reads a mail domain's settings from keys whose parts are joined with "|". The Must functions of
 * the unnamed namespace return plain values and panic on failure, so they have to run inside
 * noerrors::PanicToError, where the public functions put them. Callers thus get a Result. Of the
 * readers, only GetSettings asks first whether the domain is listed.
 */
#include "plugin_mailstorage_maildir/tools/tools.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "logutils/stored_dir.h"

namespace vorn::plugin_mailstorage_maildir::tools {

using commerr::Error;

const Error ErrUnknownDomain = commerr::New("unknown domain");

namespace {

// Each role is both the name of the setting and the key in the returned map, so renaming one here
// also changes which stored value is read.
constexpr const char* kRoles[] = {"Archive", "Drafts", "Junk", "Sent", "Trash"};

// The map ends up with all five roles: one without a stored name is present with an empty string,
// so callers may use at() on any of them.
std::map<std::string, std::string> MustGetDefDirs(const context::Context& ctx,
                                                  const std::string& root,
                                                  const std::string& domain) {
  std::map<std::string, std::string> dirs;
  for (const char* role : kRoles) {
    dirs[role] = vornfuncs::MustGetString(ctx, DomainKey(root, domain, role));
  }
  return dirs;
}

std::optional<vorntypes::SmartHost> MustBuildSmartHost(
    const context::Context& ctx, const std::string& root,
    const std::string& domain) {
  auto key = [&](const char* name) { return DomainKey(root, domain, name); };
  // The name itself holds a "|", which DomainKey joins as it is: root "r" and domain "d" give
  // "r|d|SmartHost|Host".
  std::string host = vornfuncs::MustGetString(ctx, key("SmartHost|Host"));
  // The host alone decides. Port, user and password left over from an earlier relay are not even
  // read.
  if (host.empty()) return std::nullopt;
  vorntypes::SmartHost relay{.Host = host};
  relay.Port = vornfuncs::MustGetInt(ctx, key("SmartHost|Port"));
  relay.User = vornfuncs::MustGetString(ctx, key("SmartHost|User"));
  relay.Pass = vornfuncs::MustGetString(ctx, key("SmartHost|Pass"));
  return relay;
}

}  // namespace

std::string MailDomainsKey(const std::string& root) {
  return fmt::format("{}|mailDomains", root);
}

bool Listed(const context::Context& ctx, const std::string& root,
            const std::string& domain) {
  return vornfuncs::StrListContains(ctx, MailDomainsKey(root), domain);
}

std::string DomainKey(const std::string& root, const std::string& domain,
                      const std::string& name) {
  return fmt::format("{}|{}|{}", root, domain, name);
}

commerr::Result<std::string> GetMailDirRoot(const context::Context& ctx,
                                            const std::string& root,
                                            const std::string& domain) {
  std::string dir;
  // Only the read can panic and needs wrapping; StoredDir reports its refusal through its own
  // Result.
  if (Error err = noerrors::PanicToError([&] {
        dir = vornfuncs::MustGetString(ctx,
                                       DomainKey(root, domain, "MailDirRoot"));
      })) {
    return commerr::Fail(commerr::Trace(err));
  }
  // `dir` is moved from here, so only `checked` holds the path afterwards.
  auto checked = logutils::StoredDir(DomainKey(root, domain, "MailDirRoot"),
                                     kRootLabel, std::move(dir));
  if (!checked) return commerr::Fail(commerr::Trace(checked.error()));
  return checked;
}

commerr::Result<structs::MaildirParams> GetSettings(const context::Context& ctx,
                                                    const std::string& root,
                                                    const std::string& domain) {
  // Checked before any setting is read, so an unlisted domain gives this error even when it has
  // settings stored.
  if (!Listed(ctx, root, domain)) {
    return commerr::Fail(commerr::Trace(ErrUnknownDomain));
  }
  structs::MaildirParams params;
  // One wrapper covers all the reads: the first that panics ends them, and the partly filled
  // `params` is dropped.
  Error err = noerrors::PanicToError([&] {
    auto key = [&](const char* name) { return DomainKey(root, domain, name); };
    params.IMAPDefaultFolders = MustGetDefDirs(ctx, root, domain);
    // The directory as stored, without the StoredDir check that GetMailDirRoot makes; code that
    // will use the path needs that function instead.
    params.MailDirRoot = vornfuncs::MustGetString(ctx, key("MailDirRoot"));
    params.SmartHost = MustBuildSmartHost(ctx, root, domain);
    params.DefaultUserQuota =
        vornfuncs::MustGetInt(ctx, key("DefaultUserQuota"));
    params.TrashAdditionalQuota =
        vornfuncs::MustGetInt(ctx, key("TrashAdditionalQuota"));
    params.QuotaNotifyThreshold =
        vornfuncs::MustGetInt(ctx, key("QuotaNotifyThreshold"));
    // A stored 0 and an absent value look the same here and both become 90, while 75 stays 75. The
    // quotas above keep their 0.
    if (params.QuotaNotifyThreshold == 0) {
      params.QuotaNotifyThreshold = kDefaultQuotaNotifyThreshold;
    }
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return params;
}

commerr::Result<std::map<std::string, std::string>> GetDefDirs(
    const context::Context& ctx, const std::string& root,
    const std::string& domain) {
  std::map<std::string, std::string> dirs;
  Error err =
      noerrors::PanicToError([&] { dirs = MustGetDefDirs(ctx, root, domain); });
  if (err) return commerr::Fail(commerr::Trace(err));
  return dirs;
}

// The answer has two layers: a failed Result means the settings could not be read, a successful
// one holding nullopt means that the domain has no relay.
commerr::Result<std::optional<vorntypes::SmartHost>> BuildSmartHost(
    const context::Context& ctx, const std::string& root,
    const std::string& domain) {
  std::optional<vorntypes::SmartHost> relay;
  Error err = noerrors::PanicToError(
      [&] { relay = MustBuildSmartHost(ctx, root, domain); });
  if (err) return commerr::Fail(commerr::Trace(err));
  return relay;
}

}  // namespace vorn::plugin_mailstorage_maildir::tools
