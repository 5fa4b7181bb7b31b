// Opening and closing the engine, and the helpers its operations share.
#include "mailengine/mbox/mbox.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/mbox/names.h"
#include "plugins/mailstorage/mailstorage.h"

namespace vorn::mbox {

const Error ErrCharsetIsNil = commerr::New("charset is nil");
const Error ErrNoFolderSelected = commerr::New("no folder selected");

namespace {

// Two texts for the same state: NewMBox and GetParsedRules report the first, SaveRules the second,
// so the text helps to tell where an error arose.
const Error ErrInboxIsNil = commerr::New("inbox is nil");
const Error ErrInboxIsNull = commerr::New("inbox is null");

// The separator when the setting is empty: names could not be split.
constexpr char kDefaultSep[] = ".";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(c));
  return text;
}

}  // namespace

// The inbox is opened first because the subscription list is obtained from it. From then on each
// failure must call Close before returning: MBox has no destructor that closes its handles in an
// orderly way. The failures before that point have nothing open and return at once.
Result<std::unique_ptr<MBox>> NewMBox(const Context& ctx,
                                      const std::string& email, bool to_store) {
  // The constructor is private and open only to this friend, which std::make_unique is not, hence
  // the plain new.
  std::unique_ptr<MBox> box(new MBox());
  box->email = email;
  std::string lower = Lower(email);
  size_t at = lower.find('@');
  if (at == std::string::npos) {
    return commerr::Fail(commerr::Trace(mailstorage::ErrInvalidEmail));
  }
  box->Lp = lower.substr(0, at);
  size_t end = lower.find('@', at + 1);
  box->Dom =
      lower.substr(at + 1, end == std::string::npos ? end : end - at - 1);

  auto inbox = to_store ? mailstorage::GetInboxToStore(ctx, box->Lp, box->Dom)
                        : mailstorage::GetInbox(ctx, box->Lp, box->Dom);
  if (!inbox) return commerr::Fail(commerr::Trace(inbox.error()));
  // A storage may answer without a mailbox; every caller reports that as
  // a failure of its own (an error page, a delivery to retry, a refused
  // login) instead of working on nothing.
  if (!*inbox) return commerr::Fail(commerr::Trace(ErrInboxIsNil));
  box->Inbox = *inbox;
  auto subscription = box->Inbox->GetSubscription();
  if (!subscription) {
    box->Close(ctx);
    return commerr::Fail(commerr::Trace(subscription.error()));
  }
  box->subscription = *subscription;
  auto sep = vornsettings::FromContext(ctx).IMAP.PathSep.Get(ctx);
  if (!sep) {
    box->Close(ctx);
    return commerr::Fail(commerr::Trace(sep.error()));
  }
  box->pathSep = sep->empty() ? kDefaultSep : *sep;
  return box;
}

// The order matters: a running batch of deliveries is ended while the inbox is still open, and the
// inbox goes last because the other handles came from it. Selected may be the inbox handle itself,
// and the comparison keeps that from being closed twice. A failure does not stop the later steps.
// Each handle is cleared after its turn, so a repeated call finds none of them left, and a box
// that NewMBox opened only in part can be closed too.
Error MBox::Close(const Context& ctx) {
  if (delivering_) {
    if (Error err = EndDeliveries(ctx)) journal::Debug(ctx, err);
  }
  if (Selected && Selected != Inbox) {
    if (Error err = Selected->Close()) journal::Debug(ctx, commerr::Trace(err));
  }
  Selected.reset();
  if (subscription) {
    if (Error err = subscription->Close(ctx)) {
      journal::Debug(ctx, commerr::Trace(err));
    }
    subscription.reset();
  }
  if (Inbox) {
    if (Error err = Inbox->Close()) journal::Debug(ctx, commerr::Trace(err));
    Inbox.reset();
  }
  return {};
}

void MBox::ReleaseMemory() {
  if (Inbox) Inbox->ReleaseMemory();
  // When INBOX is selected, both members hold the same handle, which has had its call already.
  if (Selected && Selected != Inbox) Selected->ReleaseMemory();
}

void MBox::Suspend() {
  if (Inbox) Inbox->Suspend();
  if (Selected && Selected != Inbox) Selected->Suspend();
}

// Stops at the first failure, so when the inbox fails, the selected folder has not been resumed
// either.
Error MBox::Resume() {
  if (Inbox) {
    if (Error err = Inbox->Resume()) return commerr::Trace(err);
  }
  if (Selected && Selected != Inbox) {
    if (Error err = Selected->Resume()) return commerr::Trace(err);
  }
  return {};
}

std::string MBox::NormalizeFolderName(const std::string& name) const {
  return NormalizeName(name, pathSep);
}

