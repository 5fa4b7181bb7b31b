// SEARCH criteria: the criteria text of one SEARCH command turned into a
// tree of matchers, and the matching of one message against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vorntypes/imap.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class folder;

// "invalid search query string": operands missing at the end of the
// criteria, an unclosed quote or parenthesis, or nesting deeper than
// kMaxSearchDepth.
extern const commerr::Error errInvalidSearchQuery;

// "bad search operand": a date or a size that does not read.
extern const commerr::Error errBadSearchOperand;

// Parenthesised groups, NOT and OR nest at most this deep, so that a
// hostile criteria text cannot exhaust a connection thread's stack.
inline constexpr int kMaxSearchDepth = 64;

// One message as a matcher sees it: its index record and, for keys that
// read the content, its parsed view.
class searchMsg {
 public:
  virtual ~searchMsg() = default;
  virtual const vorntypes::ImapMsgInfo& info() const = 0;
  // A view whose header may be read; null when the file cannot be parsed.
  virtual vorntypes::ImapMessage* header() = 0;
  // A view whose body has not been read yet; null when there is none.
  virtual std::shared_ptr<vorntypes::ImapMessage> unreadBody() = 0;
};

class searchKW {
 public:
  virtual ~searchKW() = default;
  // Operands taken from the criteria; -1 for operators and number sets.
  virtual int GetArgNum() const = 0;
  virtual commerr::Error Init(const context::Context&,
                              const std::vector<std::string>&) {
    return {};
  }
  virtual bool Match(searchMsg& msg) = 0;
  // Whether matching reads the message file.
  virtual bool NeedsContent() const { return false; }
  // Gives the folder the texts that matching read from files so far, for
  // its index; only on the thread that owns the folder.
  virtual void HandOverRead() {}
};

// The root matcher (an AND over the whole criteria).
commerr::Result<std::unique_ptr<searchKW>> searchCondChainConstruct(
    const context::Context& ctx, std::string_view criteria, folder& mbox);

// The tokens of a criteria text.
std::vector<std::string> searchTokens(std::string_view criteria);

// The numbers one set text covers, "*" standing for `max`.
struct searchSetChecker {
  std::vector<uint64_t> nums;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t min = 0;
  uint64_t max = 0;

  bool Match(uint64_t n) const;
};
searchSetChecker newSearchSetChecker(const context::Context& ctx,
                                     std::string_view set, uint64_t max);

// Whether a field `name` of the message's header, decoded and lower-cased,
// contains `text` (already lower-cased).
bool searchHeaderMatch(const std::string& name, const std::string& text,
                       vorntypes::ImapMessage& msg);
// Whether an address that a field `name` holds, as local part "@" domain
// lower-cased, contains `text` (already lower-cased).
bool searchAddressMatch(const std::string& name, const std::string& text,
                        vorntypes::ImapMessage& msg);
// The text SUBJECT searches: "\n" and the decoded, lower-cased value of
// each Subject field, all joined (as the index caches it). `fields` is a
// cursor over the Subject fields of a stored message's view or of a file
// being read for the index.
template <typename Fields>
std::string subjectSearchText(Fields& fields) {
  std::string text;
  while (fields.Next()) {
    text += '\n';
    text += uc::ToLower(helpers::DecodeRFC2047(fields.Value()));
  }
  return text;
}
// The same as searchHeaderMatch over every field.
bool searchAllHeadersMatch(const std::string& text,
                           vorntypes::ImapMessage& msg);
// Whether a text part of the message, decoded and lower-cased, contains
// `text`: any part BODYSTRUCTURE lists, in the messages that parts carry
// too. Reads the message's body.
bool searchBodyMatch(const std::string& text, vorntypes::ImapMessage& msg);

// The day "d-Mon-yyyy" as the Unix time of its first second, UTC.
commerr::Result<int64_t> searchDate(std::string_view text);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
