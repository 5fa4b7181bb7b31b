/*
 * Checks and splits the arguments of each command, one function per argument shape. Each receives
 * the text after the command name and a parameter set that already holds the tag, adds its own
 * keys and returns the set, or returns nothing to refuse the command. Since the set is passed by
 * value, keys added before a refusal vanish with it. Most functions count the tokens from
 * ImapTokenSplitter; those that need free text or a flag list go back to the argument text.
 */
#include "lib/helpers/imapflag/imap_flag.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "mailengine/parsers/imap_parser/imap_parser.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::imap_parser {
namespace {

using parser_tools::ImapTokenSplitter;
using Parsed = std::optional<ImapCmdParams>;

bool Enclosed(std::string_view token, char open, char close) {
  return token.size() >= 2 && token.front() == open && token.back() == close;
}

// Call this only after Enclosed has accepted the token: on an empty one substr would throw.
std::string_view Inner(std::string_view token) {
  return token.substr(1, token.size() - 2);
}

std::string_view TrimLeadingSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The value ends in a space, and commands without UID get no such key at all.
void SetUid(ImapCmdParams& p) {
  if (p.Uid) p.Params["uid"] = "uid ";
}

// The flags of STORE and APPEND as written, separated by single spaces,
// checked before anything is kept: nothing when one of them is no flag or
// other white space stands between them.
std::optional<std::string> FlagList(std::string_view text) {
  if (!imapflag::ParseFlags(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

Parsed processNoParams(std::string_view args, ImapCmdParams p) {
  if (!args.empty()) return std::nullopt;
  return p;
}

// The list is kept with its parentheses and its contents are not examined here.
Parsed processID(std::string_view args, ImapCmdParams p) {
  if (!uc::EqualFoldAscii(args, "nil") && !Enclosed(args, '(', ')'))
    return std::nullopt;
  p.Params["params"] = std::string(args);
  return p;
}

Parsed processMboxName(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 1) return std::nullopt;
  p.Params["mbname"] = tokens[0];
  return p;
}

Parsed processLOGIN(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 2) return std::nullopt;
  p.Params["user"] = tokens[0];
  p.Params["passwd"] = tokens[1];
  return p;
}

Parsed processAUTHENTICATE(std::string_view args, ImapCmdParams p) {
  std::vector<std::string_view> words;
  while (true) {
    args = uc::TrimSpace(args);
    if (args.empty()) break;
    // Words end where TrimSpace would trim: a byte such as 0xA0 read
    // alone as a code point would end an empty word and never be trimmed.
    size_t end = 0;
    while (end < args.size()) {
      uc::Rune r = uc::DecodeRune(args.substr(end));
      if (uc::IsSpace(r.value)) break;
      end += r.size;
    }
    words.push_back(args.substr(0, end));
    args.remove_prefix(end);
  }
  if (words.empty() || words.size() > 2) return std::nullopt;
  p.Params["mech"] = std::string(words[0]);
  // A mechanism without a second word leaves "creds" unset, so a reader can tell that none was
  // sent with the command.
  if (words.size() == 2) p.Params["creds"] = std::string(words[1]);
  return p;
}

Parsed processRENAME(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 2) return std::nullopt;
  p.Params["oldname"] = tokens[0];
  p.Params["newname"] = tokens[1];
  return p;
}

Parsed processLIST(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 2) return std::nullopt;
  p.Params["base"] = tokens[0];
  p.Params["f"] = tokens[1];
  return p;
}

Parsed processSTATUS(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  // The element list arrives as one token, parentheses included. White space alone inside them
  // counts as empty.
  if (tokens.size() != 2 || !Enclosed(tokens[1], '(', ')') ||
      uc::TrimSpace(Inner(tokens[1])).empty()) {
    return std::nullopt;
  }
  p.Params["mbname"] = tokens[0];
  p.Params["elements"] = std::string(Inner(tokens[1]));
  return p;
}

Parsed processGETQUOTA(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 1) return std::nullopt;
  // The stripped copy serves only to refuse a root that is nothing but quotes and spaces, such as
  // "\"\"". What gets stored is the token with its quotes.
  std::string_view root = tokens[0];
  while (!root.empty() && (root.front() == ' ' || root.front() == '"'))
    root.remove_prefix(1);
  while (!root.empty() && (root.back() == ' ' || root.back() == '"'))
    root.remove_suffix(1);
  if (root.empty()) return std::nullopt;
  p.Params["quotaroot"] = tokens[0];
  return p;
}

Parsed processCOPY(std::string_view args, ImapCmdParams p) {
  SetUid(p);
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() != 2 || !isMsgSet(tokens[0])) return std::nullopt;
  p.Params["msg_set"] = tokens[0];
  p.Params["mbname"] = tokens[1];
  return p;
}

