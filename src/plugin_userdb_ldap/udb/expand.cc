// Alias, group and alternate-address expansion. Every step puts the address
// it expands into the visited set before it descends, so the recursion
// ends on any directory content.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "plugin_userdb_ldap/udb/addresses.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugin_userdb_ldap/udb/filter.h"

namespace vorn::plugin_userdb_ldap::udb {
namespace {

// `list` split at every ",", each part trimmed (empty parts kept).
Strings SplitTrimmed(std::string_view list) {
  Strings parts;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    // At the last part comma is npos and the length is huge, but substr stops at the end of the
    // list. "a, b" gives "a" and "b"; "a,,b" gives three parts, the middle one empty.
    parts.push_back(Trimmed(list.substr(start, comma - start)));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// A set of addresses that keeps the order of first insertion.
class OrderedSet {
 public:
  // Compares exact text, unlike emailStack: two spellings that differ in case are both kept.
  void Add(const std::string& address) {
    if (seen_.insert(address).second) list_.push_back(address);
  }
  void Extend(const Strings& addresses) {
    for (const auto& a : addresses) Add(a);
  }
  bool Empty() const { return list_.empty(); }
  // Empties the list but not seen_, so the set is not meant to be used after this.
  Strings Take() { return std::move(list_); }

 private:
  std::unordered_set<std::string> seen_;
  Strings list_;
};

// Lowers only `name`; the caller must pass values that are already in lower case.
bool HoldsLower(const Strings& lower_values, const std::string& name) {
  return std::find(lower_values.begin(), lower_values.end(),
                   uc::ToLower(name)) != lower_values.end();
}

}  // namespace

void emailStack::Add(std::string_view address) {
  lower_.insert(uc::ToLower(address));
}

bool emailStack::Has(std::string_view address) const {
  return lower_.contains(uc::ToLower(address));
}

// Collects group members, then alternate addresses, then alias targets, and drops repeats while
// keeping that order. An address can be several of these at once, so no step is skipped when an
// earlier one finds something. A failure in any step discards the whole result.
Result<Strings> activeConn::ExpandAlias(const Context& ctx,
                                        const std::string& address) {
  OrderedSet all;
  emailStack groups_visited;
  auto members = FindGroupMembers(ctx, address, groups_visited);
  if (!members) return commerr::Fail(commerr::Trace(members.error()));
  all.Extend(*members);
  auto alternates = FindAlternateAddress(ctx, address);
  if (!alternates) return commerr::Fail(commerr::Trace(alternates.error()));
  all.Extend(*alternates);
  // A set of its own is needed: FindGroupMembers may already have marked the address in the other
  // one, and FindRedirects expands only an address that it finds unmarked.
  emailStack redirects_visited;
  auto targets = FindRedirects(ctx, address, redirects_visited);
  if (!targets) return commerr::Fail(commerr::Trace(targets.error()));
  all.Extend(*targets);
  return all.Take();
}

Result<Strings> activeConn::FindGroupMembers(const Context& ctx,
                                             std::string address,
                                             emailStack& visited) {
  if (!Params.EmailGroups) return Strings();
  address = Trimmed(address);
  // An address already taken up yields an empty list, not an error, so a loop in the directory
  // just adds nothing more.
  if (!HasAt(address) || visited.Has(address)) return Strings();
  visited.Add(address);
  Strings members;
  if (commerr::Error err = expandGroup(ctx, address, visited, members)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return members;
}

commerr::Error activeConn::expandGroup(const Context& ctx,
                                       const std::string& group,
                                       emailStack& visited, Strings& out) {
  // The "=*" condition leaves out groups that have no member value.
  auto groups = Search(
      ctx, "",
      fmt::format("(&(objectClass={})({}={})({}=*))", Params.GroupObjectclass,
                  Params.GroupMailAttr, EscapeFilterValue(uc::ToLower(group)),
                  Params.GroupMemberAttr),
      {Params.GroupMemberAttr}, Scope::kSubtree);
  if (!groups) return commerr::Trace(groups.error());

  // Requests each attribute once and no empty name. If groups and users both keep their address in
  // "mail", the list is "objectClass" and "mail".
  Strings member_attrs;
  for (const std::string& attr : {std::string("objectClass"),
                                  Params.GroupMailAttr, Params.UserMailAttr}) {
    if (!attr.empty() && std::find(member_attrs.begin(), member_attrs.end(),
                                   attr) == member_attrs.end()) {
      member_attrs.push_back(attr);
    }
  }
  for (const Entry& entry : *groups) {
    for (const std::string& member : entry.Values(Params.GroupMemberAttr)) {
      std::string dn = member;
      // Here the values are names, not DNs, so each one is looked up first. A name without a match
      // is skipped, and of several matches the first is used.
      if (!Params.GroupMemberDn) {
        auto named = Search(ctx, "",
                            fmt::format("({}={})", Params.UserRDNAttr,
                                        EscapeFilterValue(member)),
                            {"dn"}, Scope::kSubtree);
        if (!named) return commerr::Trace(named.error());
        if (named->empty()) continue;
        dn = named->front().DN;
      }
      // A member that no longer exists reads as no entry.
      auto found =
          Search(ctx, dn, "(objectClass=*)", member_attrs, Scope::kBase);
      if (!found) return commerr::Trace(found.error());
      if (found->empty()) continue;
      const Entry& target = found->front();
      // Lowered because object class names are compared without regard to case, as HoldsLower
      // expects.
      Strings classes;
      for (const auto& c : target.Values("objectClass")) {
        classes.push_back(uc::ToLower(c));
      }

      if (HoldsLower(classes, Params.GroupObjectclass)) {
        // Marks the current group before descending, which is what breaks cycles. If A contains B
        // and B contains A, A is marked on the way into B; there B is marked, A is found visited,
        // and the recursion returns.
        visited.Add(group);
        // A nested group without an address has nothing to search by.
        std::string nested = target.FirstValue(Params.GroupMailAttr);
        if (!nested.empty() && !visited.Has(nested)) {
          if (commerr::Error err = expandGroup(ctx, nested, visited, out)) {
            return commerr::Trace(err);
          }
        }
        continue;
      }
      std::string address = target.FirstValue(Params.UserMailAttr);
      OrderedSet targets;
      if (!visited.Has(address)) {
        visited.Add(address);
        if (HoldsLower(classes, Params.AliasObjectclass)) {
          auto redirects = FindRedirects(ctx, address, visited);
          if (!redirects) return commerr::Trace(redirects.error());
          targets.Extend(*redirects);
        }
      }
      // Without targets the member stands for itself. A mailbox listed in two groups can therefore
      // appear twice in out; ExpandAlias drops such repeats with its OrderedSet.
      if (targets.Empty()) {
        out.push_back(address);
      } else {
        Strings expanded = targets.Take();
        out.insert(out.end(), expanded.begin(), expanded.end());
      }
    }
  }
  return {};
}

// Returns every stored address of every matching user, trimmed and in lower case. It does not
// recurse and so needs no visited set. With the feature off, or without an "@", the list is empty
// and no search is made.
Result<Strings> activeConn::FindAlternateAddress(const Context& ctx,
                                                 std::string address) {
  if (!Params.EmailAlternate) return Strings();
  address = Trimmed(address);
  if (!HasAt(address)) return Strings();
  auto users =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.UserObjectclass,
                         Params.AlternateMailAttr, EscapeFilterValue(address)),
             {Params.UserMailAttr}, Scope::kSubtree);
  if (!users) return commerr::Fail(commerr::Trace(users.error()));
  Strings found;
  for (const Entry& user : *users) {
    for (const auto& mail : user.Values(Params.UserMailAttr)) {
      found.push_back(uc::ToLower(Trimmed(mail)));
    }
  }
  return found;
}

// Reads the alias entries for the address and treats each redirect value as a comma-separated list
// of targets. A visited address is still searched for, but its values are then taken as written;
// that bounds the recursion, since each deeper call needs an address not yet marked.
Result<Strings> activeConn::FindRedirects(const Context& ctx,
                                          std::string address,
                                          emailStack& visited) {
  if (!Params.EmailRedirect) return Strings();
  address = Trimmed(address);
  if (!HasAt(address)) return Strings();
  auto aliases =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.AliasObjectclass,
                         Params.AliasMailAttr, EscapeFilterValue(address)),
             {Params.AliasRedirectAttr}, Scope::kSubtree);
  if (!aliases) return commerr::Fail(commerr::Trace(aliases.error()));

  Strings out;
  for (const Entry& alias : *aliases) {
    for (const std::string& value : alias.Values(Params.AliasRedirectAttr)) {
      Strings parts = SplitTrimmed(Trimmed(value));
      // Only the first value of the first entry is expanded: the address
      // is visited from then on, and later values are taken as written.
      OrderedSet expanded;
      if (!visited.Has(address)) {
        // Marked before the parts are followed, so an alias that leads back to itself is not
        // expanded again.
        visited.Add(address);
        // A part may name a group, an alternate address or an alias, so all three are asked. Empty
        // parts have no "@" and yield nothing from any of them.
        for (const std::string& part : parts) {
          auto members = FindGroupMembers(ctx, part, visited);
          if (!members) return commerr::Fail(commerr::Trace(members.error()));
          expanded.Extend(*members);
          auto alternates = FindAlternateAddress(ctx, part);
          if (!alternates) {
            return commerr::Fail(commerr::Trace(alternates.error()));
          }
          expanded.Extend(*alternates);
          auto targets = FindRedirects(ctx, part, visited);
          if (!targets) return commerr::Fail(commerr::Trace(targets.error()));
          expanded.Extend(*targets);
        }
      }
      if (expanded.Empty()) {
        // Reached when the address was visited before or when no part led anywhere, as with plain
        // mailboxes. The parts then count as the targets themselves, in lower case.
        for (const std::string& part : parts) out.push_back(uc::ToLower(part));
      } else {
        Strings list = expanded.Take();
        // OrderedSet removes repeats within one value only; the same target from two values or
        // entries stays in out twice.
        out.insert(out.end(), list.begin(), list.end());
      }
    }
  }
  return out;
}

}  // namespace vorn::plugin_userdb_ldap::udb
