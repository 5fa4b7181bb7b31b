// The nine answer caches of one configuration generation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/vorntypes/records.h"
#include "plugin_userdb_ldap/cache/ttl_cache.h"

namespace vorn::plugin_userdb_ldap::cache {

using Strings = std::vector<std::string>;
// One address's entry (or none), or the whole list of a source.
using GALValue = std::variant<std::optional<vorntypes::GALObjectInfo>,
                              std::vector<vorntypes::GALObjectInfo>>;

struct Holder {
  TtlCache<bool> AuthCache;
  TtlCache<std::string> UbeCache;
  TtlCache<Strings> EaCache;
  TtlCache<std::string> NeCache;
  TtlCache<int64_t> UqCache;
  TtlCache<Strings> GroupListCache;
  TtlCache<bool> UserIsMemberOfCache;
  TtlCache<Strings> UserGroupsCache;
  TtlCache<GALValue> GALCache;
};

inline std::shared_ptr<Holder> NewCache() { return std::make_shared<Holder>(); }

}  // namespace vorn::plugin_userdb_ldap::cache
