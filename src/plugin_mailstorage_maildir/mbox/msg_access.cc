#include "plugin_mailstorage_maildir/mbox/msg_access.h"

#include <errno.h>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/message_view.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

const commerr::Error errMsgGone = commerr::New("message gone");

commerr::Error refreshMsgPath(const context::Context&, folder& mbox,
                              vorntypes::ImapMsgInfo& info) {
  std::string& path = info.Params["path"];
  // Another session's check has often seen the rename already; waiting for
  // a check that begins now would cost each message of a walk a check
  // while sessions change the flags of the same messages.
  if (std::shared_ptr<const msgIndex> kept = mbox.keptIndex()) {
    if (const msgRec* rec = kept->find(info.Uid)) {
      std::string now = kept->curDir + std::string(kept->name(*rec));
      if (now != path) {
        path = std::move(now);
        return {};
      }
    }
  }
  auto index = mbox.check();
  if (!index) return commerr::Trace(index.error());
  const msgRec* rec = (*index)->find(info.Uid);
  if (rec == nullptr) return errMsgGone;
  path = (*index)->curDir + std::string((*index)->name(*rec));
  return {};
}

commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> openMsgView(
    const context::Context& ctx, folder& mbox, vorntypes::ImapMsgInfo& info) {
  for (int attempt = 0;; ++attempt) {
    auto view = openRawRfc822message(info, info.Params["path"]);
    if (view) return std::shared_ptr<vorntypes::ImapMessage>(*view);
    if (commerr::Errno(view.error()) != ENOENT ||
        attempt + 1 >= kFollowRenames) {
      return commerr::Fail(view.error());
    }
    if (commerr::Error err = refreshMsgPath(ctx, mbox, info)) {
      return commerr::Fail(err);
    }
  }
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
