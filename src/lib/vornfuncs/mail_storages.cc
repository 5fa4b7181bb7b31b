/*
 * Stores mail storage bindings as a list of domains plus two text keys per domain. The list
 * decides whether a binding exists; keys alone do not make one. Functions given a domain normalise
 * it first, while GetMailStorages passes on the spelling found in the list. Accessors that raise
 * run inside PanicToError, which turns their failures into returned errors.
 */
#include "lib/vornfuncs/mail_storages.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_domain.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/settings.h"

namespace vorn::vornfuncs {
namespace {

using commerr::Error;
using commerr::Result;
using vorntypes::MailStorage;

// Uses `domain` as it stands, so callers pass the normalised form.
std::string Key(const std::string& domain, const char* field) {
  return fmt::format("MailStorages|{}|{}", domain, field);
}

const vornsettings::base::StringList& List(const Context& ctx) {
  return vornsettings::FromContext(ctx).System.MailStorages;
}

// The binding of `domain` spelled as stored.
Result<MailStorage> ReadBinding(const Context& ctx, const std::string& domain) {
  // A closed database also ends here, as an unreadable list counts as not containing the domain.
  if (!List(ctx).Contains(ctx, domain)) {
    return commerr::Fail(vornerrors::ErrMailStorageNoSuchStorage);
  }
  MailStorage storage{.MailDomain = domain};
  Error err = noerrors::PanicToError([&] {
    storage.PluginName = MustGetString(ctx, Key(domain, "PluginName"));
    storage.PluginDesc = MustGetString(ctx, Key(domain, "PluginDesc"));
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return storage;
}

}  // namespace

Result<MailStorage> GetMailStorage(const Context& ctx,
                                   const std::string& domain) {
  auto storage = ReadBinding(ctx, NormalMailDomain(domain));
  // The sentinel must stay untraced; other errors gain a trace.
  if (!storage &&
      !commerr::Is(storage.error(), vornerrors::ErrMailStorageNoSuchStorage)) {
    return commerr::Fail(commerr::Trace(storage.error()));
  }
  return storage;
}

Result<std::vector<MailStorage>> GetMailStorages(const Context& ctx) {
  auto domains = List(ctx).Get(ctx);
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  std::vector<MailStorage> storages;
  for (const std::string& domain : *domains) {
    auto storage = ReadBinding(ctx, domain);
    if (!storage) {
      journal::Debug(ctx, commerr::Trace(storage.error()));
      continue;
    }
    storages.push_back(*std::move(storage));
  }
  return storages;
}

Error SetMailStorage(const Context& ctx, const MailStorage& storage) {
  const std::string domain = NormalMailDomain(storage.MailDomain);
  Error err = noerrors::PanicToError([&] {
    // Listing comes first, so a later failure leaves a binding that can be found and saved again.
    if (!List(ctx).Contains(ctx, domain)) List(ctx).MustAppend(ctx, {domain});
    MustSetString(ctx, Key(domain, "PluginName"), storage.PluginName);
    MustSetString(ctx, Key(domain, "PluginDesc"), storage.PluginDesc);
  });
  if (err) return commerr::Trace(err);
  return {};
}

Error DelMailStorage(const Context& ctx, const std::string& domain) {
  const std::string stored = NormalMailDomain(domain);
  Error err = noerrors::PanicToError([&] {
    MustDel(ctx, Key(stored, "PluginName"));
    MustDel(ctx, Key(stored, "PluginDesc"));
    // Goes last: if deleting a key fails, the domain stays listed and the deletion can be
    // repeated.
    List(ctx).MustExclude(ctx, {stored});
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornfuncs
