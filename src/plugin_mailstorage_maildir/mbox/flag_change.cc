/*
 * Turns a command's flag names into a sorted set of letters once, then gives it to one message
 * after another by renaming its file. New builds that set from the folder's letter table; Apply
 * reads the letters in the current file name, works out the wanted ones, renames the file and
 * tells the folder of the old and new name. Both use the same copy of the table, which is read
 * again when a file name shows a letter it lacks. Letter strings are sorted and free of duplicates
 * before they are compared, as the set algorithms need.
 */
#include "plugin_mailstorage_maildir/mbox/flag_change.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/dir_changes.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

Result<flagChanger> flagChanger::New(const context::Context& ctx, folder& mbox,
                                     flagOp op,
                                     const std::vector<std::string>& names,
                                     bool told) {
  flagChanger changer(mbox, op, told);
  std::vector<std::string> asked;
  for (const std::string& name : names) {
    std::string_view trimmed = uc::TrimSpace(name);
    if (!trimmed.empty()) asked.emplace_back(trimmed);
  }
  // A name the folder lacks is on no message, so a removal makes none
  // known: it waits for no flushed commit, and a folder out of letters
  // still takes it.
  std::vector<std::string> signs;
  if (op != flagOp::kDel) {
    auto made = flags::FlagSigns(ctx, asked, mbox.conn());
    if (!made) return commerr::Fail(commerr::Trace(made.error()));
    signs = std::move(*made);
  }
  // Read after the letters are made, so that the copy holds the new ones too.
  auto table = flags::FlagSignsNames(ctx, mbox.conn());
  if (!table) return commerr::Fail(commerr::Trace(table.error()));
  changer.letters_ = std::move(*table);
  if (op == flagOp::kDel) {
    // Both sides are lowered before they are compared, so \SEEN finds the letter of \Seen.
    std::set<std::string> folded;
    for (const std::string& name : asked) folded.insert(uc::ToLower(name));
    for (const auto& [sign, name] : changer.letters_) {
      if (folded.contains(uc::ToLower(name))) changer.wanted_ += sign;
    }
  }
  for (const std::string& sign : signs) {
    if (changer.letters_.contains(sign)) changer.wanted_ += sign;
  }
  // A letter kept twice would spoil the count: "SS" asked over a file's "S" would pass for one
  // change and rename the file to "SS".
  std::sort(changer.wanted_.begin(), changer.wanted_.end());
  changer.wanted_.erase(
      std::unique(changer.wanted_.begin(), changer.wanted_.end()),
      changer.wanted_.end());
  return changer;
}

Error flagChanger::knowLetters(const context::Context& ctx,
                               std::string_view path) {
  // One read brings the whole table, so the first lacking letter ends the search.
  for (char c : lettersOfPath(path)) {
    if (letters_.contains(std::string(1, c))) continue;
    auto table = flags::FlagSignsNames(ctx, mbox_->conn());
    if (!table) return commerr::Trace(table.error());
    letters_ = std::move(*table);
    return {};
  }
  return {};
}

Result<std::pair<int64_t, std::vector<std::string>>> flagChanger::Apply(
    const context::Context& ctx, vorntypes::ImapMsgInfo& info) {
  // A reference into `info`, so the caller's path changes with the file.
  std::string& path = info.Params["path"];
  for (int attempt = 0;; ++attempt) {
    if (path.empty()) {
      return commerr::Fail(commerr::Trace(commerr::New("empty message path")));
    }
    if (Error err = knowLetters(ctx, path)) return commerr::Fail(err);
    // Letters the table lacks name no flag: they neither count nor stay.
    std::string now;
    for (char c : lettersOfPath(path)) {
      if (letters_.contains(std::string(1, c))) now += c;
    }
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    std::string want;
    // With "FS" on the file and "DS" asked, kSet gives "DS", kAdd "DFS" and kDel "F".
    switch (op_) {
      case flagOp::kSet:
        want = wanted_;
        break;
      case flagOp::kAdd:
        std::set_union(now.begin(), now.end(), wanted_.begin(), wanted_.end(),
                       std::back_inserter(want));
        break;
      case flagOp::kDel:
        std::set_difference(now.begin(), now.end(), wanted_.begin(),
                            wanted_.end(), std::back_inserter(want));
        break;
    }
    // Letters on one side only were added or removed: from "FS" to "DS" they are "DF", a count of
    // 2.
    std::string differ;
    std::set_symmetric_difference(now.begin(), now.end(), want.begin(),
                                  want.end(), std::back_inserter(differ));
    const auto changed = static_cast<int64_t>(differ.size());
    if (changed == 0)
      return std::pair(int64_t{0}, flagNamesOfPath(path, letters_));
    std::string target = path.substr(0, path.rfind('/') + 1);
    target += info.Mid;
    target += ":2,";
    target += want;
    if (::rename(path.c_str(), target.c_str()) != 0) {
      const int err = errno;
      // Another session renamed the file meanwhile: follow it.
      if (err == ENOENT && attempt + 1 < kFollowRenames) {
        if (Error gone = refreshMsgPath(ctx, *mbox_, info)) {
          return commerr::Fail(gone);
        }
        // The next turn works the letters out again from the path, so an add or removal keeps what
        // the other session changed.
        continue;
      }
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("rename " + path, err)));
    }
    noteChangeOf(path);
    noteChangeOf(target);
    const size_t dir = path.rfind('/') + 1;
    // `dir` serves both names, as the target begins with the path's directory. This comes before
    // the move below, while `path` is still the old name.
    mbox_->noteRename(info.Uid, std::string_view(path).substr(dir),
                      std::string_view(target).substr(dir), told_);
    path = std::move(target);
    return std::pair(changed, flagNamesOfPath(path, letters_));
  }
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
