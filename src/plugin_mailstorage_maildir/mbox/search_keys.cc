// The SEARCH keys and how each matches one message.
#include "plugin_mailstorage_maildir/mbox/search_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>

#include "lib/commerr/commerr.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/address_entries.h"
#include "lib/rawmessage/date.h"
#include "lib/rawmessage/entity.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/msg/msg.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;
using vorntypes::ImapMessage;

// Lower-case, in calendar order: searchDate lower-cases the month before looking it up here and
// takes its position plus one as the month number, so "mar" at index 2 gives 3.
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr",
                                        "may", "jun", "jul", "aug",
                                        "sep", "oct", "nov", "dec"};
constexpr int64_t kDay = 86400;

// Returns a reference into the message's own record, or to a static empty string when the record
// has no "path". It must not be kept past the record, which may be refilled for the next message.
const std::string& pathOf(searchMsg& msg) {
  static const std::string none;
  auto it = msg.info().Params.find("path");
  return it == msg.info().Params.end() ? none : it->second;
}

// Looks at nothing of the message, so it matches even one without a path or a readable header.
class searchKwAll final : public searchKW {
 public:
  int GetArgNum() const override { return 0; }
  bool Match(searchMsg&) override { return true; }
};

// A flag key: the message's file name holds (or, negated, lacks) a letter.
class searchBaseFlag : public searchKW {
 public:
  // An empty `sign` stands for a flag that no file name can hold. Match compares the first letter
  // of `sign` alone.
  searchBaseFlag(std::string sign, bool negate)
      : fSign_(std::move(sign)), negate_(negate) {}
  int GetArgNum() const override { return 0; }
  bool Match(searchMsg& msg) override {
    // No letter is known for the flag, so no message can carry it: KEYWORD then matches nothing
    // and UNKEYWORD matches everything.
    if (fSign_.empty()) return negate_;
    const std::string& path = pathOf(msg);
    // Without a path the flags are unknown, so neither the key nor its negation matches.
    if (path.empty()) return false;
    const bool has =
        lettersOfPath(path).find(fSign_[0]) != std::string_view::npos;
    // Negation flips the result: for UNSEEN (`negate_` true) a name with "S" gives true != true, a
    // miss, and a name without it gives false != true, a hit.
    return has != negate_;
  }

 protected:
  std::string fSign_;
  bool negate_;
};

// KEYWORD and UNKEYWORD: the letter of a flag name, looked up without
// making the name known, so that a read-only command writes nothing.
class searchKwKeyword final : public searchBaseFlag {
 public:
  // The letter starts empty and stays so when Init finds no flag of that name, which Match of the
  // base class treats as a flag no message has.
  searchKwKeyword(folder& mbox, bool negate)
      : searchBaseFlag("", negate), mbox_(mbox) {}
  int GetArgNum() const override { return 1; }
  Error Init(const context::Context& ctx,
             const std::vector<std::string>& args) override {
    auto names = flags::FlagSignsNames(ctx, mbox_.conn());
    if (!names) return commerr::Trace(names.error());
    const std::string wanted = uc::ToLower(args[0]);
    for (const auto& [sign, name] : *names) {
      // Names are compared without regard to case. The loop does not stop at a hit, so of several
      // names equal but for case the last one listed gives the letter.
      if (uc::ToLower(name) == wanted) fSign_ = sign;
    }
    return {};
  }

 private:
  folder& mbox_;
};

// A header key; an address key (`addresses`) also finds the addresses its
// fields hold however they are written ("user (x) @ host").
class searchBaseHeader : public searchKW {
 public:
  // An empty `name` makes the HEADER key, which takes the field name from the criteria as its
  // first operand.
  explicit searchBaseHeader(std::string name, bool addresses = false)
      : hName_(std::move(name)), addresses_(addresses) {}
  // To be asked before Init: for HEADER, Init fills hName_ from the first operand, after which the
  // answer would be 1 instead of 2.
  int GetArgNum() const override { return hName_.empty() ? 2 : 1; }
  bool NeedsContent() const override { return true; }
  Error Init(const context::Context&,
             const std::vector<std::string>& args) override {
    if (hName_.empty()) {
      hName_ = args[0];
      hVal_ = uc::ToLower(args[1]);
    } else {
      hVal_ = uc::ToLower(args[0]);
    }
    return {};
  }
  bool Match(searchMsg& msg) override {
    ImapMessage* view = msg.header();
    if (!view) return false;
    // The address fields are parsed only when the plain value did not already contain the text.
    return searchHeaderMatch(hName_, hVal_, *view) ||
           (addresses_ && searchAddressMatch(hName_, hVal_, *view));
  }

 private:
  std::string hName_;
  std::string hVal_;
  bool addresses_;
};

// SUBJECT: the index's cached text of a message where it holds one, else
// the text read from the message's header, which the folder then caches.
// Matching may run on several threads at once.
class searchKwSubject final : public searchKW {
 public:
  explicit searchKwSubject(folder& mbox) : mbox_(mbox) {}
  // Hands over what was read since the last HandOverRead. No lock is taken, so no thread may still
  // be matching: searchIter::Close ends its workers before it drops the condition. The folder must
  // outlive the key.
  ~searchKwSubject() override {
    if (!read_.empty()) mbox_.queueSubjects(std::move(read_));
  }
  void HandOverRead() override {
    std::vector<std::pair<uint64_t, std::string>> read;
    {
      // Swapping the list out under the lock and queueing it afterwards keeps workers that are
      // adding texts from waiting for the folder.
      std::lock_guard lock(mu_);
      read.swap(read_);
    }
    if (!read.empty()) mbox_.queueSubjects(std::move(read));
  }
  int GetArgNum() const override { return 1; }
  // Settled by Init; before it runs the answer is true. When this lets the whole search go without
  // files, searchIter passes messages whose header() is null, so cached_ has to answer for them
  // all.
  bool NeedsContent() const override { return !cachedAll_; }
  Error Init(const context::Context& ctx,
             const std::vector<std::string>& args) override {
    // Lower-cased to compare with texts that are stored lower-cased. On the early return below,
    // cached_ stays empty and cachedAll_ false, so Match reads every header itself.
    text_ = uc::ToLower(args[0]);
    // The cached text joins the fields by "\n": a text holding one could
    // match across two of them.
    if (text_.find('\n') != std::string::npos) return {};
    // Texts an earlier search read and left waiting are looked up with the
    // rest, not read again.
    if (Error err = mbox_.CacheTexts()) journal::Debug(ctx, err);
    // One pair for a message with a cached text: its UID and whether that text contains text_. A
    // UID missing here means not cached, which is different from a miss.
    auto hits = msg::SubjectHits(ctx, text_, mbox_.conn());
    if (!hits) return commerr::Trace(hits.error());
    cached_ = std::move(*hits);
    auto index = mbox_.check();
    if (!index) return commerr::Trace(index.error());
    // Both in UID order.
    auto at = cached_.begin();
    // Walks both lists side by side to see whether every record has a cached text. With records 3,
    // 5, 9 and cached UIDs 3, 9, record 5 finds `at` on 9, so the flag drops to false. An empty
    // folder leaves it true.
    cachedAll_ = true;
    for (const msgRec& rec : (*index)->recs) {
      while (at != cached_.end() && at->first < rec.uid) ++at;
      if (at == cached_.end() || at->first != rec.uid) {
        cachedAll_ = false;
        break;
      }
    }
    return {};
  }
  bool Match(searchMsg& msg) override {
    const uint64_t uid = msg.info().Uid;
    // Needs no lock, since cached_ does not change after Init.
    if (const auto* hit = cached(uid)) return hit->second;
    ImapMessage* view = msg.header();
    if (!view) return false;
    // Built before the lock is taken, so that threads parse headers side by side and wait for each
    // other only to append.
    std::string text =
        subjectSearchText(*view->GetHeader()->FieldsByKey("Subject"));
    // A message without a Subject field has an empty text and never matches, not even an empty
    // search string, which find() would report at position 0. With a field present the text starts
    // with "\n" and so is not empty.
    const bool hit = !text.empty() && text.find(text_) != std::string::npos;
    std::lock_guard lock(mu_);
    // Misses and empty texts are recorded too, not just hits: what the folder caches is the text,
    // whatever this search looked for.
    read_.emplace_back(uid, std::move(text));
    return hit;
  }

