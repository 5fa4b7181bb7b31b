/*
 * Turns a message set into positions in the folder's index and walks the records there.
 * newInfoIter takes one index from the folder's check, parses the set against that index's highest
 * UID or its message count, and maps the numbers to sorted, merged spans of records. The iterator
 * shares ownership of the index, so positions stay valid while it walks. Val, Fill and Rec may be
 * used only after Next has answered true.
 */
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;

// Empty pieces are kept: "4," gives "4" and "", and an empty text gives one empty piece. The
// pieces point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// "*" or an unsigned decimal number.
bool parseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  if (text == "*") {
    *out = max;
    return true;
  }
  if (text.empty()) return false;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be used up, so "2x" fails, as do signs and values past 64 bits. `out` may
  // have been written even when the answer is false.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool isMsgSet(std::string_view text) {
  if (text.empty()) return false;
  for (char32_t c : uc::ToRunes(text)) {
    // Only the characters are checked, not their order: "1:2:3" passes here, and parse then
    // selects nothing for it.
    if (c != ':' && c != ',' && c != '*' && !uc::IsDigit(c)) return false;
  }
  return true;
}

void setConditionGenerator::parse(const context::Context& ctx,
                                  std::string_view set, uint64_t max) {
  if (max == 0) return;
  for (std::string_view item : split(set, ',')) {
    auto pieces = split(item, ':');
    if (pieces.size() == 1) {
      uint64_t n = 0;
      if (!parseNumber(pieces[0], max, &n)) {
        journal::Debug(
            ctx, fmt::format("bad message number {}", std::string(pieces[0])));
        continue;
      }
      if (n <= max) nums.push_back(n);
    } else if (pieces.size() == 2) {
      uint64_t a = 0, b = 0;
      if (!parseNumber(pieces[0], max, &a) ||
          !parseNumber(pieces[1], max, &b)) {
        journal::Debug(ctx,
                       fmt::format("bad message range {}", std::string(item)));
        continue;
      }
      // The ends are put in order before the upper one is lowered. With `max` 8, "9:*" is 9 and 8,
      // which becomes 8 to 8: the last message. "20:30" becomes 20 to 8, which spansOf finds
      // empty.
      ranges.emplace_back(std::min(a, b), std::min(std::max(a, b), max));
    }
  }
}

namespace {

// The ranges of `recs` whose `key` the parsed set covers, ascending and
// merged.
std::vector<std::pair<size_t, size_t>> spansOf(const std::vector<msgRec>& recs,
                                               const setConditionGenerator& gen,
                                               uint64_t msgRec::*key) {
  // The position of the first record whose key is not below `n`. The binary search needs `recs`
  // ascending by `key`, be it UID or sequence number.
  auto lower = [&](uint64_t n) {
    return static_cast<size_t>(
        std::lower_bound(
            recs.begin(), recs.end(), n,
            [&](const msgRec& rec, uint64_t v) { return rec.*key < v; }) -
        recs.begin());
  };
  std::vector<std::pair<size_t, size_t>> spans;
  auto add = [&](uint64_t low, uint64_t high) {
    size_t from = lower(low);
    // Adding one to the largest value would wrap to 0 and empty the range, so that case runs to
    // the end of the records.
    size_t to = high == UINT64_MAX ? recs.size() : lower(high + 1);
    if (from < to) spans.emplace_back(from, to);
  };
  for (uint64_t n : gen.nums) add(n, n);
  for (auto [low, high] : gen.ranges) add(low, high);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (auto span : spans) {
    // Touching spans are joined as well as overlapping ones. Over five messages, "4:5,1,2:3,5"
    // gives 0-1, 1-3, 3-5 and 4-5, merged into 0-5, so no record is walked twice.
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace

bool infoIter::Next() {
  if (!index_) return false;
  // The first call stays put, because newInfoIter has already set the position to the start of the
  // first span.
  if (started_) ++at_;
  started_ = true;
  filled_ = false;
  while (span_ < spans_.size() && at_ >= spans_[span_].second) {
    if (++span_ < spans_.size()) at_ = spans_[span_].first;
  }
  if (span_ >= spans_.size()) {
    // Letting go of the index makes later calls answer false at once, and Records and UidsAhead
    // answer nothing.
    Close();
    return false;
  }
  return true;
}

const vorntypes::ImapMsgInfo& infoIter::Val() const {
  // Next clears the flag, so a record is built at most once per step, and not at all if nobody
  // asks for it.
  if (!filled_) {
    index_->fill(index_->recs[at_], cur_, *curPath_);
    filled_ = true;
  }
  return cur_;
}

void infoIter::Fill(vorntypes::ImapMsgInfo& info) const {
  index_->fill(index_->recs[at_], info, info.Params["path"]);
}

std::vector<msgRec> infoIter::Records() const {
  std::vector<msgRec> out;
  if (!index_) return out;
  // Walks the spans from the first, wherever the iterator stands, and does not move it.
  for (auto [from, to] : spans_) {
    out.insert(out.end(), index_->recs.begin() + from,
               index_->recs.begin() + to);
  }
  return out;
}

std::vector<uint64_t> infoIter::UidsAhead(size_t n) const {
  std::vector<uint64_t> uids;
  if (!index_) return uids;
  size_t at = at_;
  for (size_t span = span_; span < spans_.size() && uids.size() < n; ++span) {
    // The current span goes on from the current record, later ones from their start. Standing on
    // UID 2 with 5 to 9 selected next, `n` = 3 gives 2, 5, 6.
    if (span != span_) at = spans_[span].first;
    for (; at < spans_[span].second && uids.size() < n; ++at) {
      uids.push_back(index_->recs[at].uid);
    }
  }
  return uids;
}

void infoIter::Close() {
  index_.reset();
  spans_.clear();
}

commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
    const context::Context& ctx, std::string_view set, folder& mbox, bool uid) {
  auto index = mbox.check();
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  setConditionGenerator gen;
  // "*" as a UID is the highest the index knows of, which may belong to a removed message and then
  // selects nothing; as a sequence number it is the last message present.
  gen.parse(ctx, set, uid ? (*index)->uidMax : (*index)->msgCount);
  auto iter = std::make_shared<infoIter>();
  iter->spans_ =
      spansOf((*index)->recs, gen, uid ? &msgRec::uid : &msgRec::num);
  if (!iter->spans_.empty()) iter->at_ = iter->spans_.front().first;
  // Moved last, since the lines above still read the records through `index`.
  iter->index_ = std::move(*index);
  return iter;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
