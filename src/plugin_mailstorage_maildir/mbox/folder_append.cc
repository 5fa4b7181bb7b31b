// Storing a new message in a folder, and reaching a stored one: its
// internal date, a buffer on its file and its IMAP views.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/message_id.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uuid.h"
#include "lib/journal/journal.h"
#include "lib/msgfile/msgfile.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/arriving_message.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_use.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/mbox/message_view.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/uids/bound.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

const Error ErrEmptyPath = commerr::New("empty message path");
const Error ErrBadMid = commerr::New("unfit unique name for a message file");

namespace {

// A large new message's bytes start their way to the disk in pieces of this
// size as they arrive, so that its sync before the store waits for less.
// Each start is a submission on the writer's own clock: in smaller pieces
// they cost more than they save, and a message under this size leaves all
// of its bytes to its one sync.
constexpr size_t kWriteBackEvery = 4 * 1024 * 1024;

// A message this large that arrives in pieces has its texts built on a
// thread of its own while it arrives. A smaller one is parsed once it has
// come, while its pages go to the disk: starting a thread takes longer
// than such a parse.
constexpr int64_t kThreadFrom = 4 * 1024 * 1024;

struct timespec toTimespec(vorntypes::Time t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts = {static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
  if (ts.tv_nsec < 0) {
    --ts.tv_sec;
    ts.tv_nsec += 1'000'000'000;
  }
  return ts;
}

}  // namespace

// One transaction adds the row, its cached texts and, when the number map
// was valid, the map's new last entry: one commit per stored message, no
// other connection ever sees the row without its texts, and
// the next opening of the folder need not rebuild the map. The count it
// leaves spares the next message of a delivery a count of the rows.
Result<uint64_t> folder::addRow(const std::string& mid, int64_t seconds,
                                int64_t size, const MessageTexts& texts) {
  uint64_t uid = 0;
  std::optional<keptRowCount> after;
  Error err = uids::GivingUids(conn_, 1, [&]() -> Error {
    auto count = rowCount();
    if (!count) return count.error();
    auto next = uids::UidNext(ctx_, conn_);
    if (!next) return next.error();
    auto mapped =
        numUidCache::IsNumUidMapCacheValid(ctx_, *count, *next, conn_);
    if (!mapped) return mapped.error();
    auto added = info::AddInfo(ctx_, mid, seconds, size, conn_);
    if (!added) return added.error();
    uid = *added;
    if (Error err =
            msg::SetMsgStruct(ctx_, uid, texts.body, texts.structure, conn_)) {
      return err;
    }
    if (Error err = msg::SetMsgEnvelope(ctx_, uid, texts.envelope, conn_)) {
      return err;
    }
    if (Error err = msg::SetMsgSubject(ctx_, uid, texts.subject, conn_)) {
      return err;
    }
    // A name already indexed adds no row: the map stays as it is.
    if (uid < *next) return {};
    if (Error err = uids::CheckBelowBound(conn_)) return err;
    auto key = info::RowsKey(ctx_, conn_);
    if (!key) return key.error();
    after = keptRowCount{*key, *count + 1};
    if (!*mapped) return {};
    return numUidCache::AppendToNumUidMap(ctx_, *count + 1, uid, conn_);
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  if (after) rowCount_ = after;
  return uid;
}

std::string msgPath(const vorntypes::ImapMsgInfo& info) {
  auto it = info.Params.find("path");
  return it == info.Params.end() ? std::string() : it->second;
}

std::string folder::lettersOf(const std::vector<std::string>& names) {
  std::string letters;
  for (const std::string& name : names) {
    auto sign = flags::FlagSign(ctx_, name, conn_);
    if (!sign) {
      journal::Debug(ctx_, commerr::Trace(sign.error()));
      continue;
    }
    letters += *sign;
  }
  return letters;
}

std::string folder::curPath(const std::string& mid,
                            vorntypes::MessageReaderWriter& buffer) {
  return path_ + "/cur/" + mid + ":2," + lettersOf(buffer.GetFlags());
}

// A folder removed or moved away since it was opened has no tmp/ to
// write into: the caller hears that it is not there.
Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
folder::GetReaderWriterForNewMessage() {
  auto hex = helpers::NewUUIDHex();
  if (!hex) return commerr::Fail(commerr::Trace(hex.error()));
  const std::string tmp = path_ + "/tmp";
  // Without it, a file dropped after a move of the folder would stay in
  // the moved tmp/ until it is old enough to be swept.
  if (!tmpDir_) {
    int fd = ::open(tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) tmpDir_ = std::make_shared<const heldDir>(fd);
  }
  auto rw = msgfile::NewFileReaderWriter(ctx_, tmp + "/" + *hex, *hex);
  if (!rw) {
    if (Removed()) {
      return commerr::Fail(vornerrors::ErrImapMailboxNameDoesNotExists);
    }
    return commerr::Fail(commerr::Trace(rw.error()));
  }
  (*rw)->WriteBackEvery(kWriteBackEvery);
  return std::shared_ptr<vorntypes::MessageReaderWriter>(
      std::make_shared<arrivingMessage>(ctx_, std::move(*rw), kThreadFrom,
                                        tmpDir_));
}

Error folder::beginWriting() {
  if (writing_) return {};
  if (Error err = beginWrite(*kept_, incarnation_, givesWay_)) return err;
  writing_ = true;
  return {};
}

void folder::endWriting() {
  if (!std::exchange(writing_, false)) return;
  endWrite(*kept_);
}

Result<std::string> folder::AddMsg(
    std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
    vorntypes::Time internal_date) {
  return withWrite([&] { return addMsg(buffer, internal_date); });
}

Result<std::string> folder::addMsg(
    std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
    vorntypes::Time internal_date) {
  auto made = helpers::MessageIDfromTime(internal_date);
  if (!made) return commerr::Fail(commerr::Trace(made.error()));
  const std::string path = curPath(*made, *buffer);
  return storeAs(std::move(buffer), internal_date, *made, path);
}

// The folder's check at opening has indexed a file that a crash left
// without its row, so the row tells whether the name is held; the file is
// looked for too, in case its row could not be written since.
Result<std::string> folder::AddMsgOnce(
    std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
    vorntypes::Time internal_date, const std::string& mid) {
  return withWrite([&] { return addMsgOnce(buffer, internal_date, mid); });
}

Result<std::string> folder::addMsgOnce(
    std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
    vorntypes::Time internal_date, const std::string& mid) {
  // The name becomes part of a path.
  if (mid.empty() ||
      mid.find_first_of(std::string_view("/:\0", 3)) != std::string::npos) {
    return commerr::Fail(commerr::Trace(ErrBadMid));
  }
  auto uid = MsgUid(mid);
  if (!uid) return commerr::Fail(commerr::Trace(uid.error()));
  const std::string path = curPath(mid, *buffer);
  const bool held =
      std::any_of(heldFiles_.begin(), heldFiles_.end(),
                  [&](const heldFile& f) { return f.row.path == path; });
  if (*uid != 0 || held || ::access(path.c_str(), F_OK) == 0) {
    if (Error err = buffer->Destroy()) {
      return commerr::Fail(commerr::Trace(err));
    }
    // A file without its row may be one whose store failed at the flush
    // of cur/, or one of a batch that never ended: it is flushed now, as
    // the caller takes it for stored (a held one is, with its batch).
    if (*uid == 0) {
      if (batching_) {
        curUnflushed_ = true;
      } else if (Error err = helpers::FsyncDir(path_ + "/cur")) {
        return commerr::Fail(commerr::Trace(err));
      }
    }
    return mid;
  }
  return storeAs(std::move(buffer), internal_date, mid, path);
}

// The file comes first: a crash after its rename into cur/ leaves a message
// without a row, which the next check of the folder indexes, and never a
// row without its file.
Result<std::string> folder::storeAs(
    std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
    vorntypes::Time internal_date, const std::string& mid,
    const std::string& final_path) {
  std::string tmp = buffer->Name();
  auto seconds = info::MidTime(mid);
  if (!seconds) return commerr::Fail(commerr::Trace(seconds.error()));
  struct stat st;
  if (::stat(tmp.c_str(), &st) != 0) {
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("stat " + tmp, errno)));
  }
  // The content reaches the disk before any name points to it. In a batch
  // the file is flushed together with the others (see storeHeldFiles);
  // alone, it is synced while its texts are built from its pages, or while
  // the parse that followed its arrival reads its last bytes. The
  // texts are built before the write lock is taken, so a large message
  // does not hold up other writers of the folder while it parses.
  int held = -1;
  if (batching_) {
    held = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (held < 0) {
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("open " + tmp, errno)));
    }
  }
  Error synced;
  auto parse = [&] { return msgTextsOfFile(ctx_, tmp); };
  auto texts = [&]() -> Result<MessageTexts> {
    auto* arriving = dynamic_cast<arrivingMessage*>(buffer.get());
    if (!arriving || !arriving->Building()) {
      // The parse reads the pages while they go to the disk, and the sync
      // (or the batch's flush) then waits only for what is left.
      if (arriving) arriving->StartWriteBack();
      auto parsed = parse();
      if (!batching_) synced = buffer->Sync();
      return parsed;
    }
    // Its texts were built as it arrived: the parse reads the last bytes
    // while the file syncs.
    arriving->EndArrival();
    if (!batching_) synced = buffer->Sync();
    if (auto built = arriving->TakeTexts()) return std::move(*built);
    return parse();
  }();
  if (synced) return commerr::Fail(commerr::Trace(synced));
  if (!texts) {
    if (held >= 0) ::close(held);
    return commerr::Fail(commerr::Trace(texts.error()));
  }
  heldRow row{final_path, mid, *seconds, st.st_size, std::move(*texts)};
  if (batching_) {
    curUnflushed_ = true;
    heldFiles_.push_back({held, std::move(tmp), internal_date, std::move(row)});
    if (heldFiles_.size() < kHeldFiles) return mid;
    // Stored files are not flushed yet: the batch's end reports the failure
    // too, as for them it comes too late.
    if (Error err = storeHeldFiles()) {
      if (!batchErr_) batchErr_ = err;
      return commerr::Fail(err);
    }
    return mid;
  }
  if (Error err = moveIntoCur(tmp, final_path, internal_date)) {
    return commerr::Fail(err);
  }
  // Stored means stored across a crash: the caller may drop its own copy
  // (the queue its spool file, a client its draft) once this returns. A
  // failed flush leaves the message in place and fails the store, since a
  // second copy after a retry is better than none.
  if (Error err = helpers::FsyncDir(path_ + "/cur")) {
    return commerr::Fail(commerr::Trace(err));
  }
  // The stored file is the message: without its row now, it gets one from
  // the next reader of the usage, which looks at the names cur/ gained, or
  // from the folder's next check.
  if (auto uid = addRow(mid, row.seconds, row.size, row.texts); !uid) {
    journal::Debug(ctx_, commerr::Trace(uid.error()));
  }
  return mid;
}