 private:
  // A binary search, which relies on cached_ being sorted by UID. Returns null when the message
  // has no cached text; otherwise `second` tells hit from miss.
  const std::pair<uint64_t, bool>* cached(uint64_t uid) const {
    auto at = std::lower_bound(cached_.begin(), cached_.end(), uid,
                               [](const std::pair<uint64_t, bool>& c,
                                  uint64_t u) { return c.first < u; });
    return at != cached_.end() && at->first == uid ? &*at : nullptr;
  }

  folder& mbox_;
  std::string text_;
  std::vector<std::pair<uint64_t, bool>> cached_;  // by UID
  bool cachedAll_ = false;
  std::mutex mu_;
  std::vector<std::pair<uint64_t, std::string>> read_;  // under mu_
};

// BODY, and TEXT (`header` true), which also looks at every field value.
class searchKwText final : public searchKW {
 public:
  explicit searchKwText(bool header) : header_(header) {}
  int GetArgNum() const override { return 1; }
  bool NeedsContent() const override { return true; }
  Error Init(const context::Context&,
             const std::vector<std::string>& args) override {
    findString_ = uc::ToLower(args[0]);
    return {};
  }
  // For TEXT the header goes first, since a hit there spares reading the body. The body needs a
  // view of its own from unreadBody(), as searchBodyMatch consumes it.
  bool Match(searchMsg& msg) override {
    if (header_) {
      ImapMessage* view = msg.header();
      if (view && searchAllHeadersMatch(findString_, *view)) return true;
    }
    auto body = msg.unreadBody();
    return body && searchBodyMatch(findString_, *body);
  }

 private:
  bool header_;
  std::string findString_;
};

enum class dateCmp { kBefore, kOn, kSince };

// `day` is the first second of a day and `t` any time, both Unix times. BEFORE leaves the day
// itself out, SINCE takes it in.
bool compareDay(dateCmp cmp, int64_t day, int64_t t) {
  switch (cmp) {
    case dateCmp::kBefore:
      return t < day;
    case dateCmp::kOn:
      // Both ends belong to the day: for day 86400 the times 86400 to 172799 match, and 172800 is
      // already the next day.
      return day <= t && t <= day + kDay - 1;
    case dateCmp::kSince:
      return t >= day;
  }
  return false;
}

// BEFORE, ON and SINCE compare the internal date; the SENT keys
// (`sent`) the day the message's Date field names, its time and zone
// disregarded.
class searchKwDate final : public searchKW {
 public:
  searchKwDate(dateCmp cmp, bool sent) : cmp_(cmp), sent_(sent) {}
  int GetArgNum() const override { return 1; }
  bool NeedsContent() const override { return sent_; }
  Error Init(const context::Context&,
             const std::vector<std::string>& args) override {
    auto day = searchDate(args[0]);
    if (!day) {
      // Wrapped in errBadSearchOperand so that GetSearchIter reports a syntax error of the client
      // instead of a storage failure.
      return commerr::Trace(
          commerr::Wrap(day.error().Text(), errBadSearchOperand));
    }
    day_ = *day;
    return {};
  }
  bool Match(searchMsg& msg) override {
    if (!sent_) return compareDay(cmp_, day_, msg.info().Date);
    ImapMessage* view = msg.header();
    // A message whose header cannot be read, or whose Date field is missing, empty or unreadable,
    // matches none of the SENT keys, SENTBEFORE included.
    if (!view) return false;
    auto text = view->GetHeader()->Text("Date");
    if (!text || text->empty()) return false;
    auto t = rawmessage::ParseDateDay(*text);
    return t && compareDay(cmp_, day_, *t);
  }

 private:
  dateCmp cmp_;
  bool sent_;
  int64_t day_ = 0;
};

