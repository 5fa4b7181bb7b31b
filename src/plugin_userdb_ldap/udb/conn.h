// One bound connection to a directory server for one operation, and the
// searches and lookups that run on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/slices/unique_slice.h"
#include "lib/vorntypes/records.h"
#include "plugin_userdb_ldap/structs/structs.h"

typedef struct ldap LDAP;

namespace vorn::plugin_userdb_ldap::udb {

using commerr::Result;
using context::Context;

// Every request (StartTLS, bind, search page) waits at most this long, and
// never past the context's deadline.
inline constexpr int kRequestTimeoutSeconds = 30;
// A dial, TLS handshake included, fails after this long.
inline constexpr int kConnectTimeoutSeconds = 10;
inline constexpr int kPageSize = 400;

enum class Scope { kBase, kSubtree };

struct Entry {
  std::string DN;
  std::vector<std::pair<std::string, std::vector<std::string>>> Attrs;

  // The values of the first attribute named exactly `name`; none without.
  const std::vector<std::string>& Values(const std::string& name) const;
  // Its first value, or "".
  std::string FirstValue(const std::string& name) const;
};

using Strings = std::vector<std::string>;
using vorntypes::GALObjectInfo;

// The addresses already taken up during one alias expansion, compared
// without regard to case.
class emailStack {
 public:
  void Add(std::string_view address);
  bool Has(std::string_view address) const;

 private:
  std::unordered_set<std::string> lower_;
};

// Owns one client handle and unbinds it on destruction.
class Handle {
 public:
  explicit Handle(LDAP* ld = nullptr) : ld_(ld) {}
  Handle(Handle&& other) noexcept : ld_(std::exchange(other.ld_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { Close(); }
  LDAP* get() const { return ld_; }
  void Close();

 private:
  LDAP* ld_;
};

// Sets the process-wide client defaults: the connect timeout and demanded
// certificate verification for every TLS connection. Called before any
// connection is made.
void InitClient();

// Opens `uri` (ldap or ldaps). An ldap URI whose host is not "localhost",
// 127.0.0.0/8 or ::1 is secured with StartTLS before anything else is sent;
// when that fails the URI is unusable.
Result<Handle> Dial(const Context& ctx, const std::string& uri);

// A simple bind; the LDAP result code (LDAP_TIMEOUT when the time ran out).
int Bind(const Context& ctx, LDAP* ld, const std::string& dn,
         const std::string& password);
// Whether `rc` is the server's refusal of the credentials.
bool RefusedCredentials(int rc);

class activeConn {
 public:
  activeConn(Handle conn, structs::LdapConnectionParams params)
      : Conn(std::move(conn)), Params(std::move(params)) {}

  // Every page of the search (base "" means ConnectBaseDN, attrs empty
  // means all). A base entry that does not exist and a referral read as no
  // entries; every other failure is an error.
  Result<std::vector<Entry>> Search(const Context& ctx, const std::string& base,
                                    const std::string& filter,
                                    const std::vector<std::string>& attrs,
                                    Scope scope);

  Result<std::string> UserByEmail(const Context& ctx, std::string address);
  Result<std::string> NormalizeEmail(const Context& ctx,
                                     const std::string& address);
  // -1 when the source keeps no quota or the user has none.
  Result<int64_t> UserQuotaMB(const Context& ctx, std::string address);
  // False only on a definite answer: no such user, an empty password or a
  // refused bind (or, with `master`, not a master user); "not connected"
  // when no server gave one.
  Result<bool> CheckAuth(const Context& ctx, std::string address,
                         const std::string& password, bool master);

  // What mail to `address` reaches: the members of the group it names,
  // the user whose alternate address it is, the targets of the alias it
  // names; nested groups and aliases are followed, each address once.
  // Empty when the directory knows it as none of these.
  Result<Strings> ExpandAlias(const Context& ctx, const std::string& address);
  // The mailboxes of the group with `address`, nested groups included;
  // `visited` is shared by the whole expansion.
  Result<Strings> FindGroupMembers(const Context& ctx, std::string address,
                                   emailStack& visited);
  // The stored addresses of the users that hold `address` as an alternate.
  Result<Strings> FindAlternateAddress(const Context& ctx, std::string address);
  // The targets of the alias with `address`, expanded where they expand.
  Result<Strings> FindRedirects(const Context& ctx, std::string address,
                                emailStack& visited);
  // The names of the groups of the user with `address`: upwards through
  // the memberships with MemberofAttr set, else the direct groups listing
  // the user in GroupMemberAttr. In the order found, each once.
  Result<Strings> UserGroups(const Context& ctx, std::string address);
  // The names of all groups; empty with EmailGroups off.
  Result<Strings> GroupList(const Context& ctx);

  // The address-list records of the users, groups and aliases whose
  // address is `address` (all of them with ""); "invalid email" for an
  // address without "@".
  Result<std::vector<GALObjectInfo>> GALFindUser(const Context& ctx,
                                                 const std::string& address);
  Result<std::vector<GALObjectInfo>> GALFindGroup(const Context& ctx,
                                                  const std::string& address);
  Result<std::vector<GALObjectInfo>> GALFindAlias(const Context& ctx,
                                                  const std::string& address);
  // The record of `address`: a user's before a group's before an alias's.
  Result<std::optional<GALObjectInfo>> GetGALObjectInfo(
      const Context& ctx, const std::string& address);
  // Every user's record, then every group's, then every alias's.
  Result<std::vector<GALObjectInfo>> GetGALAllUsersInfos(const Context& ctx);

  void CloseConn() { Conn.Close(); }

  Handle Conn;
  structs::LdapConnectionParams Params;

 private:
  // Which kind of entry an address-list search reads.
  enum class GALKind { kUser, kGroup, kAlias };

  Result<bool> IsMaster(const Context& ctx, const std::string& user_dn);
  // Appends the mailboxes of the group with `group` to `out`.
  commerr::Error expandGroup(const Context& ctx, const std::string& group,
                             emailStack& visited, Strings& out);
  // Appends the names of the groups that `dn` belongs to, each followed at
  // once by its own groups.
  commerr::Error upperGroup(const Context& ctx, const std::string& dn,
                            slices::UniqueSlice& names);
  Result<std::vector<GALObjectInfo>> GALFind(const Context& ctx, GALKind kind,
                                             const std::string& address);
};

// Reads the source's settings and binds to the first URI that takes the
// service bind (anonymous without a name or password); "not connected"
// when none does.
Result<std::unique_ptr<activeConn>> OpenConnection(
    const Context& ctx, const std::string& root, const std::string& source_id);

}  // namespace vorn::plugin_userdb_ldap::udb
