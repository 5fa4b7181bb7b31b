#include "plugin_mailstorage_maildir/mbox/flag_change.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"

namespace vorn::mdir::mbox {

using commerr::Error;
using commerr::Result;

Result<flagChanger> flagChanger::New(const context::Context& ctx, folder& mbox,
                                     flagOp op,
                                     const std::vector<std::string>& names) {
  flagChanger changer(mbox, op);
  std::vector<std::string> signs;
  for (const std::string& name : names) {
    std::string_view trimmed = uc::TrimSpace(name);
    if (trimmed.empty()) continue;
    auto sign = flags::FlagSign(ctx, std::string(trimmed), mbox.conn());
    if (!sign) {
      journal::Debug(ctx, commerr::Trace(sign.error()));
      continue;
    }
    signs.push_back(*sign);
  }
  auto table = flags::FlagSignsNames(ctx, mbox.conn());
  if (!table) return commerr::Fail(commerr::Trace(table.error()));
  changer.letters_ = std::move(*table);
  for (const auto& [letter, name] : changer.letters_) {
    changer.signs_[name] = letter;
  }
  for (const std::string& sign : signs) {
    auto it = changer.letters_.find(sign);
    if (it == changer.letters_.end()) continue;
    if (std::find(changer.names_.begin(), changer.names_.end(), it->second) ==
        changer.names_.end()) {
      changer.names_.push_back(it->second);
    }
  }
  return changer;
}

Error flagChanger::knowLetters(const context::Context& ctx,
                               std::string_view path) {
  for (char c : lettersOfPath(path)) {
    if (letters_.contains(std::string(1, c))) continue;
    auto table = flags::FlagSignsNames(ctx, mbox_->conn());
    if (!table) return commerr::Trace(table.error());
    letters_ = std::move(*table);
    for (const auto& [letter, name] : letters_) signs_[name] = letter;
    return {};
  }
  return {};
}

Result<std::pair<int64_t, std::vector<std::string>>> flagChanger::Apply(
    const context::Context& ctx, vorntypes::ImapMsgInfo& info) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = info.Params["path"];
    if (path.empty()) {
      return commerr::Fail(commerr::Trace(commerr::New("empty message path")));
    }
    if (Error err = knowLetters(ctx, path)) return commerr::Fail(err);
    std::vector<std::string> current = flagNamesOfPath(path, letters_);
    std::set<std::string> now(current.begin(), current.end());
    std::set<std::string> want(names_.begin(), names_.end());
    if (op_ == flagOp::kAdd) {
      want.insert(now.begin(), now.end());
    } else if (op_ == flagOp::kDel) {
      std::set<std::string> rest;
      std::set_difference(now.begin(), now.end(), want.begin(), want.end(),
                          std::inserter(rest, rest.end()));
      want = std::move(rest);
    }
    int64_t changed = 0;
    for (const auto& name : now) changed += want.contains(name) ? 0 : 1;
    for (const auto& name : want) changed += now.contains(name) ? 0 : 1;
    if (changed == 0) return std::pair(int64_t{0}, std::move(current));
    std::string letters;
    for (const auto& name : want) letters += signs_[name];
    std::sort(letters.begin(), letters.end());
    const std::string target =
        path.substr(0, path.rfind('/') + 1) + info.Mid + ":2," + letters;
    if (::rename(path.c_str(), target.c_str()) != 0) {
      const int err = errno;
      // Another session renamed the file meanwhile: follow it once.
      if (err == ENOENT && attempt == 0) {
        if (Error gone = refreshMsgPath(ctx, *mbox_, info)) {
          return commerr::Fail(gone);
        }
        continue;
      }
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("rename " + path, err)));
    }
    info.Params["path"] = target;
    return std::pair(changed, flagNamesOfPath(target, letters_));
  }
}

}  // namespace vorn::mdir::mbox
