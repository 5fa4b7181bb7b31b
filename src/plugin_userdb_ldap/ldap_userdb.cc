/*
 * Answers login and address questions for a source from the plugin's caches or over a directory
 * connection, and passes settings work on to the tools functions. A lookup takes the current cache
 * holder, builds a key that starts with the source identifier, and gives CachedLookup one callable
 * that asks the connection and another that reads the cache lifetime. Init has to run before the
 * lookups, because cache_ is empty until then and they dereference the holder. Do finds an action
 * in a table and hands it the same holder, along with the settings root and lifetime, through its
 * parameters.
 */
#include "plugin_userdb_ldap/ldap_userdb.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <variant>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_userdb_ldap/actions/actions.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/tools/tools.h"
#include "plugin_userdb_ldap/udb/cached.h"
#include "plugin_userdb_ldap/udb/conn.h"

namespace vorn::plugin_userdb_ldap {
namespace {

// The password's SHA-512 digest in lower-case hexadecimal: the password
// itself is never part of a key.
std::string PasswordDigest(const std::string& password) {
  // EVP_MAX_MD_SIZE leaves room for the largest digest OpenSSL produces; SHA-512 fills 64 bytes of
  // it, which become 128 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(password.data(), password.size(), digest, &size, EVP_sha512(),
             nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0xa7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// The caller switches the address-list items on through the context; a context without the value
// counts as false.
bool AllowGal(const Context& ctx) {
  const bool* allow = context::ValueAs<bool>(ctx, "allow_gal");
  return allow != nullptr && *allow;
}

}  // namespace

const std::string& sdbPluginRoot() {
  // The string is built on first use and never destroyed, so the returned reference stays valid
  // even while other static objects are torn down at exit.
  static const auto* root =
      new std::string(fmt::format("plugins|{}|{}", PType, Name));
  return *root;
}

int64_t ldapUserDB::getCacheTTL(const Context& ctx,
                                const std::string& source_id) {
  int64_t ttl = 0;
  // MustGetInt reports failure by raising, and PanicToError turns that into an error, so a failed
  // settings read shortens the caching but does not fail the lookup that asked.
  commerr::Error err = noerrors::PanicToError([&] {
    ttl = vornfuncs::MustGetInt(
        ctx, tools::FieldKey(sdbPluginRoot(), source_id, "CacheTTL"));
  });
  if (err) {
    journal::Debug(ctx, commerr::Trace(err));
    return tools::kMinCacheTTL;
  }
  // A stored 3 gives 10, while a stored 60 stays 60.
  return std::max(ttl, tools::kMinCacheTTL);
}

using udb::CachedLookup;

Result<bool> ldapUserDB::Auth(const Context& ctx, const std::string& source_id,
                              const std::string& user,
                              const std::string& password, bool master) {
  // This copy of the shared pointer keeps the holder alive to the end of the call, even if Init
  // installs a new one meanwhile.
  auto holder = Cache();
  // Everything that can change the verdict is in the key. A different password gives another
  // digest and so misses the cached answer, and a master login never shares an entry with an
  // ordinary one: the same user gets "src1|bob|0|..." and "src1|bob|1|...".
  std::string key = fmt::format("{}|{}|{}|{}", source_id, user, master ? 1 : 0,
                                PasswordDigest(password));
  return CachedLookup<bool>(
      ctx, holder->AuthCache, key, sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) {
        return conn.CheckAuth(ctx, user, password, master);
      },
      [&] { return getCacheTTL(ctx, source_id); });
}

Result<std::string> ldapUserDB::UserByEmail(const Context& ctx,
                                            const std::string& source_id,
                                            const std::string& address) {
  auto holder = Cache();
  // The source identifier is part of the key because all sources share one holder, and the same
  // address may belong to different users in two directories.
  return CachedLookup<std::string>(
      ctx, holder->UbeCache, fmt::format("{}|{}", source_id, address),
      sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) { return conn.UserByEmail(ctx, address); },
      [&] { return getCacheTTL(ctx, source_id); });
}

Result<std::string> ldapUserDB::NormalEmail(const Context& ctx,
                                            const std::string& source_id,
                                            const std::string& address) {
  auto holder = Cache();
  // Keys here look just like those of UserByEmail; the answers stay apart because each question
  // has a cache of its own.
  return CachedLookup<std::string>(
      ctx, holder->NeCache, fmt::format("{}|{}", source_id, address),
      sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) { return conn.NormalizeEmail(ctx, address); },
      [&] { return getCacheTTL(ctx, source_id); });
}

Result<int64_t> ldapUserDB::UserQuotaMB(const Context& ctx,
                                        const std::string& source_id,
                                        const std::string& address) {
  auto holder = Cache();
  return CachedLookup<int64_t>(
      ctx, holder->UqCache, fmt::format("{}|{}", source_id, address),
      sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) { return conn.UserQuotaMB(ctx, address); },
      [&] { return getCacheTTL(ctx, source_id); });
}

Result<std::vector<std::string>> ldapUserDB::ExpandAlias(
    const Context& ctx, const std::string& source_id,
    const std::string& address) {
  auto holder = Cache();
  // The value type must match what EaCache stores; the result is returned as it comes, so it also
  // has to convert to the declared list of strings.
  return CachedLookup<cache::Strings>(
      ctx, holder->EaCache, fmt::format("{}|{}", source_id, address),
      sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) { return conn.ExpandAlias(ctx, address); },
      [&] { return getCacheTTL(ctx, source_id); });
}

