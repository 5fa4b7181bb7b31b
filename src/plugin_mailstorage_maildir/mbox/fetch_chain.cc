// The FETCH attribute text read into a chain of items.
#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <functional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/regex.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/mbox/fetch_kw.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

// Keys are upper case because the lookup upper-cases the client's word first. Each value keeps its
// parentheses, since the expanded text is scanned again and must pass the same list check as a
// list typed by a client.
const std::map<std::string, std::string, std::less<>> fetchCommMacros = {
    {"ALL", "(FLAGS INTERNALDATE RFC822.SIZE ENVELOPE)"},
    {"FAST", "(FLAGS INTERNALDATE RFC822.SIZE)"},
    {"FULL", "(FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY)"},
};

using sectionMaker = std::function<Result<std::shared_ptr<imapFetchKW>>(
    std::vector<int64_t>, int64_t, int64_t, std::vector<std::string>)>;

// Keyed by the section name in upper case, without the part number before it. The makers share one
// signature so that newFetchKWBody can call whichever it finds; arguments a section has no use for
// stay unnamed.
const std::map<std::string, sectionMaker, std::less<>> fetchBodyParamsMap = {
    {"HEADER",
     [](std::vector<int64_t> path, int64_t origin, int64_t count,
        std::vector<std::string>) -> Result<std::shared_ptr<imapFetchKW>> {
       return newFetchKWHeader(std::move(path), origin, count);
     }},
    {"HEADER.FIELDS",
     [](std::vector<int64_t> path, int64_t origin, int64_t count,
        std::vector<std::string> names)
         -> Result<std::shared_ptr<imapFetchKW>> {
       return newFetchKWHeaderFields(std::move(path), origin, count,
                                     std::move(names));
     }},
    {"HEADER.FIELDS.NOT",
     [](std::vector<int64_t> path, int64_t origin, int64_t count,
        std::vector<std::string> names)
         -> Result<std::shared_ptr<imapFetchKW>> {
       return newFetchKWHeaderFieldsNot(std::move(path), origin, count,
                                        std::move(names));
     }},
    {"MIME",
     [](std::vector<int64_t> path, int64_t, int64_t,
        std::vector<std::string>) -> Result<std::shared_ptr<imapFetchKW>> {
       // The MIME answer is written as the path, a dot and the word, so an empty path has nothing
       // to name. "BODY[1.2.MIME]" arrives here with the path {1, 2}, "BODY[MIME]" with an empty
       // one.
       if (path.empty()) return commerr::Fail(errFetchMimeOnlyForPart);
       return newFetchKWMime(std::move(path));
     }},
    {"TEXT",
     [](std::vector<int64_t> path, int64_t origin, int64_t count,
        std::vector<std::string>) -> Result<std::shared_ptr<imapFetchKW>> {
       return newFetchKWText(std::move(path), origin, count);
     }},
};

using kwMaker = std::function<std::shared_ptr<imapFetchKW>(folder&)>;

// BODY and BODY.PEEK are absent because fetchGenChainConstruct handles them before it looks here.
// The lambdas fit factories that need no folder to the common signature.
const std::map<std::string, kwMaker, std::less<>> fetchKwMap = {
    {"BODYSTRUCTURE", newFetchKWBodystructure},
    {"BODYSTRUCTURE.PEEK", newFetchKWBodystructure},
    {"ENVELOPE", newFetchKWEnvelope},
    {"FLAGS", newFetchKWFlags},
    {"INTERNALDATE", [](folder&) { return newFetchKWInternaldate(); }},
    {"RFC822", newFetchKWRfc822},
    {"RFC822.HEADER", [](folder&) { return newFetchKWRfc822Header(); }},
    {"RFC822.SIZE", [](folder&) { return newFetchKWRfc822Size(); }},
    {"RFC822.TEXT", [](folder&) { return newFetchKWRfc822Text(); }},
    {"UID", [](folder&) { return newFetchKWUid(); }},
};

// Finds one item per match. "BODY.PEEK[1.2]<0.100>" gives kw "BODY.PEEK", arguments
// "[1.2]<0.100>", bodyargs "1.2" and set "0.100". "BODY[]" has arguments but empty bodyargs, which
// is how it differs from a bare "BODY". The word boundary after kw keeps "body" from matching the
// start of BODYSTRUCTURE.
const re2::RE2& fetchQueryRe() {
  // A function-local static, so the pattern is compiled once, on the first call.
  static const re2::RE2 re(
      R"(\b(?P<kw>(?i:all)|(?i:fast)|(?i:full)|(?i:body)(?i:\.peek)?|)"
      R"((?i:bodystructure)(?i:\.peek)?|(?i:envelope)|(?i:flags)|)"
      R"((?i:internaldate)|(?i:rfc822\S*)|(?i:uid))\b)"
      R"((?P<arguments>\[(?P<bodyargs>[^\]]+)*\](?:<(?P<set>\d+\.\d+)>)?)?)"
      // What is left of a section or a partial that does not close.
      R"((?P<unclosed>[\[<]\S*)?)");
  return re;
}