Result<std::vector<std::string>> MBox::listFolders() {
  auto folders = Inbox->ListFolders();
  if (!folders) return commerr::Fail(commerr::Trace(folders.error()));
  return folders;
}

bool MBox::exists(const std::string& name,
                  const std::vector<std::string>& folders) {
  // INBOX counts as present without a look at the list, which does not name it.
  return name == "INBOX" ||
         std::find(folders.begin(), folders.end(), name) != folders.end();
}

Error MBox::sharedRootTest(const Context& ctx, const std::string& name) {
  std::string root =
      helpers::ToImap4Utf7(mailstorage::GetSharedFolderRoot(ctx, Dom));
  if (!root.empty() && root == name) {
    return vornerrors::ErrImapMailboxSharedFolderRoot;
  }
  return {};
}

Result<bool> MBox::isSystemFolder(const std::string& name) {
  auto system = Inbox->GetSystemFolders();
  if (!system) return commerr::Fail(commerr::Trace(system.error()));
  return std::find(system->begin(), system->end(), name) != system->end();
}

// Checks go from cheap to costly: the form of the name, then the shared root if asked, and only
// then the storage. INBOX needs no lookup. Callers should go on with the returned name and not the
// client's, because openFolder and openFolderToStore recognise only the exact spelling "INBOX".
Result<std::string> MBox::existingName(const Context& ctx,
                                       const std::string& name,
                                       bool shared_root_test) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return commerr::Fail(err);
  if (shared_root_test) {
    if (Error err = sharedRootTest(ctx, normal)) return commerr::Fail(err);
  }
  if (normal == "INBOX") return normal;
  auto found = Inbox->HasFolder(normal);
  if (!found) return commerr::Fail(commerr::Trace(found.error()));
  if (!*found) {
    return commerr::Fail(vornerrors::ErrImapMailboxNameDoesNotExists);
  }
  return normal;
}

// A folder that another session removed or renamed since it was found is
// never made again by an opening, and the client hears that it is not
// there, also when another folder has its name again by now.
Result<std::shared_ptr<ImapFolder>> MBox::openedOrAbsent(
    const std::string& name, Result<std::shared_ptr<ImapFolder>> folder) {
  if (folder) return folder;
  if (commerr::Is(folder.error(),
                  vornerrors::ErrImapMailboxNameDoesNotExists)) {
    // A new plain error is returned, without the context the storage's error may have gathered on
    // its way.
    return commerr::Fail(vornerrors::ErrImapMailboxNameDoesNotExists);
  }
  // The opening may have failed with some other error just because the folder had gone, so the
  // storage is asked again. If that question fails as well, the first error is the one reported.
  if (auto found = Inbox->HasFolder(name); found && !*found) {
    return commerr::Fail(vornerrors::ErrImapMailboxNameDoesNotExists);
  }
  return commerr::Fail(commerr::Trace(folder.error()));
}

Result<std::shared_ptr<ImapFolder>> MBox::openFolder(const std::string& name) {
  // This is the shared handle, not a new one, so what is opened here must be given back through
  // closeFolder, which spares the inbox.
  if (name == "INBOX") return Inbox;
  return openedOrAbsent(name, Inbox->GetFolder(name));
}

Result<std::shared_ptr<ImapFolder>> MBox::openFolderToStore(
    const std::string& name) {
  if (name == "INBOX") return Inbox;
  return openedOrAbsent(name, Inbox->GetFolderToStore(name));
}

void MBox::closeFolder(const Context& ctx,
                       std::shared_ptr<ImapFolder>& folder) {
  if (folder && folder != Inbox) {
    if (Error err = folder->Close()) journal::Debug(ctx, commerr::Trace(err));
  }
  // The caller's own pointer is cleared, also after a failed close, so the handle cannot be used
  // again by mistake.
  folder.reset();
}

Error MBox::deselect() {
  // The selection is taken out before the close, so nothing stays selected even when the close
  // fails and its error is returned.
  std::shared_ptr<ImapFolder> previous = std::move(Selected);
  Selected.reset();
  if (previous && previous != Inbox) {
    if (Error err = previous->Close()) return commerr::Trace(err);
  }
  return {};
}

Result<std::vector<std::string>> MBox::ListMboxFolders(const Context&) {
  return listFolders();
}

Result<std::vector<vorntypes::RuleStruct>> MBox::GetParsedRules(
    const Context&) {
  // Inbox is empty once Close has run, and then the answer is an error instead of a call through a
  // null pointer.
  if (!Inbox) return commerr::Fail(commerr::Trace(ErrInboxIsNil));
  return Inbox->GetParsedRules();
}

Error MBox::SaveRules(const Context&,
                      const std::vector<vorntypes::RuleStruct>& rules) {
  if (!Inbox) return commerr::Trace(ErrInboxIsNull);
  return Inbox->SaveRules(rules);
}

}  // namespace vorn::mbox
