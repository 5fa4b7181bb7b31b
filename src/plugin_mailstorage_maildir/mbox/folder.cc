#include "plugin_mailstorage_maildir/mbox/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/files_tally.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/sql/system.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

namespace {

constexpr fs::perms kDirMode = fs::perms(0750);

std::vector<std::string_view> splitComma(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// The letters of a name, read without renaming anything.
std::string lettersOfName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {};
  auto pieces = splitComma(name.substr(colon + 1));
  return pieces.size() > 1 ? std::string(pieces[1]) : std::string();
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Creates each of `dirs`, entries of the directory `dir`, that is missing,
// as makeDirs does, but never `dir` itself: when it is gone, that fails.
Error makeDirsIn(const std::string& dir, const std::vector<std::string>& dirs) {
  bool grown = false;
  for (const std::string& part : dirs) {
    if (::mkdir(part.c_str(), 0750) != 0) {
      if (errno == EEXIST) continue;
      return commerr::FromErrno("mkdir " + part, errno);
    }
    grown = true;
    std::error_code ec;
    // The process umask must not narrow the mode.
    fs::permissions(part, kDirMode, ec);
  }
  return grown ? helpers::FsyncDir(dir) : Error();
}

}  // namespace

Error makeDirs(const std::vector<std::string>& dirs,
               std::vector<std::string>* made) {
  std::set<std::string> grown;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // Nearly always the whole path is there already: one look.
    if (fs::is_directory(dir, ec)) continue;
    fs::path built;
    for (const fs::path& part : fs::path(dir)) {
      fs::path parent = built;
      built /= part;
      if (fs::exists(built, ec)) continue;
      // A new entry of the parent's; or, when the directory is found made
      // meanwhile, another thread's, which that thread may not flush first.
      grown.insert(parent.empty() ? "." : parent.string());
      if (::mkdir(built.c_str(), 0750) != 0) {
        if (errno == EEXIST) continue;
        return commerr::FromErrno("mkdir " + built.string(), errno);
      }
      if (made != nullptr) made->push_back(built.string());
      // The process umask must not narrow the mode.
      fs::permissions(built, kDirMode, ec);
    }
  }
  for (const std::string& dir : grown) {
    if (Error err = helpers::FsyncDir(dir)) return commerr::Trace(err);
  }
  return {};
}

std::string_view midOfName(std::string_view name) {
  return name.substr(0, name.find(':'));
}

std::string normalisedLetters(const context::Context& ctx,
                              const std::string& dir, const std::string& name) {
  if (std::count(name.begin(), name.end(), ':') != 1) {
    return lettersOfName(name);
  }
  size_t colon = name.find(':');
  auto pieces = splitComma(std::string_view(name).substr(colon + 1));
  if (pieces.size() == 2) return std::string(pieces[1]);
  std::string mid = name.substr(0, colon);
  std::string target = mid + ":" + std::string(pieces[0]) + ",";
  std::string letters;
  if (pieces.size() > 2) {
    target += pieces[1];
    letters = pieces[1];
  }
  if (::rename((dir + "/" + name).c_str(), (dir + "/" + target).c_str()) != 0) {
    journal::Debug(ctx, commerr::FromErrno("rename " + name, errno));
    return {};
  }
  noteChange(dir, name);
  noteChange(dir, target);
  return letters;
}

folder::~folder() {
  // A batch nobody ended still stores what it holds.
  if (batching_) {
    if (Error err = EndBatch()) journal::Debug(ctx_, err);
  }
  endWriting();
  if (Error err = CacheTexts()) journal::Debug(ctx_, err);
  releaseConn();
}

bool folder::Removed() {
  return kept_ && incarnation_ != kept_->incarnation.load();
}

void folder::holdConn(indexConn conn) {
  conn_ = conn.conn;
  held_ = std::move(conn);
}

void folder::releaseConn() {
  if (conn_ == nullptr) return;
  held_.conn = std::exchange(conn_, nullptr);
  giveIndexConn(*kept_, std::exchange(held_, indexConn{}));
}

