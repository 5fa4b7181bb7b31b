// A message's flags: the letters of its file name, read, and changed by
// renaming the file as STORE does; whether the folder has a letter left
// for a new keyword.
#include <filesystem>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/flag_change.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

// Turns the letters of a message's file name into flag names through the table kept in the
// folder's database, and changes them through a flagChanger. Reading keeps the order of the
// letters and leaves out one that has no name in the table. Set, add and delete differ only in the
// flagOp they hand to changeFlags, which builds a changer for the names and applies it to one
// message. They take the record by reference, since the rename also changes its path.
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

Result<bool> folder::TakesNewKeywords() {
  auto next = flags::GetNextSign(ctx_, conn_);
  if (next) return true;
  // Running out of letters is an ordinary "no"; any other error is passed on, so a failing
  // database isn't taken for a full folder.
  if (commerr::Is(next.error(), flags::ErrNoMoreSigns)) return false;
  return commerr::Fail(commerr::Trace(next.error()));
}

namespace {

Result<folder::flagChange> changeFlags(const context::Context& ctx,
                                       folder& mbox, flagOp op,
                                       vorntypes::ImapMsgInfo& info,
                                       const std::vector<std::string>& names) {
  auto changer = flagChanger::New(ctx, mbox, op, names, /*told=*/false);
  if (!changer) return commerr::Fail(commerr::Trace(changer.error()));
  auto changed = changer->Apply(ctx, info);
  if (!changed) return commerr::Fail(commerr::Trace(changed.error()));
  // The count covers flags gained and lost: setting \Seen and \Deleted on a file with letters FRS
  // drops F and R and adds T, so it is 3.
  return folder::flagChange{changed->first, std::move(changed->second)};
}

}  // namespace

// The given names replace the whole set, so an empty list clears every flag.
Result<folder::flagChange> folder::setMsgFlagNames(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  return changeFlags(ctx_, *this, flagOp::kSet, info, names);
}

Result<folder::flagChange> folder::addFlagNamesToMsg(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  return changeFlags(ctx_, *this, flagOp::kAdd, info, names);
}

// A name the message doesn't carry counts for nothing: deleting \Deleted and \Draft from AST
// leaves AS and counts 1.
Result<folder::flagChange> folder::delFlagNamesFromMsg(
    vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names) {
  return changeFlags(ctx_, *this, flagOp::kDel, info, names);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