// The file gets its times before it moves, so the rename into cur/ is the
// step that stores it.
Error folder::moveIntoCur(const std::string& tmp, const std::string& final_path,
                          vorntypes::Time internal_date) {
  struct timespec times[2] = {toTimespec(internal_date),
                              toTimespec(internal_date)};
  if (::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0) {
    return commerr::Trace(commerr::FromErrno("set times of " + tmp, errno));
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    return commerr::Trace(commerr::FromErrno("move " + tmp, errno));
  }
  noteChangeOf(final_path);
  return {};
}

// The held files are flushed at once, one thread each: flushes issued
// together end with one commit of the file system's journal, where each
// flush issued after the last had ended would cost a flush of the disk's
// cache of its own. Each file then moves into cur/. After a failure the
// rest are removed, as the batch has failed and its stores will be tried
// again.
Error folder::storeHeldFiles() {
  std::vector<heldFile> files = std::exchange(heldFiles_, {});
  if (files.empty()) return {};
  std::vector<int> errs(files.size());
  auto flush = [&](size_t i) {
    errs[i] = ::fdatasync(files[i].fd) == 0 ? 0 : errno;
  };
  {
    std::vector<std::jthread> flushing;
    for (size_t i = 1; i < files.size(); ++i) {
      try {
        flushing.emplace_back(flush, i);
      } catch (const std::system_error&) {
        flush(i);  // no thread now: the flush waits its turn
      }
    }
    flush(0);
  }
  Error failed;
  // The rows of the files moved are the batch's end's to write.
  for (size_t i = 0; i < files.size(); ++i) {
    heldFile& file = files[i];
    if (!failed && errs[i] != 0) {
      failed = commerr::Trace(commerr::FromErrno("sync " + file.tmp, errs[i]));
    }
    ::close(file.fd);
    if (!failed) failed = moveIntoCur(file.tmp, file.row.path, file.date);
    if (failed) {
      ::unlink(file.tmp.c_str());
      continue;
    }
    heldRows_.push_back(std::move(file.row));
  }
  return failed;
}