// Reads what stands between the brackets. "1.2.HEADER.FIELDS (From To)" gives part_num "1.2." with
// its trailing dot, param "HEADER.FIELDS" and headers "From To". Both ends are anchored, so
// anything left over makes the match fail.
const re2::RE2& fetchBodyArgsRe() {
  static const re2::RE2 re(
      R"(^(?P<part_num>(?:\d+\.)+)?\b(?P<param>(?i:header)(?:\.(?i:fields))"
      R"((?i:\.not)?)?|(?i:text)|(?i:mime))\b(?:\s\((?P<headers>[^\)]+)\))?$)");
  return re;
}

// Tells a bare part such as "1.2" from a section such as "1.2.TEXT". It checks characters only;
// the values are left to partsFit.
const re2::RE2& fetchBodyPartnumRe() {
  static const re2::RE2 re(R"(^(?P<partnum>[\d.]+)$)");
  return re;
}

Result<int64_t> toInt(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The second test refuses trailing characters: "12a" parses as 12 but stops before the end.
  // Empty text and numbers beyond int64 set ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return commerr::Fail(
        commerr::Trace(commerr::New(fmt::format("bad number \"{}\"", text))));
  }
  return n;
}

// Splits at each single space, as the client's list is written.
std::vector<std::string> splitSpace(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = text.find(' ');
    out.emplace_back(text.substr(0, at));
    // The piece is stored before this test, so the last one is kept and the result holds at least
    // one element. Two spaces in a row yield an empty name between them.
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Part numbers are nz-number of RFC 3501: 1 to 4294967295; "0" names no
// part, and a larger one would not be read as a number at all.
bool partsFit(std::string_view text) {
  while (!text.empty()) {
    const size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view()
                                         : text.substr(dot + 1);
    // Empty pieces are skipped because part_num comes with its trailing dot: "1.2." is read as 1,
    // 2 and nothing. Empty text passes as well and means that no part was given.
    if (piece.empty()) continue;
    // The 32-bit type sets the upper bound: 4294967296 makes from_chars report an error.
    uint32_t n = 0;
    auto [end, ec] =
        std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size() || n == 0) {
      return false;
    }
  }
  return true;
}

// A BODY item, or a BODY.PEEK one (`peek`), which never marks \Seen;
// `set` is "n.m" or empty.
Result<std::shared_ptr<imapFetchKW>> newFetchKWBody(const context::Context& ctx,
                                                    folder& mbox, bool peek,
                                                    std::string_view section,
                                                    std::string_view set,
                                                    bool structure,
                                                    std::string_view partnum) {
  // The pair -1, -1 means that no range was asked. The pattern lets only "digits.digits" through
  // as `set`, so toInt fails here just on numbers too large for int64.
  int64_t origin = -1, count = -1;
  if (!set.empty()) {
    size_t dot = set.find('.');
    auto n = toInt(set.substr(0, dot));
    if (!n) return commerr::Fail(n.error());
    auto m = toInt(set.substr(dot + 1));
    if (!m) return commerr::Fail(m.error());
    origin = *n;
    count = *m;
  }
  std::shared_ptr<imapFetchKW> item;
  // An empty section stands for the whole message, a bare part number or the structure; `item`
  // then stays null, and the BODY item tells these apart by its other arguments.
  if (!section.empty()) {
    auto groups = helpers::ReGroupsToMap(fetchBodyArgsRe(), section);
    if (!groups) return commerr::Fail(errFetchUnknownBodyParam);
    std::string param = uc::ToUpper((*groups)["param"]);
    auto maker = fetchBodyParamsMap.find(param);
    if (maker == fetchBodyParamsMap.end()) {
      return commerr::Fail(errFetchUnknownBodyParam);
    }
    const std::string& part_num = (*groups)["part_num"];
    // This has to come before partNToIntSlice, which answers a bad number with an empty path, the
    // same value as for no part at all.
    if (!partsFit(part_num)) return commerr::Fail(errFetchUnknownBodyParam);
    std::vector<int64_t> path = partNToIntSlice(ctx, part_num);
    const std::string& headers = (*groups)["headers"];
    std::vector<std::string> names;
    if (param == "HEADER.FIELDS" || param == "HEADER.FIELDS.NOT") {
      // The two field sections need a list of names, and the other sections refuse one, so "TEXT
      // (From)" fails below.
      if (headers.empty()) return commerr::Fail(errFetchNoHeaders);
      // Trimming first keeps spaces at the edges of the list from becoming empty names.
      names = splitSpace(uc::TrimSpace(headers));
    } else if (!headers.empty()) {
      return commerr::Fail(errFetchUnexpectedHeaders);
    }
    auto made = maker->second(std::move(path), origin, count, std::move(names));
    if (!made) return commerr::Fail(made.error());
    item = std::move(*made);
  }
  if (!partsFit(partnum)) return commerr::Fail(errFetchUnknownBodyParam);
  std::vector<int64_t> parts = partNToIntSlice(ctx, partnum);
  // Neither a bare BODY, which asks for the structure, nor a PEEK marks the message as seen. The
  // range goes both to the section and to this item, but is applied once: with a section, the item
  // returns the section's answer untouched.
  return newFetchKWBodyItem(mbox, !structure && !peek, std::move(item),
                            std::move(parts), structure, origin, count);
}

