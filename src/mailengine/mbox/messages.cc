// EXPUNGE, SEARCH, FETCH, STORE and COPY on the selected folder.
#include "lib/commerr/commerr.h"
#include "lib/helpers/charset/charset.h"
#include "lib/helpers/saturating.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/mbox/names.h"

namespace vorn::mbox {

Result<std::vector<uint64_t>> MBox::ExpungeMessages(const Context&) {
  if (!Selected) return commerr::Fail(commerr::Trace(ErrNoFolderSelected));
  auto numbers = Selected->ExpungeReturnNums();
  if (!numbers) return commerr::Fail(commerr::Trace(numbers.error()));
  return numbers;
}

Result<std::shared_ptr<vorntypes::ImapSearchIter>> MBox::Search(
    const Context&, const std::string& charset, const std::string& criteria,
    bool uid) {
  if (!Selected) return commerr::Fail(commerr::Trace(ErrNoFolderSelected));
  std::string text = criteria;
  if (!charset.empty()) {
    // SEARCH names its character set by a label of the WHATWG encodings.
    auto decoder = charset::Decoder::NewWhatwg(charset);
    if (!decoder) return commerr::Fail(commerr::Trace(ErrCharsetIsNil));
    text.clear();
    decoder->Decode(criteria, true, text);
  }
  return Selected->GetSearchIter(text, uid);
}

Result<std::shared_ptr<vorntypes::ImapFetchIter>> MBox::Fetch(
    const Context& ctx, const std::string& message_set,
    const std::string& items, bool uid) {
  if (!Selected) return commerr::Fail(commerr::Trace(ErrNoFolderSelected));
  auto iter = Selected->GetFetchIter(message_set, items, uid);
  if (!iter) {
    // Only items the storage cannot read are the client's syntax error.
    if (!commerr::Is(iter.error(), vornerrors::ErrImapSyntaxError))
      return commerr::Fail(commerr::Trace(iter.error()));
    journal::Debug(ctx, commerr::Trace(iter.error()));
    return commerr::Fail(vornerrors::ErrImapSyntaxError);
  }
  if (!*iter) return commerr::Fail(vornerrors::ErrImapSyntaxError);
  return iter;
}

Result<std::shared_ptr<vorntypes::ImapStoreFlagsIter>> MBox::Store(
    const Context&, const std::string& message_set,
    const std::string& operation, const std::string& flags, bool uid,
    bool silent) {
  if (!Selected) return commerr::Fail(commerr::Trace(ErrNoFolderSelected));
  auto iter =
      Selected->GetStoreIter(message_set, operation, flags, uid, silent);
  if (!iter) return commerr::Fail(commerr::Trace(iter.error()));
  return iter;
}

Error MBox::Copy(const Context& ctx, const std::string& message_set,
                 const std::vector<uint64_t>& named, const std::string& target,
                 bool uid) {
  if (!Selected) return commerr::Trace(ErrNoFolderSelected);
  auto normal = existingName(ctx, target, true);
  if (!normal) return normal.error();
  auto dest = openFolder(*normal);
  if (!dest) return dest.error();
  // The target may be the selected folder itself: the set is resolved
  // before the first copy is added.
  Error err = [&]() -> Error {
    auto quota = GetQuota(ctx);
    if (!quota) return commerr::Trace(quota.error());
    // The usage opens every folder of the mailbox, so it is read only when
    // a quota limits the copy, as for APPEND. The storage decides in bytes:
    // in whole kilobytes, each copy under 1 KiB would come free.
    int64_t usage = 0;
    int64_t trash = 0;
    if (*quota > 0) {
      auto used = usageBytes();
      if (!used) return commerr::Trace(used.error());
      auto allowance = getTrashAdditionalQuota(ctx);
      if (!allowance) return commerr::Trace(allowance.error());
      usage = *used;
      trash = helpers::SatMul(*allowance, 1024);
    }
    return Selected->CopyTo(message_set, named, helpers::SatMul(*quota, 1024),
                            usage, trash, *dest, uid);
  }();
  closeFolder(ctx, *dest);
  return err;
}

}  // namespace vorn::mbox