// The batch holds a write of the folder until it ends.
Error folder::BeginBatch() {
  if (Error err = beginWriting()) return err;
  batching_ = true;
  return {};
}

Error folder::EndBatch() {
  Error err = endBatch();
  endWriting();
  return err;
}

// The rows go in one transaction: one commit for the batch. The
// files that reached cur/ get their rows even when others failed.
Error folder::endBatch() {
  batching_ = false;
  Error failed = std::exchange(batchErr_, {});
  if (Error err = storeHeldFiles(); err && !failed) failed = err;
  std::vector<heldRow> rows = std::exchange(heldRows_, {});
  if (std::exchange(curUnflushed_, false)) {
    if (Error err = helpers::FsyncDir(path_ + "/cur")) {
      // The files moved stay without rows until the next reader of the
      // usage looks at the names cur/ gained, or the folder's next check.
      return commerr::Trace(err);
    }
  }
  if (Error err = writeHeldRows(rows)) journal::Debug(ctx_, err);
  return failed;
}

// A COPY answers for every copy or none: unlike a delivery's, a copy whose
// file reached cur/ is taken back when its row cannot be written, since
// the client is told that nothing was copied.
Error folder::EndWholeBatch(bool keep) {
  Error err = endWholeBatch(keep);
  endWriting();
  return err;
}