bool hasParens(std::string_view query) {
  return query.starts_with("(") && query.ends_with(")");
}

}  // namespace

// Scans the query into matches, expands a macro, then turns each match into an item in the order
// written. The first bad item fails the whole query, so no partly built chain is returned.
Result<fetchChain> fetchGenChainConstruct(const context::Context& ctx,
                                          std::string_view query,
                                          folder& mbox) {
  std::string text(query);
  auto matches = helpers::ReGroupsToMapMultiple(fetchQueryRe(), text);
  // A macro counts only when it stands alone. In "(FAST UID)" there are two matches, FAST is not
  // expanded, and the lookup in fetchKwMap then refuses it.
  if (matches.size() == 1) {
    auto macro = fetchCommMacros.find(uc::ToUpper(matches[0]["kw"]));
    if (macro != fetchCommMacros.end()) {
      text = macro->second;
      matches = helpers::ReGroupsToMapMultiple(fetchQueryRe(), text);
    }
  }
  // The test is on `text`, not `query`, so that an expanded macro passes by its own parentheses. A
  // single item needs none.
  if (matches.size() > 1 && !hasParens(text)) {
    return commerr::Fail(errFetchUnknownKW);
  }
  fetchChain chain;
  for (auto& match : matches) {
    std::string name = uc::ToUpper(match["kw"]);
    const std::string& bodyargs = match["bodyargs"];
    const std::string& set = match["set"];
    const bool unclosed = !match["unclosed"].empty();
    if (name == "BODY" || name == "BODY.PEEK") {
      if (unclosed) return commerr::Fail(errFetchUnknownBodyParam);
      const bool peek = name == "BODY.PEEK";
      Result<std::shared_ptr<imapFetchKW>> item;
      // The three cases are a bare "BODY", which asks for the structure; "BODY[1.2]", whose
      // brackets hold only a part number; and the rest, such as "BODY[]" or "BODY[1.TEXT]". With
      // "BODY[]" the section passed on is empty, which selects the whole message.
      if (match["arguments"].empty()) {
        item = newFetchKWBody(ctx, mbox, peek, "", "", true, "");
      } else if (!bodyargs.empty() &&
                 re2::RE2::FullMatch(bodyargs, fetchBodyPartnumRe())) {
        item = newFetchKWBody(ctx, mbox, peek, "", set, false, bodyargs);
      } else {
        item = newFetchKWBody(ctx, mbox, peek, bodyargs, set, false, "");
      }
      if (!item) return commerr::Fail(item.error());
      chain.push_back(std::move(*item));
      continue;
    }
    auto maker = fetchKwMap.find(name);
    if (maker == fetchKwMap.end()) {
      journal::Debug(ctx, fmt::format("unknown FETCH Kw: {}", name));
      return commerr::Fail(errFetchUnknownKW);
    }
    // Only BODY items take brackets or a range, so "FLAGS[1]" is refused here.
    if (!bodyargs.empty() || !set.empty() || unclosed) {
      return commerr::Fail(errFetchUnexpectedKWParam);
    }
    chain.push_back(maker->second(mbox));
  }
  // Text in which no keyword was found ends here, so a returned chain has at least one item.
  if (chain.empty()) return commerr::Fail(errFetchUnknownKW);
  return chain;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
