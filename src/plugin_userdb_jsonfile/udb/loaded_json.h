// One JSON user database loaded from its file for one operation, with the
// lookups, the password check, group membership and alias expansion that
// the plugin answers from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_userdb_jsonfile/structs/structs.h"
#include "plugin_userdb_jsonfile/udb/locks.h"

namespace vorn::plugin_userdb_jsonfile::udb {

using commerr::Error;
using commerr::Result;
using context::Context;

// Address and name arguments are trimmed of white space and compared with
// the lower-cased stored value; the first match in file order answers.
class LoadedJson {
 public:
  LoadedJson(std::shared_ptr<const structs::JsonDB> db,
             structs::JsonFileParams params, std::string path, std::string id);
  LoadedJson(LoadedJson&&) = default;
  LoadedJson& operator=(LoadedJson&&) = default;

  structs::JsonFileParams Params;
  std::string Path;  // the database file
  std::string ID;    // the source identifier
  // Empty after loading; the plugin's console entry sets it for the pages.
  std::string PluginName;

  // The database as loaded. Loads of an unchanged file share one parsed
  // copy, so it is read-only here.
  const structs::JsonDB& DB() const { return *db_; }
  // A copy of the database that this record owns, for changes to be saved.
  structs::JsonDB& MutableDB();

  // Writes DB() to Path under the source's write lock (already held by a
  // record from LoadJsonDBForUpdate). A directory the server cannot write
  // is refused as the settings form's directory field (commerr::Refuse). A
  // failure is also written as a debug line.
  Error SaveDB(const Context& ctx) const;

  const structs::JsonUser* UserByEmail(std::string_view email) const;
  const structs::JsonUser* UserByAlternate(std::string_view email) const;
  const structs::JsonGroup* GroupByName(std::string_view name) const;
  const structs::JsonGroup* GroupByEmail(std::string_view email) const;
  const structs::JsonGroup* GroupByAlternate(std::string_view email) const;
  const structs::JsonRedirect* RedirectByEmail(std::string_view email) const;
  // Positions (from 0) by exact identifier; -1 when none.
  int64_t UserIdxByUid(std::string_view uid) const;
  int64_t GroupIdxByGid(std::string_view gid) const;
  int64_t RedirectIdxByRid(std::string_view rid) const;

  // The user's stored primary address; "" when no user has it.
  std::string NormalizeEmail(std::string_view email) const;
  // The user's quota in megabytes; -1 when no user has the address.
  int64_t UserQuotaMB(std::string_view email) const;

  // The password of the user with that primary address; with `master`, the
  // user must also belong (at any depth) to Params.MasterUsersGroup.
  bool CheckAuth(std::string_view user, std::string_view password,
                 bool master) const;
  // Whether `uid` is a member of the named group or of any group nested in
  // it; cycles among groups end the walk.
  bool IsMemeberOfGroup(std::string_view uid, std::string_view group) const;
  // The names of the groups the user belongs to, directly or through nested
  // groups, each group once, in the order found.
  std::vector<std::string> UserGroups(std::string_view email) const;
  // The addresses an alias reaches: redirect destinations (groups among them
  // expanded), the members of a group, or the primary address for an
  // alternate address. Empty for anything else.
  std::vector<std::string> ExpandAlias(std::string_view alias) const;

 private:
  friend Result<LoadedJson> LoadJsonDBForUpdate(const Context&,
                                                const std::string&,
                                                const std::string&);

  std::shared_ptr<const structs::JsonDB> db_;
  std::shared_ptr<structs::JsonDB> own_;  // set once MutableDB copied it
  // Set when the record holds its source's write lock until it ends.
  std::unique_ptr<SourceLock> lock_;
};

// Loads the database of `source_id`, whose settings live under the plugin's
// settings root `root`: the identifier must be listed under
// "<root>|SourceIDs" (else plugin_errors::ErrNoSuchID, untraced). The
// directory needs only to be readable. A database that cannot be read, a
// missing file or directory among them, is a failure (nothing is written in
// its place), also said in the journal's error line that names the
// directory's setting and the file.
Result<LoadedJson> LoadJsonDB(const Context& ctx, const std::string& root,
                              const std::string& source_id);

// LoadJsonDB for a change: the record holds the source's write lock from
// before the load until it is destroyed, so two changes of one source never
// lose one another.
Result<LoadedJson> LoadJsonDBForUpdate(const Context& ctx,
                                       const std::string& root,
                                       const std::string& source_id);

}  // namespace vorn::plugin_userdb_jsonfile::udb