// The directories looked at and the connection taken are of one
// incarnation of the folder: no removal or move of it runs meanwhile.
Result<std::shared_ptr<folder>> NewFolder(const context::Context& ctx,
                                          const std::string& dir,
                                          const std::string& name,
                                          const std::string& domain, bool check,
                                          folderOpening how) {
  std::shared_ptr<folder> f(new folder(ctx, name, domain, dir));
  f->kept_ = keptFolderOf(dir);
  beginOpening(*f->kept_);
  auto seen = f->openParts(how);
  // The check may wait for others; a removal need not wait for it.
  endOpening(*f->kept_);
  if (!seen) return commerr::Fail(seen.error());
  if (!check) return f;
  auto index = f->check(&*seen);
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  f->msgCount_ = (*index)->msgCount;
  f->flagsMark_ = (*index)->generation;
  f->recentCheckedAt_ = nowSeconds();
  if (!(*index)->recs.empty()) f->arrivalsUpTo_ = (*index)->recs.back().uid;
  return f;
}

Result<dirTimes> folder::openParts(folderOpening how) {
  incarnation_ = kept_->incarnation;
  // The check's look at cur/ and new/ finds them there, as it nearly always
  // does; only a folder that lacks one of its directories makes them. One
  // opened to be read only needs no tmp/.
  auto seen = lookAtDirs(path_);
  struct stat tmp;
  if (how == folderOpening::kNothing) {
    if (!seen) return commerr::Fail(commerr::Trace(seen.error()));
  } else if (seen && ::stat((path_ + "/tmp").c_str(), &tmp) == 0 &&
             S_ISDIR(tmp.st_mode)) {
    sweepTmp(tmp);
  } else {
    const std::vector<std::string> parts = {path_ + "/cur", path_ + "/new",
                                            path_ + "/tmp"};
    Error err = how == folderOpening::kMake ? makeDirs(parts)
                                            : makeDirsIn(path_, parts);
    // The folder's own directory was not there when the opening began: the
    // folder it names, if one is made again meanwhile, is another.
    if (how == folderOpening::kInside && commerr::Errno(err) == ENOENT) {
      return commerr::Fail(vornerrors::ErrImapMailboxNameDoesNotExists);
    }
    if (err) return commerr::Fail(commerr::Trace(err));
    seen = lookAtDirs(path_);
    if (!seen) return commerr::Fail(commerr::Trace(seen.error()));
  }
  auto conn =
      takeIndexConn(ctx_, *kept_,
                    how == folderOpening::kNothing ? indexOpening::kExisting
                                                   : indexOpening::kMake,
                    true);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  holdConn(std::move(*conn));
  return *seen;
}

namespace {

// A file left in tmp/ (by a crash, or a store that failed and could not
// remove it) goes once nothing touched it for 36 hours, as maildir
// readers expect. A message on its way is written to all along; its
// change time tells, since its modification time is set to its internal
// date, maybe long past, before it moves to cur/. In a test build, the
// seconds in VORN_TEST_MAILDIR_TMP_KEPT_S when set.
int64_t tmpKeptFor() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_MAILDIR_TMP_KEPT_S")) {
    return std::stoll(s);
  }
#endif
  return 36 * 3600;
}
// An unchanged tmp/ is looked at again after this long: a file in it grows
// old without the directory changing.
constexpr int64_t kTmpLookEvery = 3600;

}  // namespace

// Most openings find tmp/ as the last look left it, and read nothing.
void folder::sweepTmp(const struct stat& tmp) {
  const int64_t changed = nanosOf(tmp.st_mtim);
  const int64_t now = nowSeconds();
  if (kept_->tmpLookedAtTime == changed &&
      now - kept_->tmpLookedAt < kTmpLookEvery) {
    return;
  }
  kept_->tmpLookedAtTime = changed;
  kept_->tmpLookedAt = now;
  const std::string dir = path_ + "/tmp";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const struct dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || now - st.st_ctim.tv_sec < tmpKeptFor()) {
      continue;
    }
    if (::unlinkat(::dirfd(d), entry->d_name, 0) != 0 && errno != ENOENT) {
      journal::Debug(
          ctx_,
          commerr::FromErrno("remove " + dir + "/" + std::string(name), errno));
    }
  }
  ::closedir(d);
}

