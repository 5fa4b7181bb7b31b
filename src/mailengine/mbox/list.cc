// LIST and LSUB.
#include <map>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/mbox/names.h"
#include "mailengine/mbox/wildcard.h"
#include "plugins/mailstorage/mailstorage.h"

namespace vorn::mbox {

// INBOX is tested apart from `folders` because the storage's list does not hold it, and it comes
// first when it matches. The other names keep the order of the list.
std::vector<std::string> MBox::filterFolders(
    const std::string& reference, const std::string& pattern,
    const std::vector<std::string>& folders, const std::string& sep) {
  Wildcard matcher(CanonicalPattern(reference, pattern), sep);
  std::vector<std::string> names;
  if (matcher.Match("INBOX")) names.push_back("INBOX");
  for (const std::string& name : folders) {
    if (matcher.Match(name)) names.push_back(name);
  }
  return names;
}

// Inverts the storage's table of role and display name, so that a listed folder can be looked up
// by its name. The display names are encoded first because folder names are compared in that form.
// When two roles share a folder, the one read last stays.
Result<std::map<std::string, std::string>> MBox::specialUse() {
  auto defaults = Inbox->GetIMAPDefaultFolders();
  if (!defaults) return commerr::Fail(commerr::Trace(defaults.error()));
  std::map<std::string, std::string> roles;
  for (const auto& [role, display] : *defaults) {
    roles[helpers::ToImap4Utf7(display)] = role;
  }
  return roles;
}

namespace {

// An empty mailbox pattern asks only for the separator.
bool OnlySeparator(const std::string& pattern) {
  // True for an empty text and for one made up of double quotes alone, since the pattern may still
  // carry the client's quotes.
  return pattern.find_first_not_of('"') == std::string::npos;
}

}  // namespace

Result<std::vector<FolderRecord>> MBox::ListFolders(
    const Context& ctx, const std::string& reference,
    const std::string& pattern) {
  std::vector<FolderRecord> records;
  std::string delimiter = Quoted(pathSep);
  // An empty mailbox name asks for the root and the separator alone; a
  // pattern that matches nothing gets no line.
  if (!OnlySeparator(pattern)) {
    auto folders = listFolders();
    if (!folders) return commerr::Fail(folders.error());
    std::vector<std::string> names =
        filterFolders(reference, pattern, *folders, pathSep);
    auto roles = specialUse();
    if (!roles) return commerr::Fail(roles.error());
    std::string root =
        helpers::ToImap4Utf7(mailstorage::GetSharedFolderRoot(ctx, Dom));
    // The sorted copy serves only the search for children below; the answer keeps the order of
    // `names`.
    std::set<std::string> sorted(folders->begin(), folders->end());
    for (const std::string& name : names) {
      FolderRecord record;
      if (!root.empty() && name == root) {
        record.Attributes.push_back("\\Noselect");
      }
      // The separator is part of the prefix so that a mere namesake is no child. With "." as
      // separator, "Work" looks for the first name not less than "Work.": finding "Work.a" means
      // children, while finding "Workshop" means none. One lookup is enough, as names sharing a
      // prefix stand together in the set.
      std::string below = name + pathSep;
      auto next = sorted.lower_bound(below);
      bool children = next != sorted.end() && next->starts_with(below);
      record.Attributes.push_back(children ? "\\HasChildren"
                                           : "\\HasNoChildren");
      if (auto role = roles->find(name); role != roles->end()) {
        record.Attributes.push_back("\\" + role->second);
      }
      record.Delimiter = {delimiter};
      record.Name = {WireName(name)};
      records.push_back(std::move(record));
    }
  } else {
    records.push_back({{"\\Noselect"}, {delimiter}, {WireName("")}});
  }
  return records;
}

Result<std::vector<FolderRecord>> MBox::ListSubscribedFolders(
    const Context& ctx, const std::string& reference,
    const std::string& pattern) {
  std::vector<FolderRecord> records;
  // Unlike LIST, an empty pattern gets no line at all here, not even the one for the separator.
  if (OnlySeparator(pattern)) return records;
  auto folders = listFolders();
  if (!folders) return commerr::Fail(folders.error());
  auto subscribed = subscription->Subscribed(ctx);
  if (!subscribed) return commerr::Fail(commerr::Trace(subscribed.error()));
  std::set<std::string> wanted(subscribed->begin(), subscribed->end());
  auto roles = specialUse();
  if (!roles) return commerr::Fail(roles.error());
  // Built from the same reference, pattern and separator as the matcher in filterFolders, so the
  // test for children agrees with the choice of candidates.
  Wildcard matcher(CanonicalPattern(reference, pattern), pathSep);
  // A folder that is not subscribed itself but holds a subscribed folder
  // the pattern does not reach (as "%" stops at the separator) stands for
  // it, flagged \Noselect (RFC 3501 section 6.3.9).
  auto stands_for_child = [&](const std::string& name) {
    // With "Work.a" subscribed and "Work" not, the pattern "%" matches "Work" but not "Work.a", so
    // "Work" stands for it. The pattern "*" matches both, so "Work.a" gets its own line and "Work"
    // is left out.
    const std::string below = name + pathSep;
    for (auto it = wanted.lower_bound(below);
         it != wanted.end() && it->starts_with(below); ++it) {
      if (!matcher.Match(*it)) return true;
    }
    return false;
  };
  // The loop runs over the folders, not over the subscriptions, so the lines come in the same
  // order as those of LIST.
  for (const std::string& name :
       filterFolders(reference, pattern, *folders, pathSep)) {
    FolderRecord record;
    if (!wanted.contains(name)) {
      if (!stands_for_child(name)) continue;
      record.Attributes.push_back("\\Noselect");
    }
    if (auto role = roles->find(name); role != roles->end()) {
      record.Attributes.push_back("\\" + role->second);
    }
    record.Delimiter = {Quoted(pathSep)};
    record.Name = {WireName(name)};
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vorn::mbox