Error folder::endWholeBatch(bool keep) {
  if (!keep) {
    dropBatch();
    return {};
  }
  Error failed = batchErr_;
  if (!failed) failed = storeHeldFiles();
  if (!failed && curUnflushed_) failed = helpers::FsyncDir(path_ + "/cur");
  if (!failed) failed = writeHeldRows(heldRows_);
  if (failed) {
    dropBatch();
    return commerr::Trace(failed);
  }
  batching_ = false;
  curUnflushed_ = false;
  heldRows_.clear();
  return {};
}

Error folder::writeHeldRows(const std::vector<heldRow>& rows) {
  if (rows.empty()) return {};
  const std::optional<keptRowCount> before = rowCount_;
  Error err = uids::GivingUids(conn_, rows.size(), [&]() -> Error {
    rowCount_ = before;
    for (const heldRow& row : rows) {
      auto uid = addRow(row.mid, row.seconds, row.size, row.texts);
      if (!uid) return uid.error();
    }
    return {};
  });
  if (err) {
    rowCount_ = before;
    return commerr::Trace(err);
  }
  return {};
}

// The files go first, then any rows: a check of another session may have
// indexed a file in cur/ meanwhile, and the usage row counts it until its
// row goes. A file such a session renamed since (a flag change) is found
// by its unique name. What cannot be taken back is left to the folder's
// next check, which removes rows without files, with a debug line.
void folder::dropBatch() {
  batching_ = false;
  batchErr_ = {};
  for (heldFile& file : std::exchange(heldFiles_, {})) {
    ::close(file.fd);
    ::unlink(file.tmp.c_str());
  }
  const std::vector<heldRow> rows = std::exchange(heldRows_, {});
  curUnflushed_ = false;
  if (rows.empty()) return;
  const std::string cur = path_ + "/cur";
  std::unordered_set<std::string_view> renamed;
  for (const heldRow& row : rows) {
    if (::unlink(row.path.c_str()) == 0) {
      noteChangeOf(row.path);
    } else if (errno == ENOENT) {
      renamed.insert(row.mid);
    }
  }
  if (!renamed.empty()) {
    auto names = listFiles(cur);
    if (!names) journal::Debug(ctx_, commerr::Trace(names.error()));
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      if (renamed.contains(midOfName(name)) &&
          ::unlink((cur + "/" + name).c_str()) == 0) {
        noteChange(cur, name);
      }
    }
  }
  if (Error err = helpers::FsyncDir(cur)) journal::Debug(ctx_, err);
  Error err = sql::InSavepoint(conn_, [&]() -> Error {
    for (const heldRow& row : rows) {
      if (Error err = info::DelInfo(ctx_, row.mid, conn_)) return err;
    }
    return {};
  });
  if (err) journal::Debug(ctx_, commerr::Trace(err));
}

Result<vorntypes::Time> folder::GetMsgTime(const vorntypes::ImapMsgInfo& info) {
  auto seconds = info::MidTime(info.Mid);
  // A file that another program named without a time has its row's.
  if (!seconds && info.Date == 0) {
    return commerr::Fail(commerr::Trace(seconds.error()));
  }
  return vorntypes::Time(std::chrono::seconds(seconds ? *seconds : info.Date));
}

Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
folder::GetMsgReaderWriter(const vorntypes::ImapMsgInfo& info) {
  std::string path = msgPath(info);
  if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
  auto names = getMsgFlagNames(info);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  auto rw = msgfile::OpenFileReaderWriter(ctx_, path,
                                          fs::path(path).filename().string());
  if (!rw) return commerr::Fail(commerr::Trace(rw.error()));
  (*rw)->SetFlags(std::move(*names));
  return std::shared_ptr<vorntypes::MessageReaderWriter>(*rw);
}

std::shared_ptr<vorntypes::ImapMessage> folder::GetFetchImapMessage(
    const vorntypes::ImapMsgInfo& info) {
  std::string path = msgPath(info);
  if (path.empty()) return nullptr;
  auto view = openRawRfc822message(info, path);
  if (!view) {
    journal::Debug(ctx_, view.error());
    return nullptr;
  }
  return *view;
}

Result<std::shared_ptr<vorntypes::ImapMessage>> folder::GetSearchImapMessage(
    const vorntypes::ImapMsgInfo& info) {
  std::string path = msgPath(info);
  if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
  auto view = openRawRfc822message(info, path);
  if (!view) return commerr::Fail(commerr::Trace(view.error()));
  return std::shared_ptr<vorntypes::ImapMessage>(*view);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
