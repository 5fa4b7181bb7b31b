// The folder rows of the rule editor's folder selects.
#include "ctl_ng/tools/user_folders.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/mbox/mbox.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::tools {
namespace {

using commerr::Result;
using Names = std::vector<std::string>;

// The separator the mailbox engine uses when the setting is empty.
constexpr char kDefaultSep[] = ".";

// Cuts `text` at every `sep` and returns views into it, so the text must outlive the parts. `sep`
// must not be empty, because find would then match at 0 forever. "a..b" with "." gives "a", "" and
// "b", and a text without `sep` comes back as one part.
std::vector<std::string_view> split(std::string_view text,
                                    std::string_view sep) {
  std::vector<std::string_view> parts;
  for (size_t cut; (cut = text.find(sep)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, cut));
    text.remove_prefix(cut + sep.size());
  }
  parts.push_back(text);
  return parts;
}

std::string replaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  std::string out;
  std::vector<std::string_view> parts = split(text, from);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += to;
    out += parts[i];
  }
  return out;
}

// The user's folders, INBOX first, without the shared-folder root itself.
Result<Names> mailboxFolders(const context::Context& ctx,
                             const std::string& email,
                             const std::string& prefix) {
  auto box = mbox::NewMBox(ctx, email);
  if (!box) return commerr::Fail(commerr::Trace(box.error()));
  // The result is checked only after the box is closed, so a failed listing closes it too.
  auto folders = (*box)->ListMboxFolders(ctx);
  (*box)->Close(ctx);
  if (!folders) return commerr::Fail(commerr::Trace(folders.error()));
  // `prefix` must already be in the encoded form of the listed names to match. Only the root
  // itself is erased; the folders below it stay for UserFolders to group.
  if (!prefix.empty()) {
    auto root = std::ranges::find(*folders, prefix);
    if (root != folders->end()) folders->erase(root);
  }
  folders->insert(folders->begin(), "INBOX");
  return folders;
}

}  // namespace

std::string getSharedFoldersPrefix(const context::Context& ctx,
                                   const std::string& who) {
  std::string domain = who;
  if (size_t at = who.find('@'); at != std::string::npos) {
    domain = uc::ToLower(who.substr(at + 1, who.find('@', at + 1) - at - 1));
  }
  return mailstorage::GetSharedFolderRoot(ctx, domain);
}

Result<structs::FolderRows> UserFolders(const context::Context& ctx,
                                        const std::string& who, bool global) {
  // Folder names arrive in IMAP's modified UTF-7, so the prefix is encoded once here and compared
  // with the raw names.
  const std::string prefix =
      helpers::ToImap4Utf7(getSharedFoldersPrefix(ctx, who));
  auto names = global ? mailstorage::GetSystemFolders(ctx, who)
                      : mailboxFolders(ctx, who, prefix);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));

  const auto& settings = vornsettings::FromContext(ctx);
  auto setting = settings.IMAP.PathSep.Get(ctx);
  if (!setting) return commerr::Fail(commerr::Trace(setting.error()));
  // This fallback also keeps the separator given to split from being empty.
  const std::string sep = setting->empty() ? kDefaultSep : *setting;
  auto inbox_label = settings.Web.InboxCn.Get(ctx);
  if (!inbox_label) return commerr::Fail(commerr::Trace(inbox_label.error()));

  structs::FolderRows own, shared;
  for (const std::string& name : *names) {
    const std::string decoded = helpers::FromImap4Utf7(name);
    // The separator is part of the test, so with the prefix "Shared" the name "Shared.bob" matches
    // but "Shared2" does not.
    if (!prefix.empty() && name.starts_with(prefix + sep)) {
      // Shared folders show their full path: "Shared.bob" becomes "Shared :: bob". The second
      // element stays the encoded name, here as in the user's own rows.
      shared.push_back({replaceAll(decoded, sep, " :: "), name});
      continue;
    }
    // An own folder shows its last part behind two dots per parent: "Work.2024.May" has three
    // parts and becomes "....May". Only a top-level INBOX takes the configured label, so
    // "INBOX.Sent" becomes "..Sent".
    std::vector<std::string_view> parts = split(decoded, sep);
    std::string label;
    for (size_t i = 1; i < parts.size(); ++i) label += "..";
    label +=
        parts.size() == 1 && parts[0] == "INBOX" ? *inbox_label : parts.back();
    own.push_back({std::move(label), name});
  }
  // Nested folders' labels begin with dots, which sort before letters.
  std::ranges::stable_sort(own, {}, [](const structs::FolderRow& row) {
    // False sorts before true, which puts INBOX first whatever its label. The rest go by label,
    // and equal labels from different parents keep their listed order.
    return std::pair(row[1] != "INBOX", std::string_view(row[0]));
  });
  // Shared rows are added after the sort, so they stay last and in the order they were listed.
  own.insert(own.end(), shared.begin(), shared.end());
  return own;
}

}  // namespace vorn::ctl_ng::tools