Result<uint64_t> folder::rowCount() {
  auto key = info::RowsKey(ctx_, conn_);
  if (!key) return commerr::Fail(commerr::Trace(key.error()));
  if (index_ && index_->key == *key) return index_->msgCount;
  if (rowCount_ && rowCount_->key == *key) return rowCount_->rows;
  auto count = msg::KeptMsgCount(ctx_, conn_);
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  rowCount_ = keptRowCount{*key, *count};
  return *count;
}

Error folder::Close() {
  if (batching_) {
    if (Error err = EndBatch()) journal::Debug(ctx_, err);
  }
  endWriting();
  if (Error err = CacheTexts()) journal::Debug(ctx_, err);
  releaseConn();
  suspended_ = false;
  index_.reset();
  tmpDir_.reset();
  return {};
}

void folder::ReleaseMemory() {
  if (conn_ != nullptr) sqlite3_db_release_memory(conn_);
  // The kept folder holds the current index; an older one goes.
  index_.reset();
}

// A quiet session holds no descriptor of the index: thousands may wait.
// Its connection joins the folder's idle ones, which are bounded in number
// and close within a second when no other session takes them.
void folder::Suspend() {
  if (conn_ == nullptr) return;
  if (Error err = CacheTexts()) journal::Debug(ctx_, err);
  releaseConn();
  index_.reset();
  rowCount_.reset();
  tmpDir_.reset();
  suspended_ = true;
}