// Both comparisons are strict: a message of exactly 100 octets matches neither LARGER 100 nor
// SMALLER 100.
class searchKwSize final : public searchKW {
 public:
  explicit searchKwSize(bool larger) : larger_(larger) {}
  int GetArgNum() const override { return 1; }
  Error Init(const context::Context&,
             const std::vector<std::string>& args) override {
    const std::string& text = args[0];
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), size_);
    // The number has to fill the whole operand: "12k" stops at the "k", an empty operand has no
    // digits, and a value too big for size_ sets `ec`. All three are refused.
    if (ec != std::errc() || end != text.data() + text.size()) {
      return commerr::Trace(commerr::Wrap(
          fmt::format("bad number \"{}\"", text), errBadSearchOperand));
    }
    return {};
  }
  bool Match(searchMsg& msg) override {
    return larger_ ? msg.info().Size > size_ : msg.info().Size < size_;
  }

 private:
  bool larger_;
  int64_t size_ = 0;
};

// RECENT; NEW, which is RECENT UNSEEN; OLD, which is NOT RECENT.
enum class recentKey { kRecent, kNew, kOld };

// Whether a message is recent is not in its record: the folder keeps a list of name parts, and
// Match looks for the part that midOfName takes from the file name.
class searchKwRecent final : public searchKW {
 public:
  searchKwRecent(folder& mbox, recentKey key) : mbox_(mbox), key_(key) {}
  int GetArgNum() const override { return 0; }
  bool Match(searchMsg& msg) override {
    const std::string& path = pathOf(msg);
    size_t slash = path.rfind('/');
    // The file name is what follows the last slash, or the whole path when there is none.
    std::string_view mid = midOfName(std::string_view(path).substr(
        slash == std::string::npos ? 0 : slash + 1));
    const auto& recent = mbox_.recent();
    const bool is_recent =
        std::find(recent.begin(), recent.end(), mid) != recent.end();
    switch (key_) {
      case recentKey::kRecent:
        return is_recent;
      case recentKey::kNew:
        return is_recent &&
               lettersOfPath(path).find('S') == std::string_view::npos;
      case recentKey::kOld:
        return !is_recent;
    }
    return false;
  }

 private:
  folder& mbox_;
  recentKey key_;
};

class searchKwUid final : public searchKW {
 public:
  explicit searchKwUid(folder& mbox) : mbox_(mbox) {}
  int GetArgNum() const override { return 1; }
  Error Init(const context::Context& ctx,
             const std::vector<std::string>& args) override {
    auto next = mbox_.GetUidNext();
    if (!next) return commerr::Trace(next.error());
    // "*" stands for the highest UID given out so far, one below the next: with a next UID of 42
    // it is 41. The test for zero keeps the subtraction from wrapping around.
    checker_ = newSearchSetChecker(ctx, args[0], *next == 0 ? 0 : *next - 1);
    return {};
  }
  bool Match(searchMsg& msg) override { return checker_.Match(msg.info().Uid); }

 private:
  folder& mbox_;
  searchSetChecker checker_;
};

using keyMaker = std::function<std::unique_ptr<searchKW>(folder&)>;

// The lambda keeps the bare pointer and mapKW keeps the lambda for the life of the program, so
// `sign` must be a string literal or live as long. The same goes for `name` in header().
keyMaker flag(const char* sign, bool negate) {
  return [sign, negate](folder&) {
    return std::make_unique<searchBaseFlag>(sign, negate);
  };
}
keyMaker header(const char* name, bool addresses = false) {
  return [name, addresses](folder&) {
    return std::make_unique<searchBaseHeader>(name, addresses);
  };
}
keyMaker recent(recentKey key) {
  return [key](folder& f) { return std::make_unique<searchKwRecent>(f, key); };
}
keyMaker date(dateCmp cmp, bool sent) {
  return [cmp, sent](folder&) {
    return std::make_unique<searchKwDate>(cmp, sent);
  };
}

