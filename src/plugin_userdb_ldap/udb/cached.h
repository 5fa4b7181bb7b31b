// An answer of the directory behind one of the plugin's caches.
#pragma once

#include <chrono>
#include <string>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_ldap/cache/ttl_cache.h"
#include "plugin_userdb_ldap/udb/conn.h"

namespace vorn::plugin_userdb_ldap::udb {

// The answer cached under `key`, or else `ask`'s answer on a connection of
// its own, stored for `ttl()` seconds (asked only on a miss). Failures are
// never stored.
template <typename T, typename Ask, typename Ttl>
Result<T> CachedLookup(const Context& ctx, cache::TtlCache<T>& cache,
                       const std::string& key, const std::string& root,
                       const std::string& source_id, Ask ask, Ttl ttl) {
  if (auto hit = cache.Get(key)) return *hit;
  auto conn = OpenConnection(ctx, root, source_id);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  Result<T> answer = ask(**conn);
  (*conn)->CloseConn();
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  cache.Set(key, *answer, std::chrono::seconds(ttl()));
  return answer;
}

}  // namespace vorn::plugin_userdb_ldap::udb
