// What a folder's user hears of the flag changes that others make: the
// messages whose file names changed since the index it last looked at,
// less the renames of its own that it knows the outcome of.
#include <memory>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// ReleaseMemory and Suspend drop `index_`; the kept folder's index then stands in, read under its
// lock. The answer is null when there is neither.
std::shared_ptr<const msgIndex> folder::lastChecked() {
  if (index_) return index_;
  std::lock_guard lock(kept_->mu);
  return kept_->index;
}

void folder::KnowFlags() {
  std::shared_ptr<const msgIndex> index = lastChecked();
  flagsMark_ = index ? index->generation : 0;
  knownNames_.clear();
}

// The new name counts as known when the user is told the flags, or knew the old name, so that its
// own change is all that is new. Otherwise another's change is mixed in, and the entry is erased
// so that FlagUpdates reports the message.
void folder::noteRename(uint64_t uid, std::string_view from,
                        std::string_view to, bool told) {
  if (!told) {
    auto known = knownNames_.find(uid);
    bool knew = known != knownNames_.end() && known->second == from;
    if (!knew && index_) {
      const msgRec* rec = index_->find(uid);
      knew = rec != nullptr && rec->flagsAt <= flagsMark_ &&
             index_->name(*rec) == from;
    }
    if (!knew) {
      knownNames_.erase(uid);
      return;
    }
  }
  knownNames_.insert_or_assign(uid, std::string(to));
}

commerr::Error folder::FlagUpdates(
    const std::function<void(uint64_t uid, std::string_view names)>& each) {
  std::shared_ptr<const msgIndex> index = lastChecked();
  if (!index || index->generation == flagsMark_) return {};
  std::map<std::string, std::string> names;
  bool loaded = false;
  std::string text;
  for (const msgRec& rec : index->recs) {
    if (rec.flagsAt <= flagsMark_) continue;
    std::string_view name = index->name(rec);
    auto known = knownNames_.find(rec.uid);
    // A name other than the known one means that the file was renamed again after this object's
    // own change.
    if (known != knownNames_.end() && known->second == name) continue;
    // Loaded for the first message to report, before `each` has been called: a failure leaves the
    // mark as it was, and the next call finds the same messages.
    if (!loaded) {
      auto table = flags::FlagSignsNames(ctx_, conn_);
      if (!table) return commerr::Trace(table.error());
      names = std::move(*table);
      loaded = true;
    }
    text.clear();
    for (char c : lettersOfPath(name)) {
      auto found = names.find(std::string(1, c));
      if (found == names.end()) continue;
      if (!text.empty()) text += ' ';
      text += found->second;
    }
    each(rec.uid, text);
  }
  flagsMark_ = index->generation;
  knownNames_.clear();
  return {};
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
