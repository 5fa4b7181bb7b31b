// Sequence sets in SEARCH criteria, read in this session's numbering.
#include "mailengine/imap/session/search_sets.h"

#include <algorithm>
#include <array>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/parsers/imap_parser/imap_parser.h"

namespace vorn::imap::session {
namespace {

// The keys of RFC 3501 section 6.4.4 that take operands, and how many; an
// operand is never a set of its own ("LARGER 100").
int Operands(std::string_view key) {
  static constexpr std::array<std::string_view, 18> kOne = {
      "BCC",     "BEFORE",  "BODY",       "CC",     "FROM",      "KEYWORD",
      "LARGER",  "ON",      "SENTBEFORE", "SENTON", "SENTSINCE", "SINCE",
      "SMALLER", "SUBJECT", "TEXT",       "TO",     "UID",       "UNKEYWORD"};
  if (uc::EqualFoldAscii(key, "HEADER")) return 2;
  for (std::string_view one : kOne) {
    if (uc::EqualFoldAscii(key, one)) return 1;
  }
  return 0;
}

bool Separates(char c) {
  return c == ' ' || c == '\t' || c == '(' || c == ')' || c == '"';
}

}  // namespace

commerr::Result<std::string> SeqSetsAsUids(std::string_view criteria,
                                           const FolderView& view) {
  std::string out;
  out.reserve(criteria.size());
  int pending = 0;  // operands still owed to the last key
  for (size_t i = 0; i < criteria.size();) {
    const char c = criteria[i];
    if (c == ' ' || c == '\t') {
      out += c;
      ++i;
      continue;
    }
    size_t end = i + 1;
    if (c == '"') {
      // A quoted operand, its escaped quotes included.
      while (end < criteria.size() && criteria[end] != '"') {
        end += criteria[end] == '\\' ? 2 : 1;
      }
      end = std::min(end + 1, criteria.size());
    } else if (c != '(' && c != ')') {
      while (end < criteria.size() && !Separates(criteria[end])) ++end;
    }
    std::string_view token = criteria.substr(i, end - i);
    i = end;
    if (pending > 0) {
      --pending;
    } else if (imap_parser::isMsgSet(token)) {
      auto uids = view.UidSet(token);
      if (!uids) return commerr::Fail(uids.error());
      out += "UID ";
      out += uids->empty() ? "0" : *uids;
      continue;
    } else {
      pending = Operands(token);
    }
    out += token;
  }
  return out;
}

}  // namespace vorn::imap::session
