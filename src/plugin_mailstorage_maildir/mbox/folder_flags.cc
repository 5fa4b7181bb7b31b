// A message's flags: the letters of its file name, read and changed by
// renaming the file.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::mdir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<std::vector<std::string>> folder::getMsgFlagNames(
    const vorntypes::ImapMsgInfo& info) {
  std::string path = msgPath(info);
  if (path.empty()) return commerr::Fail(commerr::Trace(ErrEmptyPath));
  fs::path file(path);
  std::string letters = normalisedLetters(ctx_, file.parent_path().string(),
                                          file.filename().string());
  auto signs = flags::FlagSignsNames(ctx_, conn_);
  if (!signs) return commerr::Fail(commerr::Trace(signs.error()));
  std::vector<std::string> names;
  for (char letter : letters) {
    auto it = signs->find(std::string(1, letter));
    if (it != signs->end()) names.push_back(it->second);
  }
  return names;
}

std::vector<std::string> folder::normaliseFlagNames(
    const std::vector<std::string>& names) {
  std::vector<std::string> signs;
  for (const std::string& name : names) {
    auto sign = flags::FlagSign(ctx_, name, conn_);
    if (!sign) {
      journal::Debug(ctx_, commerr::Trace(sign.error()));
      sign = "";
    }
    signs.push_back(*sign);
  }
  auto stored = flags::FlagSignsNames(ctx_, conn_);
  if (!stored) journal::Debug(ctx_, commerr::Trace(stored.error()));
  std::vector<std::string> normal;
  for (const std::string& sign : signs) {
    if (sign.empty() || !stored) continue;
    auto it = stored->find(sign);
    if (it == stored->end()) continue;
    std::string name = std::string(uc::TrimSpace(it->second));
    if (!name.empty()) normal.push_back(std::move(name));
  }
  return normal;
}

Result<folder::flagChange> folder::changeFlagNames(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  auto current = getMsgFlagNames(info);
  if (!current) return commerr::Fail(commerr::Trace(current.error()));
  int64_t changed = 0;
  for (const std::string& name : *current) changed += !contains(names, name);
  for (const std::string& name : names) changed += !contains(*current, name);
  if (changed == 0) return flagChange{0, std::move(*current)};

  std::string letters = lettersOf(names);
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  std::string from = msgPath(info);
  std::string to =
      fs::path(from).parent_path().string() + "/" + info.Mid + ":2," + letters;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("rename " + from, errno)));
  }
  info.Params["path"] = to;
  auto now = getMsgFlagNames(info);
  if (!now) return commerr::Fail(commerr::Trace(now.error()));
  return flagChange{changed, std::move(*now)};
}

Result<folder::flagChange> folder::setMsgFlagNames(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  return changeFlagNames(info, normaliseFlagNames(names));
}

Result<folder::flagChange> folder::addFlagNamesToMsg(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  std::vector<std::string> requested = normaliseFlagNames(names);
  auto current = getMsgFlagNames(info);
  if (!current) return commerr::Fail(commerr::Trace(current.error()));
  std::set<std::string> wanted(current->begin(), current->end());
  wanted.insert(requested.begin(), requested.end());
  if (wanted.size() == current->size()) return flagChange{0, *current};
  return changeFlagNames(info, {wanted.begin(), wanted.end()});
}

Result<folder::flagChange> folder::delFlagNamesFromMsg(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  std::vector<std::string> requested = normaliseFlagNames(names);
  auto current = getMsgFlagNames(info);
  if (!current) return commerr::Fail(commerr::Trace(current.error()));
  std::set<std::string> wanted(current->begin(), current->end());
  for (const std::string& name : requested) wanted.erase(name);
  if (wanted.size() == current->size()) return flagChange{0, *current};
  return changeFlagNames(info, {wanted.begin(), wanted.end()});
}

}  // namespace vorn::mdir::mbox
