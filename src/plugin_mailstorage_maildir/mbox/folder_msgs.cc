// Message operations of a folder: the cached ENVELOPE and BODYSTRUCTURE
// texts.
#include <errno.h>

#include <iterator>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

namespace {

// Texts built at a time before they are written: a transaction per message
// made the first FETCH of a large folder wait for the disk at every one.
constexpr size_t kTextsPerTransaction = 1000;

// A file that is not where the record says was renamed or removed by
// another session: errMsgGone lets the caller look for it again.
Error fileFailure(const Error& err) {
  if (commerr::Errno(err) == ENOENT) return errMsgGone;
  return commerr::Trace(err);
}

}  // namespace

Result<std::pair<std::string, std::string>> folder::GetMsgBodystructure(
    const vorntypes::ImapMsgInfo& info) {
  auto cached = msg::GetMsgStruct(ctx_, info.Uid, conn_);
  if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
  if (*cached) return std::pair((*cached)->Short, (*cached)->Full);
  for (const pendingStruct& s : pendingStructs_) {
    if (s.uid == info.Uid) return std::pair(s.shortForm, s.fullForm);
  }
  std::string path = msgPath(info);
  if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
  auto built = msgStructsOfFile(ctx_, path);
  if (!built) return commerr::Fail(fileFailure(built.error()));
  pendingStructs_.push_back({info.Uid, built->first, built->second});
  if (Error err = cacheTextsWhenMany()) return commerr::Fail(err);
  return *built;
}

Result<std::string> folder::GetMsgEnvelopeFields(
    const vorntypes::ImapMsgInfo& info) {
  auto cached = msg::GetMsgEnvelope(ctx_, info.Uid, conn_);
  if (!cached) return commerr::Fail(commerr::Trace(cached.error()));
  if (*cached) return **cached;
  for (const auto& [uid, text] : pendingEnvelopes_) {
    if (uid == info.Uid) return text;
  }
  std::string path = msgPath(info);
  if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
  auto built = msgEnvelopeOfFile(ctx_, path);
  if (!built) return commerr::Fail(fileFailure(built.error()));
  pendingEnvelopes_.emplace_back(info.Uid, *built);
  if (Error err = cacheTextsWhenMany()) return commerr::Fail(err);
  return *built;
}

void folder::queueSubjects(
    std::vector<std::pair<uint64_t, std::string>> texts) {
  if (pendingSubjects_.empty()) {
    pendingSubjects_ = std::move(texts);
  } else {
    pendingSubjects_.insert(pendingSubjects_.end(),
                            std::make_move_iterator(texts.begin()),
                            std::make_move_iterator(texts.end()));
  }
}

Error folder::cacheTextsWhenMany() {
  if (pendingStructs_.size() + pendingEnvelopes_.size() +
          pendingSubjects_.size() <
      kTextsPerTransaction) {
    return {};
  }
  return CacheTexts();
}

// A text stored once stays: another session may have cached the same
// message meanwhile, and each insert keeps what is there.
Error folder::CacheTexts() {
  if (pendingStructs_.empty() && pendingEnvelopes_.empty() &&
      pendingSubjects_.empty()) {
    return {};
  }
  if (conn_ == nullptr) return {};
  Error err = sql::InSavepoint(conn_, [&]() -> Error {
    for (const pendingStruct& s : pendingStructs_) {
      if (Error err =
              msg::SetMsgStruct(ctx_, s.uid, s.shortForm, s.fullForm, conn_)) {
        return err;
      }
    }
    for (const auto& [uid, text] : pendingEnvelopes_) {
      if (Error err = msg::SetMsgEnvelope(ctx_, uid, text, conn_)) return err;
    }
    for (const auto& [uid, text] : pendingSubjects_) {
      if (Error err = msg::SetMsgSubject(ctx_, uid, text, conn_)) return err;
    }
    return {};
  });
  pendingStructs_.clear();
  pendingEnvelopes_.clear();
  pendingSubjects_.clear();
  return err ? commerr::Trace(err) : Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
