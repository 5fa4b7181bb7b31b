// Alias expansion: redirects, groups and alternate addresses.
#include <unordered_map>
#include <unordered_set>

#include "lib/helpers/uc/uc.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// The addresses found, each once, in the order found.
class AddressSet {
 public:
  // The set decides whether an address is new and the vector keeps the order. Addresses are
  // compared exactly, so two spellings that differ in letter case both stay.
  void Add(std::string_view address) {
    if (seen_.emplace(address).second) list_.emplace_back(address);
  }
  // Meant as the last call: the list is moved out while `seen_` keeps its entries, so an address
  // added again afterwards would be dropped.
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> list_;
};

// Walks groups for one alias lookup. The marks and lookup maps last as long as the object, so
// several starting groups share them. It keeps references and views into `db` and `out`, which
// must outlive it unchanged.
class Expander {
 public:
  Expander(const structs::JsonDB& db, AddressSet& out)
      : db_(db), out_(out), expanded_(db.Groups.size()) {}

  // Each group is expanded at most once, so cycles among member groups end.
  void ExpandGroup(const structs::JsonGroup& group) {
    // The position comes from the address, so `group` must be an element of `db_.Groups` itself,
    // never a copy.
    size_t pos = static_cast<size_t>(&group - &db_.Groups[0]);
    if (expanded_[pos]) return;
    // Marked before descending: if A contains B and B contains A, the second visit to A returns at
    // once.
    expanded_[pos] = true;
    for (const auto& uid : group.MemberUsers) {
      // Members without a user give empty text, which is dropped.
      std::string_view email = uc::TrimSpace(UserEmail(uid));
      if (!email.empty()) out_.Add(email);
    }
    for (const auto& gid : group.MemberGroups) {
      // An identifier without a group is skipped.
      if (const structs::JsonGroup* member = GroupByGid(gid)) {
        ExpandGroup(*member);
      }
    }
  }

 private:
  std::string_view UserEmail(std::string_view uid) {
    if (users_by_uid_.empty()) {
      // emplace leaves an existing entry alone, so with duplicate identifiers the earlier record
      // stays.
      for (const auto& user : db_.Users) users_by_uid_.emplace(user.Uid, &user);
    }
    auto it = users_by_uid_.find(uid);
    return it == users_by_uid_.end() ? std::string_view() : it->second->Email;
  }

  const structs::JsonGroup* GroupByGid(std::string_view gid) {
    if (groups_by_gid_.empty()) {
      for (const auto& g : db_.Groups) groups_by_gid_.emplace(g.Gid, &g);
    }
    auto it = groups_by_gid_.find(gid);
    return it == groups_by_gid_.end() ? nullptr : it->second;
  }

  const structs::JsonDB& db_;
  AddressSet& out_;
  std::vector<bool> expanded_;
  // The first record of each identifier, made on first use.
  std::unordered_map<std::string_view, const structs::JsonUser*> users_by_uid_;
  std::unordered_map<std::string_view, const structs::JsonGroup*>
      groups_by_gid_;
};

}  // namespace

// The three sources are tried one after another and their results merged, not chosen between. One
// Expander serves them all, so a group reached through a redirect and again by its own address is
// walked once.
std::vector<std::string> LoadedJson::ExpandAlias(std::string_view alias) const {
  AddressSet out;
  Expander expander(DB(), out);
  if (const structs::JsonRedirect* redirect = RedirectByEmail(alias)) {
    for (const auto& destination : redirect->Destinations) {
      if (const structs::JsonGroup* group = GroupByEmail(destination)) {
        expander.ExpandGroup(*group);
      } else {
        // Added as stored: a destination that is itself the address of another redirect is not
        // followed further.
        out.Add(destination);
      }
    }
  }
  if (const structs::JsonGroup* group = GroupByEmail(alias)) {
    expander.ExpandGroup(*group);
  }
  if (const structs::JsonUser* user = UserByAlternate(alias)) {
    out.Add(user->Email);
  }
  return out.Take();
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
