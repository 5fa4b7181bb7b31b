// Copying messages into another folder under the user's quota, and
// expunging the messages flagged \Deleted.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/message_id.h"
#include "lib/helpers/saturating.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

namespace {

// Copies what is left of `from` to the end of `to`.
Error copyBytes(vorntypes::MessageReaderWriter& from,
                vorntypes::MessageReaderWriter& to) {
  std::vector<char> chunk(1 << 16);
  for (;;) {
    auto n = from.Read(chunk);
    if (!n) {
      if (commerr::Is(n.error(), commerr::ErrEOF)) return {};
      return commerr::Trace(n.error());
    }
    auto written = to.Write(std::span<const char>(chunk.data(), *n));
    if (!written) return commerr::Trace(written.error());
  }
}

// What a failed copy answers: a full disk and a want of descriptors keep
// their cause, which the client is told of and may wait out; any other
// failure is the storage's own.
Error copyFailure(const Error& err) {
  const int errnum = commerr::Errno(err);
  if (errnum == ENOSPC || errnum == EDQUOT || commerr::OutOfDescriptors(err)) {
    return commerr::Trace(err);
  }
  return vornerrors::ErrImapMailboxOsError;
}

// The sequence numbers of expunged messages, as the responses report them:
// each one after the removals reported before it.
std::vector<uint64_t> expungeResponses(std::vector<uint64_t> nums) {
  std::sort(nums.begin(), nums.end());
  for (size_t k = 0; k < nums.size(); ++k) nums[k] -= k;
  return nums;
}

// The entries of cur/ that are not directories, in name order.
Result<std::vector<std::string>> curFileNames(const std::string& cur) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(cur, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) {
      names.push_back(it->path().filename().string());
    }
  }
  if (ec) return commerr::Fail(commerr::FromErrno(cur, ec.value()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The copies are stored as one batch: each file is flushed as it is
// written, then one flush of the target's cur/ and one transaction for all
// their rows. Everything that can refuse the set is asked before the first
// copy; a failure later takes back the copies made, so a NO leaves the
// target as it was. A crash leaves each copy absent or stored once (a file
// without its row is indexed by the target's next check), so a COPY cut
// by one may leave part of its set.
Error folder::CopyTo(const std::string& message_set,
                     const std::vector<uint64_t>& named, int64_t quota,
                     int64_t usage, int64_t trash_allowance,
                     std::shared_ptr<vorntypes::ImapFolder> dest, bool uid) {
  auto iter = newInfoIter(ctx_, message_set, *this, uid);
  if (!iter) return commerr::Trace(iter.error());
  const std::vector<msgRec> recs = (*iter)->Records();
  // A message the client was told of that another session expunged since:
  // the client hears of the expunge, and may ask again without it.
  size_t at = 0;
  for (uint64_t want : named) {
    while (at < recs.size() && recs[at].uid < want) ++at;
    if (at == recs.size() || recs[at].uid != want) {
      return vornerrors::ErrImapMessageExpunged;
    }
  }
  if (quota > 0) {
    int64_t after = usage;
    for (const msgRec& rec : recs) after = helpers::SatAdd(after, rec.size);
    auto defaults = GetIMAPDefaultFolders();
    if (!defaults) return commerr::Trace(defaults.error());
    auto trash = defaults->find("Trash");
    bool into_trash = trash != defaults->end() &&
                      dest->GetName() == helpers::ToImap4Utf7(trash->second);
    // Over the quota only the trash takes copies, up to its allowance.
    if (after >= quota && !(into_trash && after < trash_allowance)) {
      return vornerrors::ErrImapUserQuotaExceeded;
    }
  }

  // A target removed or moved away before the batch begins takes nothing.
  if (Error err = dest->BeginBatch()) return err;
  Error err = [&]() -> Error {
    while ((*iter)->Next()) {
      if (Error err = copyOne((*iter)->Val(), *dest)) return err;
    }
    return {};
  }();
  if (Error ended = dest->EndWholeBatch(!err)) {
    journal::Debug(ctx_, commerr::Trace(ended));
    err = copyFailure(ended);
  }
  return err;
}

// Another session may rename the source (a flag change) or remove it (an
// expunge) meanwhile: a renamed file is copied under its new name, and a
// removed one fails the copy, since its message was named.
Error folder::copyOne(const vorntypes::ImapMsgInfo& msg,
                      vorntypes::ImapFolder& dest) {
  vorntypes::ImapMsgInfo info = msg;
  for (int attempt = 1;; ++attempt) {
    Error err = copyFile(info, dest);
    if (!commerr::Is(err, errMsgGone)) return err;
    if (attempt >= kFollowRenames) return commerr::Trace(err);
    if (Error gone = refreshMsgPath(ctx_, *this, info)) {
      return commerr::Is(gone, errMsgGone) ? vornerrors::ErrImapMessageExpunged
                                           : gone;
    }
  }
}

Error folder::copyFile(const vorntypes::ImapMsgInfo& info,
                       vorntypes::ImapFolder& dest) {
  auto date = GetMsgTime(info);
  if (!date) return commerr::Trace(date.error());
  // Inside one file system the copy is a second name of the source's file.
  if (auto* target = dynamic_cast<folder*>(&dest)) {
    auto names = getMsgFlagNames(info);
    if (!names) return commerr::Trace(names.error());
    auto linked = target->addLinkedCopy(msgPath(info), *names, *date);
    if (!linked) {
      journal::Debug(ctx_, commerr::Trace(linked.error()));
      return copyFailure(linked.error());
    }
    if (*linked) return {};
  }
  auto source = GetMsgReaderWriter(info);
  if (!source) {
    if (commerr::Errno(source.error()) == ENOENT) return errMsgGone;
    return commerr::Trace(source.error());
  }

  auto copy = dest.GetReaderWriterForNewMessage();
  Error failed = copy ? Error() : copy.error();
  if (!failed) {
    (*copy)->SetFlags((*source)->GetFlags());
    failed = copyBytes(**source, **copy);
  }
  if (Error closed = (*source)->Close(); closed && !failed) {
    if (Error err = (*copy)->Destroy()) journal::Debug(ctx_, err);
    return commerr::Trace(closed);
  }
  if (!failed) {
    auto added = dest.AddMsg(*copy, *date);
    if (!added) failed = added.error();
  }
  if (failed) {
    journal::Debug(ctx_, commerr::Trace(failed));
    if (copy) {
      if (Error err = (*copy)->Destroy()) journal::Debug(ctx_, err);
    }
    return copyFailure(failed);
  }
  if (Error err = (*copy)->Close()) journal::Debug(ctx_, err);
  return {};
}

// Message files never change once stored (a flag change renames the file,
// an expunge removes its name), so two names of one file are two messages
// of their own: renaming or removing either leaves the other as it was.
// The link writes and flushes no data: the file's content reached the disk
// when the source was stored. Like a written copy, the name appears in cur/
// at once and whole, so a crash leaves the copy absent or stored once, and
// a name without its row is indexed by the next check.
Result<bool> folder::addLinkedCopy(const std::string& source,
                                   const std::vector<std::string>& names,
                                   vorntypes::Time date) {
  // Outside a batch the written copy stores its row itself.
  if (!batching_ || source.empty()) return false;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file's time tells whether its message is recent in its folder, and a
  // copy's time is its internal date; a link keeps the source's time.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch());
  if (st.st_mtim.tv_sec != seconds.count()) return false;
  // A file that does not parse is left to the written copy to report.
  auto texts = msgTextsOfFile(ctx_, source);
  if (!texts) return false;
  auto mid = helpers::MessageIDfromTime(date);
  if (!mid) return commerr::Fail(commerr::Trace(mid.error()));
  auto mid_seconds = info::MidTime(*mid);
  if (!mid_seconds) return commerr::Fail(commerr::Trace(mid_seconds.error()));
  // The copies take their UIDs in the order of their sources, so the
  // written ones held before this one are stored first.
  if (!heldFiles_.empty()) {
    if (Error err = storeHeldFiles()) {
      if (!batchErr_) batchErr_ = err;
      return commerr::Fail(err);
    }
  }
  const std::string path = path_ + "/cur/" + *mid + ":2," + lettersOf(names);
  if (::link(source.c_str(), path.c_str()) != 0) return false;
  noteChangeOf(path);
  // The source's name may have moved to another file since it was looked at.
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
      now.st_dev != st.st_dev) {
    ::unlink(path.c_str());
    return false;
  }
  curUnflushed_ = true;
  heldRows_.push_back(
      {path, *mid, *mid_seconds, st.st_size, std::move(*texts)});
  return true;
}

// The removals are a write: a folder that another session removed and
// made again meanwhile is not this one, and loses no file to it.
Result<std::vector<uint64_t>> folder::ExpungeReturnNums() {
  return withWrite([&] { return expungeWriting(); });
}

Result<std::vector<uint64_t>> folder::expungeWriting() {
  auto iter = newInfoIter(ctx_, "1:*", *this, false);
  if (!iter) return commerr::Fail(commerr::Trace(iter.error()));
  std::map<std::string, uint64_t> nums;
  while ((*iter)->Next()) nums[(*iter)->Val().Mid] = (*iter)->Val().Num;

  std::string cur = path_ + "/cur";
  auto names = curFileNames(cur);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  std::vector<std::string> removed;
  std::vector<std::string> vanished;
  for (const std::string& name : *names) {
    if (ctx_.Done()) return commerr::Fail(ctx_.Err());
    if (std::count(name.begin(), name.end(), ':') != 1) continue;
    if (normalisedLetters(ctx_, cur, name).find('T') == std::string::npos) {
      continue;
    }
    std::string mid(midOfName(name));
    if (::unlink((cur + "/" + name).c_str()) == 0) {
      noteChange(cur, name);
      removed.push_back(std::move(mid));
    } else if (errno == ENOENT) {
      vanished.push_back(std::move(mid));
    } else {
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("remove " + name, errno)));
    }
  }
  // A file another session removed first is expunged all the same; one it
  // renamed since the listing is left for the next expunge. One check
  // after all the removals tells them apart: sessions expunging together
  // meet many such files.
  if (!vanished.empty()) {
    auto now = check();
    if (!now) return commerr::Fail(commerr::Trace(now.error()));
    std::unordered_set<std::string_view> present;
    for (const msgRec& rec : (*now)->recs) present.insert((*now)->mid(rec));
    for (std::string& mid : vanished) {
      if (!present.contains(mid)) removed.push_back(std::move(mid));
    }
  }
  // The rows go in one transaction: one wait for the write lock and one
  // commit.
  if (!removed.empty()) {
    Error err = sql::InSavepoint(conn_, [&]() -> Error {
      for (const std::string& mid : removed) {
        if (Error err = info::DelInfo(ctx_, mid, conn_)) return err;
      }
      return {};
    });
    if (err) return commerr::Fail(commerr::Trace(err));
  }
  std::vector<uint64_t> expunged;
  for (const std::string& mid : removed) {
    auto num = nums.find(mid);
    if (num != nums.end()) expunged.push_back(num->second);
  }
  return expungeResponses(std::move(expunged));
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
