/*
 * Stores user-database providers as a list of source identifiers plus five keys per identifier.
 * The list decides which providers exist: a lookup tests it before reading any key, and the full
 * listing walks it and loads each entry through that lookup. Saving lists the identifier before
 * writing its fields, while deletion removes the fields first and the list entry last, so a
 * deletion that fails midway leaves the provider listed and can be repeated.
 */
#include "lib/vornfuncs/userdb_providers.h"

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
using vorntypes::UserDBProvider;

// For source identifier "ab" and field "Name" the key is "UserDBProviders|ab|Name". The read,
// write and delete functions below must use the same field names, or values are missed or left
// behind.
std::string Key(const std::string& source_id, const char* field) {
  return fmt::format("UserDBProviders|{}|{}", source_id, field);
}

const vornsettings::base::StringList& List(const Context& ctx) {
  return vornsettings::FromContext(ctx).System.UserDBProviders;
}

}  // namespace

Result<UserDBProvider> GetUserDBProvider(const Context& ctx,
                                         const std::string& source_id) {
  // Contains is also false when no database is open, so that state gives the same answer as an
  // unlisted identifier.
  if (!List(ctx).Contains(ctx, source_id)) {
    return commerr::Fail(vornerrors::ErrUserDBNoSuchProvider);
  }
  UserDBProvider provider;
  Error err = noerrors::PanicToError([&] {
    provider.Name = MustGetString(ctx, Key(source_id, "Name"));
    provider.MailDomain = MustGetString(ctx, Key(source_id, "MailDomain"));
    provider.PluginName = MustGetString(ctx, Key(source_id, "PluginName"));
    provider.PluginDesc = MustGetString(ctx, Key(source_id, "PluginDesc"));
    provider.UseInGal = MustGetBool(ctx, Key(source_id, "UseInGal"));
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  provider.SourceID = source_id;
  return provider;
}

Result<std::vector<UserDBProvider>> GetUserProviders(const Context& ctx) {
  auto ids = List(ctx).Get(ctx);
  if (!ids) return commerr::Fail(commerr::Trace(ids.error()));
  std::vector<UserDBProvider> providers;
  for (const std::string& id : *ids) {
    auto provider = GetUserDBProvider(ctx, id);
    if (!provider) {
      // An entry deleted after the list was read ends up here too, so one lost provider does not
      // spoil the rest.
      journal::Debug(ctx, commerr::Trace(provider.error()));
      continue;
    }
    providers.push_back(*std::move(provider));
  }
  return providers;
}

Error SetUserDBProvider(const Context& ctx, const UserDBProvider& provider) {
  const std::string& id = provider.SourceID;
  Error err = noerrors::PanicToError([&] {
    // The store keeps duplicates, so this test is what turns a second save into an update that
    // keeps the provider's place in the list.
    if (!List(ctx).Contains(ctx, id)) List(ctx).MustAppend(ctx, {id});
    MustSetString(ctx, Key(id, "Name"), provider.Name);
    MustSetString(ctx, Key(id, "MailDomain"),
                  NormalMailDomain(provider.MailDomain));
    MustSetString(ctx, Key(id, "PluginName"), provider.PluginName);
    MustSetString(ctx, Key(id, "PluginDesc"), provider.PluginDesc);
    MustSetBool(ctx, Key(id, "UseInGal"), provider.UseInGal);
  });
  if (err) return commerr::Trace(err);
  return {};
}

Error DelUserDBProvider(const Context& ctx, const std::string& source_id) {
  Error err = noerrors::PanicToError([&] {
    // A field added to the provider needs its name here as well, or its key outlives the provider.
    for (const char* field :
         {"Name", "MailDomain", "PluginName", "PluginDesc", "UseInGal"}) {
      MustDel(ctx, Key(source_id, field));
    }
    List(ctx).MustExclude(ctx, {source_id});
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornfuncs
