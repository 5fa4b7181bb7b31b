#include "plugin_mailstorage_maildir/mbox/folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/sql/system.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::mdir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

namespace {

constexpr fs::perms kDirMode = fs::perms(0750);

// The entries of `dir` that are not directories, in byte order.
commerr::Result<std::vector<std::string>> fileNames(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  if (ec) return commerr::Fail(commerr::FromErrno(dir, ec.value()));
  std::sort(names.begin(), names.end());
  return names;
}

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

}  // namespace

Error makeDirs(const std::string& dir) {
  std::error_code ec;
  // Nearly always the whole path is there already: one look.
  if (fs::is_directory(dir, ec)) return {};
  fs::path built;
  for (const fs::path& part : fs::path(dir)) {
    built /= part;
    if (fs::exists(built, ec)) continue;
    if (::mkdir(built.c_str(), 0750) != 0 && errno != EEXIST) {
      return commerr::FromErrno("mkdir " + built.string(), errno);
    }
    // The process umask must not narrow the mode.
    fs::permissions(built, kDirMode, ec);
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
  return letters;
}

folder::~folder() { sql::Close(conn_); }

Result<std::shared_ptr<folder>> NewFolder(const context::Context& ctx,
                                          const std::string& dir,
                                          const std::string& name,
                                          const std::string& domain) {
  std::shared_ptr<folder> f(new folder(ctx, name, domain, dir));
  for (const char* sub : {"cur", "new", "tmp"}) {
    if (Error err = makeDirs(dir + "/" + sub)) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  auto fresh = fileNames(dir + "/new");
  if (!fresh) return commerr::Fail(commerr::Trace(fresh.error()));
  for (const std::string& file : *fresh) {
    if (::rename((dir + "/new/" + file).c_str(),
                 (dir + "/cur/" + file).c_str()) != 0) {
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("move " + file, errno)));
    }
  }
  auto conn = GetInfoDB(ctx, dir);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  f->conn_ = *conn;
  // Files that another program delivered join the index at once, in name
  // order, so that they are counted and seen like stored ones.
  for (const std::string& file : *fresh) {
    std::string mid(midOfName(file));
    if (mid.empty()) continue;
    auto row = info::GetInfo(ctx, mid, dir + "/cur/" + file, f->conn_);
    if (!row) return commerr::Fail(commerr::Trace(row.error()));
  }
  auto count = f->rowCount();
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  f->msgCount_ = *count;
  f->recentCheckedAt_ = nowSeconds();
  if (Error err = f->syncNumUidMap()) return commerr::Fail(err);
  return f;
}

Result<indexStamp> folder::stamp() {
  // The data version moves with every commit of another connection, the
  // total of changes with every row this one changed.
  auto version = sql::QueryInt(conn_, "pragma data_version");
  if (!version) return commerr::Fail(commerr::Trace(version.error()));
  lastVersion_ = versionShift_ + *version;
  return indexStamp{lastVersion_,
                    changesShift_ + sqlite3_total_changes64(conn_)};
}

Result<uint64_t> folder::rowCount() {
  auto now = stamp();
  if (!now) return commerr::Fail(now.error());
  if (rowCount_ && rowCount_->stamp == *now) return rowCount_->rows;
  auto count = msg::MsgCount(ctx_, conn_);
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  rowCount_ = keptRowCount{*now, *count};
  return *count;
}

Error folder::syncNumUidMap() {
  auto count = rowCount();
  if (!count) return commerr::Trace(count.error());
  if (*count == 0) {
    if (Error err = Repair()) return commerr::Trace(err);
    count = rowCount();
    if (!count) return commerr::Trace(count.error());
  }
  auto next = uids::UidNext(ctx_, conn_);
  if (!next) return commerr::Trace(next.error());
  auto valid = numUidCache::IsNumUidMapCacheValid(ctx_, *count, *next, conn_);
  if (!valid) return commerr::Trace(valid.error());
  if (*valid) return {};
  Error err = numUidCache::RebuildNumUidCache(ctx_, *count, *next, conn_);
  return err ? commerr::Trace(err) : Error();
}

Error folder::Close() {
  Error err = sql::Close(conn_);
  conn_ = nullptr;
  suspended_ = false;
  return err ? commerr::Trace(err) : Error();
}

Result<folder::rowsKey> folder::rowsKeyWith(uint64_t count) {
  auto validity = sql::UidValidity(ctx_, conn_);
  if (!validity) return commerr::Fail(validity.error());
  auto next = uids::UidNext(ctx_, conn_);
  if (!next) return commerr::Fail(next.error());
  return rowsKey{*validity, *next, count};
}

void folder::Suspend() {
  if (conn_ == nullptr) return;
  // The stamp and the rows it stands for, from one read transaction.
  closedAt_.reset();
  Error err = sql::InSavepoint(
      conn_,
      [&]() -> Error {
        auto now = stamp();
        if (!now) return now.error();
        auto count = rowCount();
        if (!count) return count.error();
        auto rows = rowsKeyWith(*count);
        if (!rows) return rows.error();
        closedAt_ = closedIndex{*now, *rows};
        return {};
      },
      sql::Lock::kRead);
  if (err) {
    journal::Debug(ctx_, commerr::Trace(err));
    closedAt_.reset();
  }
  // SQLite finishes a close that fails by itself; the folder reopens anyway.
  if (Error closed = Close()) journal::Debug(ctx_, closed);
  suspended_ = true;
}

Error folder::Resume() {
  if (!suspended_) return {};
  auto conn = OpenInfoDB(ctx_, path_);
  if (!conn) return commerr::Trace(conn.error());
  conn_ = *conn;
  int64_t version = 0;
  std::optional<rowsKey> rows;
  Error err = sql::InSavepoint(
      conn_,
      [&]() -> Error {
        auto now = sql::QueryInt(conn_, "pragma data_version");
        if (!now) return now.error();
        version = *now;
        auto count = msg::MsgCount(ctx_, conn_);
        if (!count) return count.error();
        auto key = rowsKeyWith(*count);
        if (!key) return key.error();
        rows = *key;
        return {};
      },
      sql::Lock::kRead);
  if (err) {
    sql::Close(conn_);
    conn_ = nullptr;
    return commerr::Trace(err);
  }
  suspended_ = false;
  if (closedAt_ && rows == closedAt_->rows) {
    // No message came or went meanwhile: this connection's stamps go on
    // from the one the folder closed at, and what it keeps stays current.
    versionShift_ = closedAt_->stamp.dataVersion - version;
    changesShift_ = closedAt_->stamp.ownChanges;
  } else {
    // Its stamps go on above every one handed out, so nothing kept matches.
    versionShift_ = lastVersion_ + 1 - version;
    changesShift_ = 0;
    rowCount_.reset();
    msgIndex_.reset();
  }
  closedAt_.reset();
  return {};
}

