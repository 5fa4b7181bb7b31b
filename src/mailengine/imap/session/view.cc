/*
 * Maps between the message numbers a client uses and the UIDs of one ascending list, and finds out
 * when the folder has moved away from that list. Load replaces the list and its stamp, Stale
 * compares the stamp with the folder, and Sync loads again and compares the old list with the new.
 * Both kinds of set go through SetRanges and are then clipped to the list. The searches by UID are
 * binary, so they depend on the ascending order.
 */
#include "mailengine/imap/session/view.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::imap::session {
namespace {

// A number of a sequence set: digits, or "*" for `last`; 0 when malformed.
uint64_t SeqNumber(std::string_view text, uint64_t last) {
  if (text == "*") return last;
  uint64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "2:3" or "1 2" ends early and counts as malformed,
  // as do empty text and a number too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// The ranges a sequence or UID set names, each from its lower end, with "*"
// standing for `star`; none when an item is malformed. "*" in an empty view
// (`star` 0) names no message; any other 0 is malformed.
std::optional<Ranges> SetRanges(std::string_view set, uint64_t star) {
  Ranges ranges;
  while (true) {
    size_t comma = set.find(',');
    std::string_view item = set.substr(0, comma);
    size_t colon = item.find(':');
    uint64_t from = SeqNumber(item.substr(0, colon), star);
    uint64_t to = colon == std::string_view::npos
                      ? from
                      : SeqNumber(item.substr(colon + 1), star);
    if (from != 0 && to != 0) {
      // The ends may come in either order: "*:5" with `star` 6 becomes 5 to 6.
      ranges.emplace_back(std::min(from, to), std::max(from, to));
    } else if (star != 0 || item.find('*') == std::string_view::npos) {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) return ranges;
    // After a trailing comma an empty item is left, which the next round rejects.
    set.remove_prefix(comma + 1);
  }
}

}  // namespace

// The version is read first: a change during the later reads leaves an older version in the stamp,
// so the next Stale looks closer.
commerr::Result<FolderView::Stamp> FolderView::ReadStamp(
    vorntypes::ImapFolder& folder) {
  Stamp stamp;
  auto version = folder.IndexVersion();
  if (!version) return commerr::Fail(commerr::Trace(version.error()));
  stamp.version = *version;
  auto count = folder.GetCurrentMsgCount();
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  stamp.count = *count;
  auto next = folder.GetUidNext();
  if (!next) return commerr::Fail(commerr::Trace(next.error()));
  stamp.next = *next;
  return stamp;
}

commerr::Error FolderView::Load(const context::Context&,
                                vorntypes::ImapFolder& folder) {
  // A failed read leaves the view empty, with the stamp untouched.
  uids_ = Empty();
  // Read before the messages: a change in between makes the view stale
  // rather than unnoticed.
  auto stamp = ReadStamp(folder);
  if (!stamp) return commerr::Trace(stamp.error());
  auto uids = folder.Uids();
  if (!uids) return commerr::Trace(uids.error());
  uids_ = std::move(*uids);
  stamp_ = *stamp;
  return {};
}

commerr::Result<bool> FolderView::Stale(const context::Context&,
                                        vorntypes::ImapFolder& folder) {
  auto version = folder.IndexVersion();
  if (!version) return commerr::Fail(commerr::Trace(version.error()));
  if (*version == stamp_.version) return false;
  // Adding a message raises UIDNEXT and removing one lowers the count;
  // other writes (cached texts, flag names) change neither.
  auto now = ReadStamp(folder);
  if (!now) return commerr::Fail(commerr::Trace(now.error()));
  // Both are compared because one removal plus one new message leaves the count as it was, while
  // UIDNEXT still rises.
  if (now->count != stamp_.count || now->next != stamp_.next) return true;
  // Taking over the new version lets the next call return after the single version query.
  stamp_.version = now->version;
  return false;
}

commerr::Result<std::vector<uint64_t>> FolderView::Sync(
    const context::Context& ctx, vorntypes::ImapFolder& folder) {
  // Keeps the old list alive across Load, for the comparison and to put back on failure, where it
  // still matches the unchanged stamp.
  std::shared_ptr<const std::vector<uint64_t>> old = uids_;
  if (commerr::Error err = Load(ctx, folder)) {
    uids_ = std::move(old);
    return commerr::Fail(commerr::Trace(err));
  }
  // Both lists ascend: one walk over them, however many messages the
  // folder holds.
  const std::vector<uint64_t>& now = *uids_;
  std::vector<uint64_t> gone;
  // `seq` advances only past messages that remain, since each reported expunge shifts the later
  // ones down. From {3,4,5,9,10,20} to {3,5,9,20,21} the answer is 2, 4: UID 10 was fifth but is
  // fourth once UID 4 is gone.
  uint64_t seq = 1;
  auto at = now.begin();
  for (uint64_t uid : *old) {
    while (at != now.end() && *at < uid) ++at;
    if (at != now.end() && *at == uid) {
      ++seq;
    } else {
      gone.push_back(seq);
    }
  }
  return gone;
}

std::shared_ptr<const std::vector<uint64_t>> FolderView::Empty() {
  // Allocated once and never freed, so it outlives every static object that may still hold a view.
  static const auto* empty = new std::shared_ptr<const std::vector<uint64_t>>(
      std::make_shared<const std::vector<uint64_t>>());
  return *empty;
}

uint64_t FolderView::Uid(uint64_t seq) const {
  if (seq == 0 || seq > uids_->size()) return 0;
  return (*uids_)[seq - 1];
}

uint64_t FolderView::Seq(uint64_t uid) const {
  auto at = std::lower_bound(uids_->begin(), uids_->end(), uid);
  // lower_bound finds the first UID not below `uid`: in {3,4,5,9} both 6 and 9 land on 9, and only
  // 9 has a number.
  if (at == uids_->end() || *at != uid) return 0;
  return static_cast<uint64_t>(at - uids_->begin()) + 1;
}

commerr::Result<std::string> FolderView::UidSet(
    std::string_view seq_set) const {
  const uint64_t last = uids_->size();
  auto ranges = SetRanges(seq_set, last);
  if (!ranges) return commerr::Fail(vornerrors::ErrImapSyntaxError);
  // The set sorts the UIDs and drops those named twice.
  std::set<uint64_t> picked;
  for (auto [from, to] : *ranges) {
    // Clipping to `last` keeps the index in range and a huge upper end from costing steps.
    for (uint64_t seq = from; seq <= std::min(to, last); ++seq) {
      picked.insert((*uids_)[seq - 1]);
    }
  }
  std::string out;
  for (auto it = picked.begin(); it != picked.end();) {
    uint64_t first = *it, end = *it;
    for (++it; it != picked.end() && *it == end + 1; ++it) end = *it;
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (end != first) out += ':' + std::to_string(end);
  }
  return out;
}

std::vector<std::pair<size_t, size_t>> FolderView::NamedSpans(
    std::string_view uid_set) const {
  // With the largest number for "*", "11:*" takes in every UID from 11 up.
  auto named = SetRanges(uid_set, UINT64_MAX);
  if (!named) return {};
  Ranges& ranges = *named;
  // Sorted by lower end, a range can only overlap the last span, so one pass merges them all.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<size_t, size_t>> spans;
  const std::vector<uint64_t>& uids = *uids_;
  for (auto [from, to] : ranges) {
    auto first = std::lower_bound(uids.begin(), uids.end(), from);
    auto last = std::upper_bound(first, uids.end(), to);
    size_t a = static_cast<size_t>(first - uids.begin());
    size_t b = static_cast<size_t>(last - uids.begin());
    if (a == b) continue;
    // In {3,4,5,9,10,20}, "1:5,3:9" gives [0,3) and [0,4), merged to [0,4). The maximum matters
    // when the later range ends inside the earlier one.
    if (!spans.empty() && a <= spans.back().second) {
      spans.back().second = std::max(spans.back().second, b);
    } else {
      spans.emplace_back(a, b);
    }
  }
  return spans;
}

size_t FolderView::CountNamed(std::string_view uid_set) const {
  size_t n = 0;
  // The spans do not overlap, so no message is counted twice.
  for (auto [a, b] : NamedSpans(uid_set)) n += b - a;
  return n;
}

std::vector<uint64_t> FolderView::NamedUids(std::string_view uid_set) const {
  std::vector<uint64_t> named;
  for (auto [a, b] : NamedSpans(uid_set)) {
    named.insert(named.end(), uids_->begin() + a, uids_->begin() + b);
  }
  return named;
}

bool FolderView::NamedMissing(std::string_view uid_set,
                              const std::vector<uint64_t>& now) const {
  // The same shared list can miss nothing, which saves the searches.
  if (&now == uids_.get()) return false;
  for (auto [a, b] : NamedSpans(uid_set)) {
    for (size_t i = a; i < b; ++i) {
      if (!std::binary_search(now.begin(), now.end(), (*uids_)[i])) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vorn::imap::session