// Names are upper-case and compared exactly, so callers must fold the case first. NOT, OR, groups
// and message number sets have no entry. The map is built on the first call and shared from then
// on.
const std::map<std::string, keyMaker, std::less<>>& mapKW() {
  static const std::map<std::string, keyMaker, std::less<>> keys = {
      {"ALL", [](folder&) { return std::make_unique<searchKwAll>(); }},
      {"ANSWERED", flag("R", false)},
      {"BCC", header("Bcc", true)},
      {"BEFORE", date(dateCmp::kBefore, false)},
      {"BODY", [](folder&) { return std::make_unique<searchKwText>(false); }},
      {"CC", header("Cc", true)},
      {"DELETED", flag("T", false)},
      {"DRAFT", flag("D", false)},
      {"FLAGGED", flag("F", false)},
      {"FROM", header("From", true)},
      {"HEADER", header("")},
      {"KEYWORD",
       [](folder& f) { return std::make_unique<searchKwKeyword>(f, false); }},
      {"LARGER", [](folder&) { return std::make_unique<searchKwSize>(true); }},
      {"NEW", recent(recentKey::kNew)},
      {"OLD", recent(recentKey::kOld)},
      {"ON", date(dateCmp::kOn, false)},
      {"RECENT", recent(recentKey::kRecent)},
      {"SEEN", flag("S", false)},
      {"SENTBEFORE", date(dateCmp::kBefore, true)},
      {"SENTON", date(dateCmp::kOn, true)},
      {"SENTSINCE", date(dateCmp::kSince, true)},
      {"SINCE", date(dateCmp::kSince, false)},
      {"SMALLER",
       [](folder&) { return std::make_unique<searchKwSize>(false); }},
      {"SUBJECT",
       [](folder& f) { return std::make_unique<searchKwSubject>(f); }},
      {"TEXT", [](folder&) { return std::make_unique<searchKwText>(true); }},
      {"TO", header("To", true)},
      {"UID", [](folder& f) { return std::make_unique<searchKwUid>(f); }},
      {"UNANSWERED", flag("R", true)},
      {"UNDELETED", flag("T", true)},
      {"UNDRAFT", flag("D", true)},
      {"UNFLAGGED", flag("F", true)},
      {"UNKEYWORD",
       [](folder& f) { return std::make_unique<searchKwKeyword>(f, true); }},
      {"UNSEEN", flag("S", true)},
  };
  return keys;
}

// Decoding comes before lower-casing, because the base64 of an encoded word depends on its case.
// An empty `text` is found in any value.
bool valueContains(std::string_view value, const std::string& text) {
  std::string decoded = helpers::DecodeRFC2047(value);
  return uc::ToLower(decoded).find(text) != std::string::npos;
}

// Whether `msg`, a part without parts, is text holding `text`.
bool textPartMatch(const std::string& text, ImapMessage& msg) {
  // A part that yields no decoded text counts as a miss, not as an error.
  auto decoded = msg.GetDecodedText();
  return decoded && uc::ToLower(*decoded).find(text) != std::string::npos;
}

}  // namespace

// Null means that `name` is not a key of the table. A new key still needs Init with GetArgNum()
// operands before it can match, and since some keys hold a reference to `mbox`, the folder must
// outlive it.
std::unique_ptr<searchKW> newSearchKey(const std::string& name, folder& mbox) {
  auto maker = mapKW().find(name);
  if (maker == mapKW().end()) return nullptr;
  return maker->second(mbox);
}

// The names come in the map's order, which is alphabetical.
std::vector<std::string> searchKeysKW() {
  std::vector<std::string> names;
  for (const auto& [name, maker] : mapKW()) names.push_back(name);
  return names;
}

bool searchHeaderMatch(const std::string& name, const std::string& text,
                       ImapMessage& msg) {
  auto fields = msg.GetHeader()->FieldsByKey(name);
  while (fields->Next()) {
    if (valueContains(fields->Value(), text)) return true;
  }
  return false;
}