// A folder removed or moved away meanwhile is not opened again: its name
// may belong to another folder by now.
Error folder::Resume() {
  if (!suspended_) return {};
  if (Removed()) return vornerrors::ErrImapMailboxNameDoesNotExists;
  auto conn = takeIndexConn(ctx_, *kept_, indexOpening::kReopen);
  if (conn && conn->incarnation != incarnation_) {
    giveIndexConn(*kept_, std::move(*conn));
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  if (!conn) return commerr::Trace(conn.error());
  holdConn(std::move(*conn));
  suspended_ = false;
  return {};
}

template <typename Count>
Result<uint64_t> folder::countByLetters(Count&& count) {
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  const std::string cur = path_ + "/cur";
  uint64_t counted = 0;
  for (const msgRec& rec : (*index)->recs) {
    if (ctx_.Done()) return 0;
    std::string_view name = (*index)->name(rec);
    size_t colons = std::count(name.begin(), name.end(), ':');
    if (colons > 1) continue;
    std::string letters = colons == 1
                              ? normalisedLetters(ctx_, cur, std::string(name))
                              : std::string();
    if (count(colons, letters)) ++counted;
  }
  return counted;
}

Result<uint64_t> folder::GetUnseenCount() {
  // A file without the info part, as other programs deliver it, has no
  // flags yet: it is unseen.
  return countByLetters([](size_t, const std::string& letters) {
    return letters.find('S') == std::string::npos;
  });
}

Result<uint64_t> folder::GetDeletedCount() {
  return countByLetters([](size_t colons, const std::string& letters) {
    return colons == 1 && letters.find('T') != std::string::npos;
  });
}

Result<uint64_t> folder::GetFirstUnseenNum() {
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  const std::string cur = path_ + "/cur";
  for (const msgRec& rec : (*index)->recs) {
    if (ctx_.Done()) return 0;
    std::string letters =
        normalisedLetters(ctx_, cur, std::string((*index)->name(rec)));
    if (letters.find('S') == std::string::npos) return rec.num;
  }
  return 0;
}

// Only messages that came since the last look can have become recent, so
// only their files are looked at; those that arrived before stay while they
// are in the folder.
Result<uint64_t> folder::CheckRecent(bool keep_recent) {
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  const msgIndex& now = **index;
  if (now.msgCount != msgCount_) {
    std::erase_if(arrivals_, [&](const auto& arrival) {
      return now.find(arrival.first) == nullptr;
    });
    auto first = std::upper_bound(
        now.recs.begin(), now.recs.end(), arrivalsUpTo_,
        [](uint64_t uid, const msgRec& rec) { return uid < rec.uid; });
    for (auto rec = first; rec != now.recs.end(); ++rec) {
      std::string file = now.curDir + std::string(now.name(*rec));
      struct stat st;
      if (::stat(file.c_str(), &st) != 0) {
        // Renamed (a flag change) or removed by another session since the
        // check: the new name is not recent either, as a rename keeps the
        // time.
        if (errno == ENOENT) continue;
        return commerr::Fail(
            commerr::Trace(commerr::FromErrno("stat " + file, errno)));
      }
      if (st.st_mtim.tv_sec > recentCheckedAt_) {
        arrivals_.emplace_back(rec->uid, std::string(now.mid(*rec)));
      }
    }
    if (!now.recs.empty()) {
      arrivalsUpTo_ = std::max(arrivalsUpTo_, now.recs.back().uid);
    }
    recent_.clear();
    for (const auto& arrival : arrivals_) recent_.push_back(arrival.second);
  } else if (!keep_recent) {
    recent_.clear();
  }
  msgCount_ = now.msgCount;
  return recent_.size();
}

Result<uint64_t> folder::GetCurrentMsgCount() {
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  return (*index)->msgCount;
}

Result<std::shared_ptr<const std::vector<uint64_t>>> folder::Uids() {
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  return (*index)->uids();
}

Result<uint64_t> folder::MsgUid(const std::string& mid) {
  auto uid = sql::QueryInt(conn_, "select uid from info where mid = ?", mid);
  if (!uid) return commerr::Fail(commerr::Trace(uid.error()));
  return static_cast<uint64_t>(*uid);
}

Result<uint64_t> folder::GetUidNext() {
  auto next = uids::UidNext(ctx_, conn_);
  if (!next) return commerr::Fail(commerr::Trace(next.error()));
  return *next;
}

Result<uint64_t> folder::GetUidValidity() {
  auto value = sql::UidValidity(ctx_, conn_);
  if (!value) return commerr::Fail(commerr::Trace(value.error()));
  return *value;
}

// Files that other programs put into the folder or take out of it count at
// once, at the cost of what they changed: the names cur/ gained or lost
// since the last decision are looked at alone, new/ is read up to its first
// entry, and files there are taken in as a store's are, so that a program
// that keeps changing a big folder costs each reader what it changed. Files
// moved from new/ whose rows could not be written are in the log of cur/,
// for the next decision.
Result<bool> folder::checkWhenChanged() {
  auto followed = followCur();
  if (!followed) return commerr::Fail(commerr::Trace(followed.error()));
  if (*followed != curFollowed::kUntold) {
    const bool held = *followed == curFollowed::kHeld;
    auto waiting = holdsMessageFiles(path_ + "/new");
    if (!waiting) return commerr::Fail(commerr::Trace(waiting.error()));
    if (!*waiting) return held;
    auto adopted = adoptNew();
    if (!adopted) return commerr::Fail(commerr::Trace(adopted.error()));
    return held && *adopted;
  }
  // A check that could not write its rows made an index without a key.
  auto index = check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  return (*index)->key.has_value();
}

// The index's kept figure, once the index holds every file of the folder. A
// figure read before by any object of the folder stands while nothing has
// moved since: it is kept only where the rows came to hold every file, and
// a file put in or taken out since moved a directory's time. One read
// inside this object's own batch or transaction is its alone, and so are
// the files its batch holds.
Result<int64_t> folder::GetUsage() {
  const bool settled =
      !batching_ && conn_ != nullptr && sqlite3_get_autocommit(conn_);
  std::optional<usageStamp> stamp;
  if (settled) stamp = stampUsage(*kept_);
  if (stamp) {
    if (auto kept = keptUsageAt(*kept_, *stamp)) return *kept;
  }
  bool held = false;
  if (settled) {
    auto checked = checkWhenChanged();
    if (!checked) return commerr::Fail(checked.error());
    held = *checked;
  }
  auto usage = sql::MboxUsage(ctx_, conn_);
  if (!usage) return commerr::Fail(commerr::Trace(usage.error()));
  if (stamp && held) keepUsage(*kept_, *stamp, *usage);
  return *usage;
}

namespace {

// Whether the folder directory `dir` lacks its index, cur/ or new/.
bool lacksParts(const std::string& dir) {
  struct stat st;
  return ::stat(indexPath(dir).c_str(), &st) != 0 ||
         ::stat((dir + "/cur").c_str(), &st) != 0 ||
         ::stat((dir + "/new").c_str(), &st) != 0;
}

// Whether the folder directory `dir` is known to have no index.
bool unindexed(const std::string& dir) {
  struct stat st;
  return ::stat(indexPath(dir).c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// A usage read makes nothing: a folder that another session removes or
// renames meanwhile must not come back. One that is gone, or going, counts
// the files it still has, as does one that has no index (which its next
// opening by a client makes): those are counted by name (files_tally.h),
// since mail copied in that no client has opened yet may be 100,000 files
// to look at for every APPEND and delivery.
Result<int64_t> folder::FolderUsage(const std::string& name) {
  const std::string dir = folderDir(name);
  std::shared_ptr<keptFolder> kept = keptFolderOf(dir);
  const std::optional<usageStamp> stamp = stampUsage(*kept);
  if (stamp) {
    if (auto usage = keptUsageAt(*kept, *stamp)) return *usage;
  } else if (unindexed(dir)) {
    return talliedUsage(*kept);
  }
  auto f = NewFolder(ctx_, dir, name, domain_, false, folderOpening::kNothing);
  Result<int64_t> usage =
      f ? (*f)->GetUsage() : Result<int64_t>(commerr::Fail(f.error()));
  if (f) {
    if (Error err = (*f)->Close()) journal::Debug(ctx_, err);
  }
  if (usage) return usage;
  // Removed or moved away since it was opened: what is there now counts.
  const bool gone =
      commerr::Errno(usage.error()) == ENOENT ||
      commerr::Is(usage.error(), vornerrors::ErrImapMailboxNameDoesNotExists);
  if (!gone && !lacksParts(dir)) return usage;
  return talliedUsage(*kept);
}

// The key moves with every row added or removed; a lost index starts
// again under another UIDVALIDITY, which the number mixes in. A keyword
// the folder has never had adds no row but changes the folder's FLAGS, so
// the count of known keywords is mixed in too.
//
// Sessions ask for it before and after most commands; while the connection
// saw no commit of another and changed no row itself (and holds no
// transaction that could still roll back), the last answer stands without
// reading the three tables again.
Result<connMark> folder::markOfConn() {
  auto data = sql::QueryInt(conn_, "pragma data_version");
  if (!data) return commerr::Fail(commerr::Trace(data.error()));
  return connMark{*data, sqlite3_total_changes64(conn_)};
}

Result<uint64_t> folder::IndexVersion() {
  auto now = markOfConn();
  if (!now) return commerr::Fail(now.error());
  const bool settled = sqlite3_get_autocommit(conn_) != 0;
  auto& seen = held_.seen.indexVersion;
  if (settled && seen && seen->mark == *now) return seen->value;
  auto key = info::RowsKey(ctx_, conn_);
  if (!key) return commerr::Fail(commerr::Trace(key.error()));
  int64_t keywords = 0;
  auto counted = sql::QueryRow(
      conn_, "select count(*) from flags",
      [&](const sqlitedb::Run& run) { keywords = run.Int(0).value_or(0); });
  if (!counted) return commerr::Fail(commerr::Trace(counted.error()));
  const uint64_t value = (key->validity * 0x9e3779b97f4a7c15u +
                          static_cast<uint64_t>(key->version)) *
                             31 +
                         static_cast<uint64_t>(keywords);
  if (settled) seen = connSeen::version{*now, value};
  return value;
}

Result<std::vector<std::string>> folder::ExistingFlags() {
  auto names = flags::FlagNames(ctx_, conn_);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return *names;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
