// Passwords, group membership and the groups of a user.
#include <unordered_map>
#include <utility>

#include "lib/helpers/slices/unique_slice.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/password.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// Exact comparison, as identifiers are not case-folded.
bool Holds(const structs::NullableList<std::string>& list,
           std::string_view value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

// The position of the first group of each Gid.
std::unordered_map<std::string_view, size_t> FirstGroupByGid(
    const structs::NullableList<structs::JsonGroup>& groups) {
  // The keys are views into the groups' own Gid strings, so the index must not outlive the list.
  // emplace leaves an existing key alone, which is why the first group of a repeated Gid is kept.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < groups.size(); ++i) index.emplace(groups[i].Gid, i);
  return index;
}

}  // namespace

// Works on the first user with this primary address, so a later user with the same address cannot
// log in with their own password. With `master` set, the user must also belong, directly or
// through nested groups, to the configured group; if no group has that name, the answer is false.
bool LoadedJson::CheckAuth(std::string_view user, std::string_view password,
                           bool master) const {
  const structs::JsonUser* found = UserByEmail(user);
  if (found == nullptr) return false;
  if (!PasswordMatches(password, found->Password)) return false;
  if (!master) return true;
  return IsMemeberOfGroup(found->Uid, Params.MasterUsersGroup);
}

// Walks down from the named group through its member groups with an explicit stack. If A lists B,
// B lists C and C lists the uid, the stack holds A, then B, then C, where the search ends with
// true.
bool LoadedJson::IsMemeberOfGroup(std::string_view uid,
                                  std::string_view group) const {
  const auto& groups = DB().Groups;
  const structs::JsonGroup* first = GroupByName(group);
  if (first == nullptr) return false;
  auto by_gid = FirstGroupByGid(groups);
  std::vector<bool> visited(groups.size());
  // GroupByName points into this same list, so the pointer difference is the group's position.
  std::vector<size_t> pending{static_cast<size_t>(first - &groups[0])};
  visited[pending.back()] = true;
  while (!pending.empty()) {
    const structs::JsonGroup& g = groups[pending.back()];
    pending.pop_back();
    if (Holds(g.MemberUsers, uid)) return true;
    // Reversed, so that member groups are examined in list order.
    for (auto it = g.MemberGroups.Items().rbegin();
         it != g.MemberGroups.Items().rend(); ++it) {
      auto found = by_gid.find(*it);
      if (found == by_gid.end() || visited[found->second]) continue;
      // Marked when pushed, not when popped, so a group enters the stack at most once and groups
      // that list each other cannot loop.
      visited[found->second] = true;
      pending.push_back(found->second);
    }
  }
  return false;
}

// Walks upwards: each group that lists the user directly is followed by the groups that contain
// it. Duplicates are judged by Gid, not by name, so two groups of the same name both appear.
std::vector<std::string> LoadedJson::UserGroups(std::string_view email) const {
  const structs::JsonUser* user = UserByEmail(email);
  if (user == nullptr) return {};
  const auto& groups = DB().Groups;
  // The groups that list each Gid among their member groups, in list order.
  std::unordered_map<std::string_view, std::vector<size_t>> parents;
  for (size_t i = 0; i < groups.size(); ++i) {
    for (const auto& gid : groups[i].MemberGroups) parents[gid].push_back(i);
  }
  slices::UniqueSlice found = slices::NewUniqSlice();
  std::vector<std::string> names;
  auto add = [&](const structs::JsonGroup& g) {
    found.Add(g.Gid);
    names.push_back(g.Name);
  };
  // Depth first over the parents of a group, as a recursive walk would go.
  auto add_parents = [&](const structs::JsonGroup& child) {
    using Frame = std::pair<const std::vector<size_t>*, size_t>;
    // Lets a frame point to a list even for a group that no other group contains.
    static const std::vector<size_t> kNone;
    auto parents_of = [&](const structs::JsonGroup& g) {
      auto it = parents.find(g.Gid);
      return it == parents.end() ? &kNone : &it->second;
    };
    std::vector<Frame> stack{{parents_of(child), 0}};
    while (!stack.empty()) {
      auto& [list, next] = stack.back();
      if (next == list->size()) {
        stack.pop_back();
        continue;
      }
      // The position is advanced before descending, so this frame resumes at its next parent
      // later. `list` and `next` refer into the stack and may dangle after the push below.
      const structs::JsonGroup& parent = groups[(*list)[next++]];
      if (found.Contains(parent.Gid)) continue;
      add(parent);
      stack.push_back({parents_of(parent), 0});
    }
  };
  for (const auto& g : groups) {
    // A group already reached as a parent had its own parents walked at that time.
    if (!Holds(g.MemberUsers, user->Uid) || found.Contains(g.Gid)) continue;
    add(g);
    add_parents(g);
  }
  return names;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