// Compares the rebuilt address, not the written one: local part "Bob" and domain "Host" become
// "bob@host", which "b@h" matches. Entries that are not mailboxes are skipped.
bool searchAddressMatch(const std::string& name, const std::string& text,
                        ImapMessage& msg) {
  auto fields = msg.GetHeader()->FieldsByKey(name);
  while (fields->Next()) {
    for (const auto& entry : rawmessage::ParseAddressEntries(fields->Value())) {
      if (entry.kind != rawmessage::AddressEntry::Kind::kMailbox) continue;
      std::string address = uc::ToLower(entry.local + "@" + entry.domain);
      if (address.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// Fields are tested one at a time, so a text cannot match across two of them. Field names are not
// searched.
bool searchAllHeadersMatch(const std::string& text, ImapMessage& msg) {
  auto fields = msg.GetHeader()->GetFields();
  while (fields->Next()) {
    if (valueContains(fields->Value(), text)) return true;
  }
  return false;
}

// A depth-first walk that stops at the first part holding the text. The outer loop handles the
// entity in hand, the inner one fetches the next from the innermost open multipart.
bool searchBodyMatch(const std::string& text, ImapMessage& msg) {
  // What waits to be walked, on the heap so that the stack does not grow
  // with the nesting: the parts of the multiparts around the entity in
  // hand, each with the level of its parts. Levels count multiparts and
  // carried messages alike; past the nesting limit an entity is a leaf, as
  // BODYSTRUCTURE shows it.
  std::vector<
      std::pair<std::shared_ptr<vorntypes::ImapMessageMultipartReader>, int>>
      open;
  // Owns the entity `current` points to, except at the start, when that is the caller's `msg`.
  std::shared_ptr<ImapMessage> held;
  ImapMessage* current = &msg;
  int level = 0;
  for (;;) {
    const bool inside = level < rawmessage::kMaxMultipartDepth;
    if (inside && current->IsMultipart()) {
      // A multipart has no text of its own to test; the inner loop below goes on to fetch its
      // first part.
      open.emplace_back(current->MultipartReader(), level + 1);
    } else if (auto carried =
                   inside ? current->GetMessageBySectionNum({1}) : nullptr) {
      // A message/rfc822 entity: the message it carries is its part 1.
      held = std::move(carried);
      current = held.get();
      ++level;
      // Back to the top without fetching a part: the carried message may itself be a multipart or
      // carry another message.
      continue;
    } else if (textPartMatch(text, *current)) {
      return true;
    }
    for (;;) {
      if (open.empty()) return false;
      auto next = open.back().first->NextPart();
      // An error from NextPart ends this multipart just as running out of parts does, and the walk
      // goes on with the one around it.
      if (next && *next) {
        held = *std::move(next);
        current = held.get();
        // Restored from the multipart, since carried messages raise the level on the way down. In
        // a multipart at level 0, a first part carrying a message takes the level to 2, and the
        // second part starts at 1 again.
        level = open.back().second;
        break;
      }
      open.pop_back();
    }
  }
}

Result<int64_t> searchDate(std::string_view text) {
  auto fail = [&] {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("bad date \"{}\": want d-Mon-yyyy", text))));
  };
  size_t dash1 = text.find('-');
  // One or two digits for the day. For "1-Feb-2024" the first dash is at 1 and the rest,
  // "Feb-2024", has 8 characters with the second dash at index 3.
  if (dash1 == std::string_view::npos || dash1 < 1 || dash1 > 2) return fail();
  std::string_view rest = text.substr(dash1 + 1);
  if (rest.size() != 8 || rest[3] != '-') return fail();
  int64_t day = 0, year = 0;
  std::string_view d = text.substr(0, dash1), y = rest.substr(4);
  auto [e1, c1] = std::from_chars(d.data(), d.data() + d.size(), day);
  auto [e2, c2] = std::from_chars(y.data(), y.data() + y.size(), year);
  // Day and year must be numbers to their last character, so "1x-Feb-2024" is refused.
  if (c1 != std::errc() || e1 != d.data() + d.size() || c2 != std::errc() ||
      e2 != y.data() + y.size() || day < 1 || day > 31) {
    return fail();
  }
  std::string month = uc::ToLower(rest.substr(0, 3));
  auto m = std::find(std::begin(kMonths), std::end(kMonths), month);
  if (m == std::end(kMonths)) return fail();
  unsigned month_no = static_cast<unsigned>(m - std::begin(kMonths)) + 1;
  // Days since 1 January 1970 times the seconds of a day: "2-Jan-1970" gives 1 * 86400 = 86400.
  return rawmessage::DaysFromCivil(year, month_no, static_cast<unsigned>(day)) *
         kDay;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