Error folder::Repair() {
  std::string cur = path_ + "/cur";
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(cur, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return commerr::Trace(commerr::FromErrno(cur, ec.value()));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string file = cur + "/" + name;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
      journal::Debug(ctx_, commerr::FromErrno("stat " + file, errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    std::string mid(midOfName(name));
    if (mid.empty()) continue;
    auto row = info::GetInfo(ctx_, mid, file, conn_);
    if (!row) return commerr::Trace(row.error());
  }
  return {};
}

template <typename Visit>
Result<bool> folder::walkCur(Visit&& visit) {
  auto names = fileNames(path_ + "/cur");
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  for (const std::string& name : *names) {
    if (ctx_.Done()) return false;
    visit(name);
  }
  return true;
}

Result<uint64_t> folder::GetUnseenCount() {
  uint64_t unseen = 0;
  auto whole = walkCur([&](const std::string& name) {
    // A file without the info part, as other programs deliver it, has no
    // flags yet: it is unseen.
    if (std::count(name.begin(), name.end(), ':') > 1) return;
    std::string letters = normalisedLetters(ctx_, path_ + "/cur", name);
    if (letters.find('S') == std::string::npos) ++unseen;
  });
  if (!whole) return commerr::Fail(whole.error());
  return *whole ? unseen : 0;
}

Result<uint64_t> folder::GetDeletedCount() {
  uint64_t deleted = 0;
  auto whole = walkCur([&](const std::string& name) {
    if (std::count(name.begin(), name.end(), ':') != 1) return;
    std::string letters = normalisedLetters(ctx_, path_ + "/cur", name);
    if (letters.find('T') != std::string::npos) ++deleted;
  });
  if (!whole) return commerr::Fail(whole.error());
  return *whole ? deleted : 0;
}

Result<uint64_t> folder::GetFirstUnseenNum() {
  auto iter = newInfoIter(ctx_, "1:*", *this, false);
  if (!iter) return commerr::Fail(commerr::Trace(iter.error()));
  while ((*iter)->Next()) {
    if (ctx_.Done()) return 0;
    const vorntypes::ImapMsgInfo& rec = (*iter)->Val();
    std::string name = fs::path(rec.Params.at("path")).filename().string();
    std::string letters = normalisedLetters(ctx_, path_ + "/cur", name);
    if (letters.find('S') == std::string::npos) return rec.Num;
  }
  return 0;
}

Result<uint64_t> folder::CheckRecent(bool keep_recent) {
  auto count = rowCount();
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  if (*count != msgCount_) {
    std::vector<std::string> recent;
    for (const char* sub : {"/cur", "/new"}) {
      std::string dir = path_ + sub;
      auto names = fileNames(dir);
      if (!names) return commerr::Fail(commerr::Trace(names.error()));
      for (const std::string& name : *names) {
        struct stat st;
        if (::stat((dir + "/" + name).c_str(), &st) != 0) {
          // Renamed (a flag change) or removed by another session since
          // the listing: the new name is not recent either, as a rename
          // keeps the time.
          if (errno == ENOENT) continue;
          return commerr::Fail(
              commerr::Trace(commerr::FromErrno("stat " + name, errno)));
        }
        if (st.st_mtim.tv_sec <= recentCheckedAt_) continue;
        std::string mid(midOfName(name));
        if (std::find(recent.begin(), recent.end(), mid) == recent.end()) {
          recent.push_back(std::move(mid));
        }
      }
    }
    recent_ = std::move(recent);
  } else if (!keep_recent) {
    recent_.clear();
  }
  msgCount_ = *count;
  return recent_.size();
}

dirNames getDirNames(const context::Context& ctx, folder& f) {
  std::string cur = f.path_ + "/cur";
  struct stat before;
  if (::stat(cur.c_str(), &before) != 0) {
    journal::Debug(ctx, commerr::FromErrno("stat " + cur, errno));
    f.dirNamesValid_ = false;
    return std::make_shared<dirNameMap>();
  }
  if (f.dirNamesValid_ && before.st_mtim.tv_sec == f.dirNamesStamp_.tv_sec &&
      before.st_mtim.tv_nsec == f.dirNamesStamp_.tv_nsec) {
    return f.dirNames_;
  }
  auto names = std::make_shared<dirNameMap>();
  // Sized like the listing before, so that it is not rehashed as it grows.
  if (f.dirNames_) names->reserve(f.dirNames_->size());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(cur.c_str()), ::closedir);
  if (!dir) {
    journal::Debug(ctx, commerr::FromErrno("open " + cur, errno));
    f.dirNamesValid_ = false;
    return names;
  }
  std::string path = cur + "/";
  const size_t prefix = path.size();
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    path.resize(prefix);
    path += name;
    (*names)[std::string(midOfName(name))] = path;
  }
  if (errno != 0) {
    journal::Debug(ctx, commerr::FromErrno("read " + cur, errno));
    f.dirNamesValid_ = false;
    return names;
  }
  // A change in the same tick as the listing would leave the change time
  // as it is, so a listing that recent is not kept.
  struct stat after;
  f.dirNamesValid_ = ::stat(cur.c_str(), &after) == 0 &&
                     after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                     after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                     before.st_mtim.tv_sec + 2 <= nowSeconds();
  if (f.dirNamesValid_) {
    f.dirNames_ = names;
    f.dirNamesStamp_ = before.st_mtim;
  }
  return names;
}

Result<uint64_t> folder::GetCurrentMsgCount() {
  auto count = rowCount();
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  return *count;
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

Result<int64_t> folder::GetUsage() {
  auto usage = sql::MboxUsage(ctx_, conn_);
  if (!usage) return commerr::Fail(commerr::Trace(usage.error()));
  return *usage;
}

// SQLite counts the commits of the other connections to the file.
Result<uint64_t> folder::IndexVersion() {
  auto now = stamp();
  if (!now) return commerr::Fail(now.error());
  return static_cast<uint64_t>(now->dataVersion);
}

Result<std::vector<std::string>> folder::ExistingFlags() {
  auto names = flags::FlagNames(ctx_, conn_);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return *names;
}

}  // namespace vorn::mdir::mbox
