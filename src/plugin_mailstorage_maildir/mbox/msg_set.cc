#include "plugin_mailstorage_maildir/mbox/msg_set.h"

#include <fmt/format.h>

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

std::string setConditionGenerator::condition() const {
  const char* x = uid ? "uid" : "num";
  std::vector<std::string> pieces;
  if (!nums.empty()) {
    pieces.push_back(fmt::format("(c.{} in ({}))", x, fmt::join(nums, ", ")));
  }
  for (auto [low, high] : ranges) {
    pieces.push_back(
        fmt::format("((c.{} >= {}) and (c.{} <= {}))", x, low, x, high));
  }
  return fmt::format("({})", fmt::join(pieces, " or "));
}

bool infoIter::Next() {
  if (cursor_ + 1 >= static_cast<int64_t>(infoL_.size())) {
    cursor_ = static_cast<int64_t>(infoL_.size());
    return false;
  }
  ++cursor_;
  return true;
}

commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
    const context::Context& ctx, std::string_view set, folder& mbox, bool uid) {
  if (Error err = mbox.syncNumUidMap()) {
    return commerr::Fail(commerr::Trace(err));
  }
  uint64_t max = 0;
  if (uid) {
    auto next = uids::UidNext(ctx, mbox.conn());
    if (!next) return commerr::Fail(commerr::Trace(next.error()));
    max = *next - 1;
  } else {
    auto count = msg::MsgCount(ctx, mbox.conn());
    if (!count) return commerr::Fail(commerr::Trace(count.error()));
    max = *count;
  }
  setConditionGenerator gen{.uid = uid};
  gen.parse(ctx, set, max);
  auto iter = std::make_shared<infoIter>();
  std::string cond = gen.condition();
  if (cond == "()") return iter;
  std::string query = fmt::format(
      "\nselect c.num, i.uid, i.mid, i.time, i.size from num_uid_map as c"
      "\njoin info as i on (i.uid = c.uid)"
      "\nwhere {} order by c.uid;",
      cond);
  dirNames files = getDirNames(ctx, mbox);
  // At most one record per file: no reallocation while the rows come.
  iter->infoL_.reserve(files->size());
  Error err = sql::QueryRows(mbox.conn(), query, [&](const sqlitedb::Run& run) {
    vorntypes::ImapMsgInfo rec;
    rec.Num = static_cast<uint64_t>(run.Int(0).value_or(0));
    rec.Uid = static_cast<uint64_t>(run.Int(1).value_or(0));
    rec.Mid = run.Text(2).value_or("");
    rec.Date = run.Int(3).value_or(0);
    rec.Size = run.Int(4).value_or(0);
    auto file = files->find(rec.Mid);
    if (file != files->end()) {
      rec.Params["path"] = file->second;
      iter->infoL_.push_back(std::move(rec));
    }
    return true;
  });
  if (err) {
    iter->infoL_.clear();
    return commerr::Fail(commerr::Trace(err));
  }
  return iter;
}

}  // namespace vorn::mdir::mbox
