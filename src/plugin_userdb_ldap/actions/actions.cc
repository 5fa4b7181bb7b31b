/*
 * Answers the plugin's named requests: a table maps each name to a function that reads its
 * parameters, does the work and returns an error or a value wrapped in std::any. The group actions
 * build a Directory from the parameters and go through udb::CachedLookup with the holder's caches,
 * the settings actions read the stored record, and the check opens a connection of its own and
 * closes it. Apart from the table nothing is kept here between calls: cached answers live in the
 * holder that the caller passes in. Callers must cast a value back to the exact type put into it.
 */
#include "plugin_userdb_ldap/actions/actions.h"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vorntypes/params.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/check_button.h"
#include "plugin_userdb_ldap/cache/holder.h"
#include "plugin_userdb_ldap/structs/structs.h"
#include "plugin_userdb_ldap/tools/tools.h"
#include "plugin_userdb_ldap/udb/cached.h"

namespace vorn::plugin_userdb_ldap::actions {
namespace {

using commerr::Result;
using context::Context;
using vorntypes::Params;

using vorntypes::TextParam;
using Strings = std::vector<std::string>;

// What every directory action reads: the instance and the face's caches.
struct Directory {
  std::string root;
  std::string source_id;
  int64_t ttl = 0;
  std::shared_ptr<cache::Holder> holder;
};

// Fails on the first parameter that is absent or of the wrong type, so a Directory that is
// returned has a non-null holder.
Result<Directory> DirectoryParams(const Params& params) {
  Directory d;
  auto root = TextParam(params, "sdb_plugin_root");
  if (!root) return commerr::Fail(root.error());
  d.root = std::move(*root);
  auto source_id = TextParam(params, "source_id");
  if (!source_id) return commerr::Fail(source_id.error());
  d.source_id = std::move(*source_id);
  auto ttl = params.find("cache_ttl");
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. The type must
  // match exactly: a plain int 10 is refused where int64_t is expected.
  const int64_t* seconds =
      ttl == params.end() ? nullptr : std::any_cast<int64_t>(&ttl->second);
  if (seconds == nullptr) {
    return commerr::Fail(
        commerr::New("parameter \"cache_ttl\" is missing or not an integer"));
  }
  d.ttl = *seconds;
  auto holder = params.find("cache");
  const auto* shared =
      holder == params.end()
          ? nullptr
          : std::any_cast<std::shared_ptr<cache::Holder>>(&holder->second);
  // Two nulls are told apart here: no holder of the right type in the parameters, and a shared_ptr
  // that is present but empty.
  if (shared == nullptr || *shared == nullptr) {
    return commerr::Fail(
        commerr::New("parameter \"cache\" is missing or not the caches"));
  }
  // Copying the shared_ptr keeps the caches alive for as long as this Directory exists, even if
  // their other owners let go.
  d.holder = *shared;
  return d;
}

// The groups of the user with `email` (already lower-cased).
Result<Strings> getUserGroups(const Context& ctx, const Directory& d,
                              const std::string& email) {
  return udb::CachedLookup<Strings>(
      ctx, d.holder->UserGroupsCache, fmt::format("{}|{}", d.source_id, email),
      d.root, d.source_id,
      [&](udb::activeConn& conn) { return conn.UserGroups(ctx, email); },
      [&] { return d.ttl; });
}

// Reads the stored record without connecting to the directory, so its callers need neither
// "cache_ttl" nor "cache".
Result<structs::LdapConnectionParams> Settings(const Context& ctx,
                                               const Params& params) {
  auto root = TextParam(params, "sdb_plugin_root");
  if (!root) return commerr::Fail(root.error());
  auto source_id = TextParam(params, "source_id");
  if (!source_id) return commerr::Fail(source_id.error());
  auto settings = tools::GetSettings(ctx, *root, *source_id);
  if (!settings) return commerr::Fail(commerr::Trace(settings.error()));
  return settings;
}

Result<std::any> getConfig(const Context& ctx, const Params& params) {
  auto settings = Settings(ctx, params);
  if (!settings) return commerr::Fail(settings.error());
  // The password is blanked in this local result before it becomes JSON; the order matters,
  // because ToJson writes the fields as they are at that moment.
  settings->ConnectPassword.clear();
  return structs::ToJson(*settings);
}

Result<std::any> getLdapConnUris(const Context& ctx, const Params& params) {
  auto settings = Settings(ctx, params);
  if (!settings) return commerr::Fail(settings.error());
  return settings->ConnectURIs;
}

Result<std::any> getGroupNameList(const Context& ctx, const Params& params) {
  auto d = DirectoryParams(params);
  if (!d) return commerr::Fail(d.error());
  // The source id alone is the key, since the list does not depend on a user.
  auto names = udb::CachedLookup<Strings>(
      ctx, d->holder->GroupListCache, d->source_id, d->root, d->source_id,
      [&](udb::activeConn& conn) { return conn.GroupList(ctx); },
      [&] { return d->ttl; });
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return *names;
}

Result<std::any> userGroups(const Context& ctx, const Params& params) {
  auto d = DirectoryParams(params);
  if (!d) return commerr::Fail(d.error());
  auto email = TextParam(params, "email");
  if (!email) return commerr::Fail(email.error());
  auto names = getUserGroups(ctx, *d, uc::ToLower(*email));
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return *names;
}

// Looks in the membership cache first, then derives the answer from the user's group list, which
// has a cache of its own.
Result<std::any> userIsMemberOfGroup(const Context& ctx, const Params& params) {
  auto d = DirectoryParams(params);
  if (!d) return commerr::Fail(d.error());
  auto email = TextParam(params, "email");
  if (!email) return commerr::Fail(email.error());
  auto group = TextParam(params, "group");
  if (!group) return commerr::Fail(group.error());
  std::string address = uc::ToLower(*email);
  std::string name = uc::ToLower(*group);
  std::string key = fmt::format("{}|{}|{}", d->source_id, address, name);
  // The hit is an optional<bool>: a cached false also counts as a hit and is returned without a
  // lookup.
  if (auto hit = d->holder->UserIsMemberOfCache.Get(key)) return *hit;
  auto names = getUserGroups(ctx, *d, address);
  // An error returns before the store below, so a failed lookup is not remembered as "not a
  // member".
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  bool member = std::any_of(names->begin(), names->end(), [&](const auto& n) {
    return uc::ToLower(n) == name;
  });
  // The lifetime starts at this store, not at that of the group list: with a ttl of 10, a list
  // stored at second 0 and used at second 9 gives an answer that lasts until second 19. With a ttl
  // of 0 the entry has expired by the next read.
  d->holder->UserIsMemberOfCache.Set(key, member, std::chrono::seconds(d->ttl));
  return member;
}

// The service bind works and "check_email" is a user of the directory.
Result<std::any> check(const Context& ctx, const Params& params) {
  auto root = TextParam(params, "sdb_plugin_root");
  if (!root) return commerr::Fail(root.error());
  auto source_id = TextParam(params, "source_id");
  if (!source_id) return commerr::Fail(source_id.error());
  // Opens a connection directly and consults no cache, so the result shows the directory as it is
  // now.
  auto conn = udb::OpenConnection(ctx, *root, *source_id);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  auto email = params.find("check_email");
  const std::string* address = email == params.end()
                                   ? nullptr
                                   : std::any_cast<std::string>(&email->second);
  if (address == nullptr) {
    (*conn)->CloseConn();
    return commerr::Fail(commerr::Trace(commerr::New("check_email is empty")));
  }
  // The lookup result is held while the connection is closed, so the connection is closed on
  // success and on failure alike.
  auto user = (*conn)->UserByEmail(ctx, *address);
  (*conn)->CloseConn();
  if (!user) return commerr::Fail(commerr::Trace(user.error()));
  // An empty std::any means success; there is no value to cast.
  return std::any();
}

// A table row with an address field and the check button, posting
// "userdb_check".
Result<std::any> getCheckBlock(const Context&, const Params&) {
  // The input's name, "check_email", is the parameter that check reads, so the two must change
  // together.
  return std::vector<elements::El>{elements::Tr(
      {elements::Td({elements::Text(
           "Email пользователя LDAP для проверки подключения")}),
       elements::Td(
           {elements::Input({{"type", "text"},
                             {"name", "check_email"},
                             {"class", "form-control"}}),
            elements::Tag("br", {}, {}),
            tk::CheckButton("userdb_check", "Проверить подключение")})})};
}

}  // namespace

const std::map<std::string, ActionFunc>& DoActions() {
  // Built on the first call, with initialisation that is safe between threads, and never deleted,
  // so the returned reference stays valid even while other statics are destroyed at exit.
  static const auto* table = new std::map<std::string, ActionFunc>{
      {"get_config", getConfig},
      {"get_group_name_list", getGroupNameList},
      {"user_is_member_of_group", userIsMemberOfGroup},
      {"user_groups", userGroups},
      {"get_ldap_connection_uris", getLdapConnUris},
      {"get_check_block", getCheckBlock},
      {"check", check},
  };
  return *table;
}

}  // namespace vorn::plugin_userdb_ldap::actions
