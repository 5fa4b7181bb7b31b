// Message operations of a folder: the cached ENVELOPE and BODYSTRUCTURE
// texts.
#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/msg/msg.h"

namespace vorn::mdir::mbox {

using commerr::Error;
using commerr::Result;

Result<std::pair<std::string, std::string>> folder::GetMsgBodystructure(
    const vorntypes::ImapMsgInfo& info) {
  auto cached = msg::GetMsgStruct(ctx_, info.Uid, conn_);
  if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
  if (!*cached) {
    std::string path = msgPath(info);
    if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
    auto built = msgStructsOfFile(ctx_, path);
    if (!built) return commerr::Fail(commerr::Trace(built.error()));
    if (Error err = msg::SetMsgStruct(ctx_, info.Uid, built->first,
                                      built->second, conn_)) {
      return commerr::Fail(commerr::Trace(err));
    }
    cached = msg::GetMsgStruct(ctx_, info.Uid, conn_);
    if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
    if (!*cached) return *built;
  }
  return std::pair((*cached)->Short, (*cached)->Full);
}

Result<std::string> folder::GetMsgEnvelopeFields(
    const vorntypes::ImapMsgInfo& info) {
  auto cached = msg::GetMsgEnvelope(ctx_, info.Uid, conn_);
  if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
  if (!*cached) {
    std::string path = msgPath(info);
    if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
    auto built = msgEnvelopeOfFile(ctx_, path);
    if (!built) return commerr::Fail(commerr::Trace(built.error()));
    if (Error err = msg::SetMsgEnvelope(ctx_, info.Uid, *built, conn_)) {
      return commerr::Fail(commerr::Trace(err));
    }
    cached = msg::GetMsgEnvelope(ctx_, info.Uid, conn_);
    if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
    if (!*cached) return *built;
  }
  return **cached;
}

}  // namespace vorn::mdir::mbox