Parsed processFETCH(std::string_view args, ImapCmdParams p) {
  SetUid(p);
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() < 2 || !isMsgSet(tokens[0])) return std::nullopt;
  // Taking the rest of the text instead of joining tokens keeps the items as they came, such as
  // "(BODY[HEADER.FIELDS (A B)] FLAGS)". Cutting by the first token's length works because the
  // caller has trimmed the arguments, so they begin with the message set.
  std::string_view query = TrimLeadingSpaces(args.substr(tokens[0].size()));
  if (uc::TrimSpace(query).empty()) return std::nullopt;
  p.Params["msg_set"] = tokens[0];
  p.Params["query"] = std::string(query);
  return p;
}

Parsed processSTORE(std::string_view args, ImapCmdParams p) {
  SetUid(p);
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() < 3 || !isMsgSet(tokens[0])) return std::nullopt;
  std::string_view item = tokens[1];
  std::string op;
  // "+FLAGS.SILENT" splits into "+" and "FLAGS.SILENT"; without a sign the operation stays empty.
  // A sign with nothing after it is refused below.
  if (item.front() == '+' || item.front() == '-') {
    op = std::string(1, item.front());
    item.remove_prefix(1);
  }
  if (item.empty()) return std::nullopt;
  std::string lower = uc::ToLower(item);
  if (lower != "flags" && lower != "flags.silent") return std::nullopt;
  // A list in parentheses, or the flags one after another without them:
  // the rest of the text as written, after the message set and the data
  // item, which hold no white space.
  std::string_view list = parser_tools::TrimLeadingImapBlanks(args);
  for (std::string_view before : {tokens[0], tokens[1]}) {
    // The cut goes by the token's length, so it is right only while the remaining text really
    // begins with that token.
    if (!list.starts_with(before)) return std::nullopt;
    list = parser_tools::TrimLeadingImapBlanks(list.substr(before.size()));
  }
  // Parentheses come off only when they enclose the whole list as a single token. In "(a) b" there
  // are four tokens, so they stay and the flag check refuses them.
  if (tokens.size() == 3 && Enclosed(list, '(', ')')) list = Inner(list);
  std::optional<std::string> flags = FlagList(list);
  if (!flags) return std::nullopt;
  p.Params["msg_set"] = tokens[0];
  p.Params["op"] = op;
  p.Params["data_part"] = std::string(item);
  p.Params["flags"] = *std::move(flags);
  return p;
}

Parsed processSEARCH(std::string_view args, ImapCmdParams p) {
  SetUid(p);
  auto tokens = ImapTokenSplitter(args);
  if (tokens.empty()) return std::nullopt;
  if (!uc::EqualFoldAscii(tokens[0], "charset")) {
    p.Params["query"] = std::string(args);
    return p;
  }
  // CHARSET needs both a charset name and at least one search word after it.
  if (tokens.size() < 3) return std::nullopt;
  std::string query = parser_tools::TrimPrefixCI(args, "charset");
  // TrimPrefixCI leaves the space after the prefix, so it must go before the next cut can match:
  // "CHARSET UTF-8 TEXT x" becomes " UTF-8 TEXT x", then " TEXT x", and is stored as "TEXT x".
  query = parser_tools::TrimPrefixCI(TrimLeadingSpaces(query), tokens[1]);
  p.Params["charset"] = tokens[1];
  p.Params["query"] = std::string(TrimLeadingSpaces(query));
  return p;
}

Parsed processAPPEND(std::string_view args, ImapCmdParams p) {
  auto tokens = ImapTokenSplitter(args);
  if (tokens.size() < 2 || tokens.size() > 4) return std::nullopt;
  p.Params["mbname"] = tokens[0];
  // `next` walks over the optional parts. For "Sent (\Seen) \" 1-Jan-2020 \" {12}" it goes from 1
  // at the flags to 2 at the date and 3 at the size.
  size_t next = 1;
  if (Enclosed(tokens[next], '(', ')')) {
    auto flags = FlagList(Inner(tokens[next]));
    if (!flags) return std::nullopt;
    p.Params["flags"] = *std::move(flags);
    // The size is required, so running out of tokens after the flags, or after the date below,
    // refuses the command.
    if (++next == tokens.size()) return std::nullopt;
  }
  if (Enclosed(tokens[next], '"', '"')) {
    std::string_view date = Inner(tokens[next]);
    if (uc::TrimSpace(date).empty()) return std::nullopt;
    // The date is stored as text with its inner spaces and is not parsed here.
    p.Params["date"] = std::string(date);
    if (++next == tokens.size()) return std::nullopt;
  }
  std::string_view size = tokens[next];
  if (!Enclosed(size, '{', '}') || Inner(size).empty()) return std::nullopt;
  // Digits alone are accepted, so "{12+}" is refused. The size stays text, and its magnitude is
  // not checked here.
  for (char c : Inner(size)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  p.Params["size"] = std::string(Inner(size));
  return p;
}

}  // namespace vorn::imap_parser
