#include "plugin_mailstorage_maildir/mbox/msg_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::mdir::mbox {
namespace {

using commerr::Error;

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
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool isMsgSet(std::string_view text) {
  if (text.empty()) return false;
  for (char32_t c : uc::ToRunes(text)) {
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
      ranges.emplace_back(std::min(a, b), std::min(std::max(a, b), max));
    }
  }
}

namespace {

commerr::Result<std::shared_ptr<const msgIndex>> readMsgIndex(
    const context::Context& ctx, folder& mbox, dirNames files) {
  if (Error err = mbox.syncNumUidMap()) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto index = std::make_shared<msgIndex>();
  // Read before the rows: a commit after this point moves the version
  // again, so the next command reads anew.
  auto stamp = mbox.stamp();
  if (!stamp) return commerr::Fail(commerr::Trace(stamp.error()));
  index->stamp = *stamp;
  auto next = uids::UidNext(ctx, mbox.conn());
  if (!next) return commerr::Fail(commerr::Trace(next.error()));
  index->uidMax = *next - 1;
  auto count = mbox.rowCount();
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  index->msgCount = *count;
  index->files = std::move(files);
  index->curDir = mbox.path() + "/cur/";
  index->recs.reserve(std::min<size_t>(index->files->size(), *count));
  // The sequence map, just brought up to date, numbers the rows in UID
  // order: a row's number is its place in that order, so the table alone
  // is read, in the order it is stored.
  uint64_t num = 0;
  Error err = sql::QueryRows(
      mbox.conn(), "select uid, mid, time, size from info order by uid",
      [&](const sqlitedb::Run& run) {
        ++num;
        std::string mid = run.Text(1).value_or("");
        auto file = index->files->find(mid);
        if (file == index->files->end()) return true;
        std::string_view name = file->second;
        name.remove_prefix(name.rfind('/') + 1);
        index->recs.push_back(msgRec{
            .uid = static_cast<uint64_t>(run.Int(0).value_or(0)),
            .num = num,
            .date = run.Int(2).value_or(0),
            .size = run.Int(3).value_or(0),
            .nameAt = static_cast<uint32_t>(index->names.size()),
            .nameLen = static_cast<uint16_t>(name.size()),
            .midLen = static_cast<uint16_t>(mid.size()),
        });
        index->names += name;
        return true;
      });
  if (err) return commerr::Fail(commerr::Trace(err));
  return std::shared_ptr<const msgIndex>(std::move(index));
}

// The ranges of `recs` whose `key` the parsed set covers, ascending and
// merged.
std::vector<std::pair<size_t, size_t>> spansOf(const std::vector<msgRec>& recs,
                                               const setConditionGenerator& gen,
                                               uint64_t msgRec::*key) {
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
    size_t to = high == UINT64_MAX ? recs.size() : lower(high + 1);
    if (from < to) spans.emplace_back(from, to);
  };
  for (uint64_t n : gen.nums) add(n, n);
  for (auto [low, high] : gen.ranges) add(low, high);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (auto span : spans) {
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace

commerr::Result<std::shared_ptr<const msgIndex>> loadMsgIndex(
    const context::Context& ctx, folder& mbox) {
  dirNames files = getDirNames(ctx, mbox);
  if (mbox.msgIndex_ && mbox.msgIndex_->files == files) {
    auto now = mbox.stamp();
    if (!now) return commerr::Fail(commerr::Trace(now.error()));
    if (mbox.msgIndex_->stamp == *now) return mbox.msgIndex_;
  }
  mbox.msgIndex_.reset();
  auto index = readMsgIndex(ctx, mbox, std::move(files));
  if (!index) return index;
  // Only a listing the folder keeps can show later that cur/ is unchanged.
  if (mbox.dirNamesValid_ && mbox.dirNames_ == (*index)->files) {
    mbox.msgIndex_ = *index;
  }
  return index;
}

void msgIndex::fill(const msgRec& rec, vorntypes::ImapMsgInfo& info,
                    std::string& path) const {
  std::string_view file = name(rec);
  info.Uid = rec.uid;
  info.Num = rec.num;
  info.Date = rec.date;
  info.Size = rec.size;
  info.Mid.assign(file.substr(0, rec.midLen));
  path.assign(curDir);
  path.append(file);
}

bool infoIter::Next() {
  if (!index_) return false;
  if (started_) ++at_;
  started_ = true;
  filled_ = false;
  while (span_ < spans_.size() && at_ >= spans_[span_].second) {
    if (++span_ < spans_.size()) at_ = spans_[span_].first;
  }
  if (span_ >= spans_.size()) {
    Close();
    return false;
  }
  return true;
}

const vorntypes::ImapMsgInfo& infoIter::Val() const {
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
  auto index = loadMsgIndex(ctx, mbox);
  if (!index) return commerr::Fail(commerr::Trace(index.error()));
  setConditionGenerator gen;
  gen.parse(ctx, set, uid ? (*index)->uidMax : (*index)->msgCount);
  auto iter = std::make_shared<infoIter>();
  iter->spans_ =
      spansOf((*index)->recs, gen, uid ? &msgRec::uid : &msgRec::num);
  if (!iter->spans_.empty()) iter->at_ = iter->spans_.front().first;
  iter->index_ = std::move(*index);
  return iter;
}

}  // namespace vorn::mdir::mbox