// One address's record and the whole list share a cache; the whole list's
// key has no "|", so it never meets an address's.
Result<std::optional<vorntypes::GALObjectInfo>> ldapUserDB::GetGALObjectInfo(
    const Context& ctx, const std::string& source_id,
    const std::string& address) {
  auto holder = Cache();
  auto answer = CachedLookup<cache::GALValue>(
      ctx, holder->GALCache, fmt::format("{}|{}", source_id, address),
      sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) -> Result<cache::GALValue> {
        auto info = conn.GetGALObjectInfo(ctx, address);
        // A failed query is handed back as an error, not as an empty record, so the caller can
        // tell "no answer" from "no such object".
        if (!info) return commerr::Fail(info.error());
        return cache::GALValue(*info);
      },
      [&] { return getCacheTTL(ctx, source_id); });
  if (!answer) return commerr::Fail(answer.error());
  // The cached value is a variant of one record or the whole list. The pointer form of get_if
  // gives null for the other alternative, which is then read as no record instead of throwing.
  const auto* info =
      std::get_if<std::optional<vorntypes::GALObjectInfo>>(&*answer);
  return info == nullptr ? std::nullopt : *info;
}

Result<std::vector<vorntypes::GALObjectInfo>> ldapUserDB::GetGALAllObjectsInfos(
    const Context& ctx, const std::string& source_id) {
  auto holder = Cache();
  auto answer = CachedLookup<cache::GALValue>(
      ctx, holder->GALCache, source_id, sdbPluginRoot(), source_id,
      [&](udb::activeConn& conn) -> Result<cache::GALValue> {
        auto all = conn.GetGALAllUsersInfos(ctx);
        if (!all) return commerr::Fail(all.error());
        // Moving spares a copy of what may be the whole directory's list.
        return cache::GALValue(std::move(*all));
      },
      [&] { return getCacheTTL(ctx, source_id); });
  if (!answer) return commerr::Fail(answer.error());
  const auto* all =
      std::get_if<std::vector<vorntypes::GALObjectInfo>>(&*answer);
  return all == nullptr ? std::vector<vorntypes::GALObjectInfo>() : *all;
}

// Runs a named action. The action name is checked before the parameters, so an unknown action is
// reported as such even when source_id is missing too.
Result<std::any> ldapUserDB::Do(const Context& ctx, const std::string& action,
                                vorntypes::Params params) {
  const auto& table = actions::DoActions();
  auto it = table.find(action);
  if (it == table.end()) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrActionNotFound));
  }
  auto source = params.find("source_id");
  // The pointer form of any_cast gives null on a type mismatch. The value must hold a std::string
  // exactly: a const char* is refused with the same error as a missing one.
  const std::string* source_id =
      source == params.end() ? nullptr
                             : std::any_cast<std::string>(&source->second);
  if (source_id == nullptr) {
    return commerr::Fail(commerr::Trace(
        commerr::New("parameter \"source_id\" is missing or not a text")));
  }
  // These three entries overwrite whatever the caller sent under the same names; params is a
  // by-value copy, so the caller's map is untouched.
  params["sdb_plugin_root"] = sdbPluginRoot();
  params["cache_ttl"] = getCacheTTL(ctx, *source_id);
  params["cache"] = Cache();
  auto answer = it->second(ctx, params);
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

Result<std::string> ldapUserDB::GetDesc(const Context&) {
  return std::string(Desc);
}

Result<std::string> ldapUserDB::GetName(const Context&) {
  return std::string(Name);
}

Result<int64_t> ldapUserDB::GetPType(const Context&) { return PType; }

Result<std::string> ldapUserDB::GetVersion(const Context&) {
  return std::string(Version);
}

bool ldapUserDB::IsShared(const Context&) { return Shared; }

bool ldapUserDB::WebExists(const Context&) { return WEBCtl; }

// A repeated call swaps in an empty set of caches, and so drops the earlier answers; lookups
// already running finish on the holder they took.
bool ldapUserDB::Init(const Context&) {
  udb::InitClient();
  cache_.store(cache::NewCache());
  return true;
}

Result<vorntypes::SettingsDesc> ldapUserDB::GetEmptySettings(
    const Context& ctx) {
  structs::LdapConnectionParams params;
  // The record's own default is 0, which is below the least lifetime, so the empty form has to be
  // given 10 here.
  params.CacheTTL = tools::kMinCacheTTL;
  return returnSettings(params, AllowGal(ctx));
}

Result<vorntypes::SettingsDesc> ldapUserDB::GetSettings(
    const Context& ctx, const std::string& source_id) {
  auto params = tools::GetSettings(ctx, sdbPluginRoot(), source_id);
  // An unlisted source is an error here, not an empty form; GetEmptySettings serves that need.
  if (!params) return commerr::Fail(commerr::Trace(params.error()));
  return returnSettings(*params, AllowGal(ctx));
}

Error ldapUserDB::SetSettings(const Context& ctx, const std::string& source_id,
                              const FormParams& options) {
  return tools::StoreSettings(ctx, sdbPluginRoot(), source_id, options);
}

Error ldapUserDB::DelSettings(const Context& ctx,
                              const std::string& source_id) {
  return tools::DeleteSettings(ctx, sdbPluginRoot(), source_id);
}

// Fails for each call, in keeping with WebExists, which answers false.
Result<std::any> ldapUserDB::Web(const Context&, const std::string&,
                                 const std::string&, FormParams) {
  return commerr::Fail(plugin_errors::ErrNotImplemented);
}

}  // namespace vorn::plugin_userdb_ldap
