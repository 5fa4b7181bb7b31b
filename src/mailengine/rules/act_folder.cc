// Actions that choose the folders the message goes to.
#include <fmt/format.h>

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/actions.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/mailstorage/folder_name.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::rules {

namespace {

// The recipient's domain: after the first "@", up to a second one.
std::string rcptDomain(const std::string& rcpt) {
  // "a@b@c" gives "b", and an address without "@" gives an empty domain.
  size_t at = rcpt.find('@');
  if (at == std::string::npos) return "";
  std::string rest = rcpt.substr(at + 1);
  return rest.substr(0, rest.find('@'));
}

// Only `name` may be compared or stored in the delivery state; `display` is decoded text for
// people to read.
struct Folder {
  std::string name;     // normal form, modified UTF-7
  std::string display;  // for the journal
};

// The folder the value names when it exists and is not the shared-folder
// root; nullopt otherwise.
Result<std::optional<Folder>> existingFolder(const Context& ctx,
                                             mbox::MBox* box,
                                             const DeliveryItem& item,
                                             const std::string& value) {
  const std::string domain = rcptDomain(item.Rcpt);
  Folder folder;
  std::vector<std::string> existing;
  // With a mailbox the candidates are the user's own folders; without one, as in global rules,
  // they are the system folders of the recipient's domain.
  if (box) {
    folder.name = box->NormalizeFolderName(value);
    if (!box->Inbox) {
      return commerr::Fail(commerr::Trace(commerr::New("inbox is nil")));
    }
    auto listed = box->Inbox->ListFolders();
    if (!listed) return commerr::Fail(commerr::Trace(listed.error()));
    // INBOX is added by hand so that the search below finds it whatever the listing holds. A
    // duplicate would do no harm, since only presence is tested.
    existing.push_back("INBOX");
    existing.insert(existing.end(), listed->begin(), listed->end());
  } else {
    folder.name = mailstorage::NormalizeSystemFolderName(ctx, value);
    auto system = mailstorage::GetSystemFolders(ctx, uc::ToLower(domain));
    if (!system) return commerr::Fail(commerr::Trace(system.error()));
    existing = std::move(*system);
  }
  // The root is encoded to modified UTF-7 first because folder.name is already in that form;
  // comparing the plain text would miss names with non-ASCII characters. An empty root excludes
  // nothing.
  const std::string root =
      helpers::ToImap4Utf7(mailstorage::GetSharedFolderRoot(ctx, domain));
  if (!root.empty() && root == folder.name) return std::nullopt;
  // INBOX is shown under its configured name, while folder.name keeps the fixed "INBOX" that the
  // delivery state needs.
  if (folder.name == "INBOX") {
    auto cn = vornsettings::FromContext(ctx).Web.InboxCn.Get(ctx);
    if (!cn) return commerr::Fail(commerr::Trace(cn.error()));
    folder.display = *cn;
  } else {
    folder.display = helpers::FromImap4Utf7(folder.name);
  }
  if (std::ranges::find(existing, folder.name) == existing.end()) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace

// A folder that does not exist is no error: the action succeeds, writes no journal line and leaves
// DestDir as an earlier row set it. Among several valid rows the last one wins.
Error rulesActProcessToFolder(const Context& ctx, mbox::MBox* box,
                              const DeliveryItem& item, ImapMessage&,
                              DeliveryState& state, const Values& values) {
  if (values.empty()) return commerr::Trace(errRulesNoArgs);
  auto folder = existingFolder(ctx, box, item, values[0]);
  if (!folder) return commerr::Trace(folder.error());
  if (!*folder) return {};
  state.DestDir = (*folder)->name;
  rulesInfo(
      box, item,
      fmt::format("Destination folder changed to \"{}\".", (*folder)->display));
  return {};
}

// Adds a folder at most once. The name is compared with DestDir as it stands when this row runs,
// so after `to_folder` "Work" a `copy_to_folder` "Work" does nothing. Both sides are in normal
// form, which makes "inbox" and "INBOX" the same entry.
Error rulesActProcessCopyToFolder(const Context& ctx, mbox::MBox* box,
                                  const DeliveryItem& item, ImapMessage&,
                                  DeliveryState& state, const Values& values) {
  if (values.empty()) return commerr::Trace(errRulesNoArgs);
  auto folder = existingFolder(ctx, box, item, values[0]);
  if (!folder) return commerr::Trace(folder.error());
  if (!*folder) return {};
  const std::string& name = (*folder)->name;
  if (name == state.DestDir ||
      std::ranges::find(state.CopyToDir, name) != state.CopyToDir.end()) {
    return {};
  }
  state.CopyToDir.push_back(name);
  rulesInfo(box, item,
            fmt::format("Copy message to folder \"{}\".", (*folder)->display));
  return {};
}

}  // namespace vorn::rules
