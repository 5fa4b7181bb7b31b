/*
 * Runs ImapInput over tables of command lines, and calls the literal scanners and TrimPrefixCI
 * directly. The first test checks the command, the UID mark and the parameters of a broad set of
 * lines; the second varies the white space in and around flag lists. The remaining two pin down
 * the helpers' edge cases. The tests share no state, and each table row stands alone.
 */
#include "mailengine/parsers/imap_input.h"

#include <gtest/gtest.h>

#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parsers {
namespace {

using Params = std::map<std::string, std::string>;

// The parameter map is compared whole, so an unexpected key fails as surely as a wrong value. This
// separates an argument that is absent from one that is empty: STORE with plain FLAGS must have
// "op" set to an empty text, while APPEND without a date must have no "date" key.
TEST(ImapInputTest, ParsesCommandsAndArguments) {
  struct Case {
    std::string line;
    std::string cmd;  // empty: no result
    bool uid;
    Params params;  // besides "tag"
  };
  // Quotes stay part of a value, as in "\"My Box\"", while a backslash before a quote inside them
  // is dropped. UID is accepted before FETCH, which then carries the extra "uid" parameter, but
  // refused before LIST, whose table row does not allow it. Refusals also cover missing arguments,
  // surplus ones such as "NOOP x", and arguments that are present but hold nothing, such as
  // "STATUS INBOX ()".
  const Case cases[] = {
      {"a1 uid FETCH 1:* (FLAGS)",
       "fetch",
       true,
       {{"msg_set", "1:*"}, {"query", "(FLAGS)"}, {"uid", "uid "}}},
      {"a1 UID LIST \"\" *", "", false, {}},
      {"a1 uid", "", false, {}},
      {"a1 LOGIN \"user\" \"two  spaces\"",
       "login",
       false,
       {{"user", "\"user\""}, {"passwd", "\"two  spaces\""}}},
      {"a1 LOGIN u \"a\\\"b\"",
       "login",
       false,
       {{"user", "u"}, {"passwd", "\"a\"b\""}}},
      {"a1 LOGIN u \"\\\"p\\\"\"",
       "login",
       false,
       {{"user", "u"}, {"passwd", "\"\"p\"\""}}},
      {"a1  login\tu   p ", "login", false, {{"user", "u"}, {"passwd", "p"}}},
      {"a1 LOGIN u", "", false, {}},
      {"a1 STORE 1:3 +FLAGS.SILENT (\\Seen \\Deleted)",
       "store",
       false,
       {{"msg_set", "1:3"},
        {"op", "+"},
        {"data_part", "FLAGS.SILENT"},
        {"flags", "\\Seen \\Deleted"}}},
      {"a1 STORE 1 + (\\Seen)", "", false, {}},
      {"a1 STATUS INBOX (MESSAGES UNSEEN)",
       "status",
       false,
       {{"mbname", "INBOX"}, {"elements", "MESSAGES UNSEEN"}}},
      {"a1 STATUS INBOX ()", "", false, {}},
      {"a1 SEARCH CHARSET UTF-8 TEXT x",
       "search",
       false,
       {{"charset", "UTF-8"}, {"query", "TEXT x"}}},
      {"a1 SEARCH CHARSET UTF-8", "", false, {}},
      {"a1 APPEND INBOX (\\Seen)", "", false, {}},
      {"a1 APPEND Sent (\\Seen) \" 1-Jan-2020 \" {12}",
       "append",
       false,
       {{"mbname", "Sent"},
        {"flags", "\\Seen"},
        {"date", " 1-Jan-2020 "},
        {"size", "12"}}},
      {"a1 SELECT \"My Box\"", "select", false, {{"mbname", "\"My Box\""}}},
      {"a1 SELECT a)", "", false, {}},
      {"a1 SELECT \"open", "", false, {}},
      {"a1 AUTHENTICATE plain AGEAYg==",
       "authenticate",
       false,
       {{"mech", "plain"}, {"creds", "AGEAYg=="}}},
      {"a1 AUTHENTICATE", "", false, {}},
      // A lone 0xA0 byte is no space, and stays in the word as it came; the
      // same byte inside a UTF-8 no-break space is one. Either once made
      // the word split loop forever.
      {"a1 AUTHENTICATE plain\xa0x",
       "authenticate",
       false,
       {{"mech", "plain\xa0x"}}},
      {"a1 AUTHENTICATE plain\xc2\xa0"
       "AGEAYg==",
       "authenticate",
       false,
       {{"mech", "plain"}, {"creds", "AGEAYg=="}}},
      {"a1 ID NIL", "id", false, {{"params", "NIL"}}},
      {"a1 ID (\"name\" \"x\")", "id", false, {{"params", "(\"name\" \"x\")"}}},
      {"a1 ID", "", false, {}},
      {"a1 NOOP x", "", false, {}},
      {"a1 CAPABILITY", "capability", false, {}},
      {"a1 XYZZY", "", false, {}},
      {"", "", false, {}},
      {"a1 GETQUOTA \"\"", "", false, {}},
      {"a1 COPY 1,2 Trash",
       "copy",
       false,
       {{"msg_set", "1,2"}, {"mbname", "Trash"}}},
      {"a1 COPY x Trash", "", false, {}},
      // RFC 3501 section 9: "[" and "}" are ATOM-CHARs, "]" an
      // ASTRING-CHAR; brackets that close group FETCH items.
      {"a1 SELECT a[b", "select", false, {{"mbname", "a[b"}}},
      {"a1 SELECT a]b", "select", false, {{"mbname", "a]b"}}},
      {"a1 LIST \"\" a}b", "list", false, {{"base", "\"\""}, {"f", "a}b"}}},
      {"a1 RENAME a[b c",
       "rename",
       false,
       {{"oldname", "a[b"}, {"newname", "c"}}},
      {"a1 FETCH 1 (BODY[HEADER.FIELDS (A B)] FLAGS)",
       "fetch",
       false,
       {{"msg_set", "1"}, {"query", "(BODY[HEADER.FIELDS (A B)] FLAGS)"}}},
      // STORE flags with or without parentheses.
      {"a1 STORE 1 +FLAGS $a $b",
       "store",
       false,
       {{"msg_set", "1"},
        {"op", "+"},
        {"data_part", "FLAGS"},
        {"flags", "$a $b"}}},
      {"a1 STORE 1 FLAGS \\Seen",
       "store",
       false,
       {{"msg_set", "1"},
        {"op", ""},
        {"data_part", "FLAGS"},
        {"flags", "\\Seen"}}},
      {"a1 STORE 1 FLAGS (a) b", "", false, {}},
      // Flags are checked where they are read: one that is neither a
      // system flag nor an atom refuses the command whole.
      {"a1 STORE 1 +FLAGS (\\seen $Junk)",
       "store",
       false,
       {{"msg_set", "1"},
        {"op", "+"},
        {"data_part", "FLAGS"},
        {"flags", "\\seen $Junk"}}},
      {"a1 STORE 1 +FLAGS (\\Seen \\Recent)", "", false, {}},
      {"a1 STORE 1 FLAGS (ok \"x y\")", "", false, {}},
      {"a1 STORE 1 FLAGS ((\\Seen))", "", false, {}},
      {"a1 STORE 1 -FLAGS a]b", "", false, {}},
      {"a1 APPEND INBOX (\\Seen x{3}) {12}", "", false, {}},
      {"a1 APPEND INBOX () {12}",
       "append",
       false,
       {{"mbname", "INBOX"}, {"flags", ""}, {"size", "12"}}},
      // Arguments keep their bytes, 8-bit ones included.
      {"a1 LOGIN u \"p\xe9\"",
       "login",
       false,
       {{"user", "u"}, {"passwd", "\"p\xe9\""}}},
  };
  for (const Case& c : cases) {
    auto got = ImapInput(c.line);
    if (c.cmd.empty()) {
      EXPECT_FALSE(got.has_value()) << c.line;
      continue;
    }
    // This must be an ASSERT: the checks below dereference the result, which an unexpected refusal
    // leaves empty.
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->Cmd, c.cmd) << c.line;
    EXPECT_EQ(got->Uid, c.uid) << c.line;
    Params want = c.params;
    // The rows with an expected result all use the tag "a1", so it is added here rather than
    // repeated in each.
    want["tag"] = "a1";
    EXPECT_EQ(got->Params, want) << c.line;
  }
}

// A flag list is split at single spaces, as written: another white space
// character, or a space too many, between or around its flags refuses the
// command, where white space elsewhere in the line still separates.
TEST(ImapInputTest, FlagListsAreSplitAtSingleSpacesOnly) {
  // Each separator is placed between two flags, just inside either parenthesis and in a list
  // without parentheses. Were STORE and APPEND given the normalised line, a tab between flags
  // would already be a single space and the line would be accepted, so these refusals also guard
  // the AsWritten marks in the command table.
  for (const std::string sep : {"\t", "\v", "\r", "\f", "  ", " \t"}) {
    for (const std::string& line : {
             "a1 STORE 1 +FLAGS (x" + sep + "y)",
             "a1 UID STORE 1 FLAGS.SILENT (\\Seen" + sep + "y)",
             "a1 STORE 1 -FLAGS x" + sep + "y",
             "a1 STORE 1 FLAGS (" + sep + "x)",
             "a1 STORE 1 FLAGS (x" + sep + ")",
             "a1 APPEND INBOX (x" + sep + "y) {3}",
             "a1 APPEND INBOX (x" + sep +
                 "y) \"1-Jan-2020 00:00:00 +0000\" {3}",
         }) {
      EXPECT_FALSE(ImapInput(line)) << testing::PrintToString(line);
    }
  }
  struct Case {
    std::string line;
    std::string flags;
  };
  // Outside the flag list any run of blanks will do: those around the message set and the data
  // item are skipped, and those at the end of the line are trimmed before the argument parser
  // runs. "FLAGS ()" is a valid empty list, not a missing argument.
  const Case cases[] = {
      {"a1\tSTORE\t1  +FLAGS\t(x y)\t", "x y"},
      {" a1 uid  store 1\v+FLAGS  x y ", "x y"},
      {"a1 STORE 1 FLAGS ()", ""},
      {"a1\tAPPEND\tINBOX\t(x y)\t{3}", "x y"},
      {"a1 APPEND \"a  b\"  (\\Seen) {3}", "\\Seen"},
  };
  for (const Case& c : cases) {
    auto got = ImapInput(c.line);
    ASSERT_TRUE(got) << testing::PrintToString(c.line);
    EXPECT_EQ(got->Params.at("flags"), c.flags) << c.line;
  }
  // The two spaces inside the quoted mailbox name are kept, while the two after it merely separate
  // it from the flags.
  EXPECT_EQ(ImapInput("a1 APPEND \"a  b\"  (\\Seen) {3}")->Params.at("mbname"),
            "\"a  b\"");
}

// The two scanners treat an incomplete marker differently. In "a {3} b {4x}" the last candidate is
// abandoned, so FindLiteral gives nothing although "{3}" came before, while DeleteLiteral still
// cuts "{3}" out and leaves "{4x}", with the spaces on both sides of the cut kept.
TEST(ImapInputTest, LiteralMarkers) {
  struct Case {
    std::string line;
    std::string found;
    std::string deleted;
  };
  const Case cases[] = {
      {"a1 SEARCH TEXT {12}", "12", "a1 SEARCH TEXT "},
      {"a1 SEARCH TEXT {12+}", "", "a1 SEARCH TEXT {12+}"},
      {"a1 SEARCH TEXT \"{12}\"", "", "a1 SEARCH TEXT \"{12}\""},
      {"a {3} b {4}", "4", "a  b "},
      {"a {3} b {4x}", "", "a  b {4x}"},
      {"a {12", "", "a {12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imap_parser::FindLiteral(c.line), c.found) << c.line;
    EXPECT_EQ(imap_parser::DeleteLiteral(c.line), c.deleted) << c.line;
  }
}

// Covers a prefix longer than the text, a text of the same byte length that differs, and a match
// in another case. Only the prefix itself is cut, so the space after "UID" remains for the caller
// to trim.
TEST(ImapInputTest, TrimPrefixCIKeepsShortTexts) {
  EXPECT_EQ(parser_tools::TrimPrefixCI("ab", "abc"), "ab");
  EXPECT_EQ(parser_tools::TrimPrefixCI("\xc3\xa9", "ab"), "\xc3\xa9");
  EXPECT_EQ(parser_tools::TrimPrefixCI("UID fetch", "uid"), " fetch");
}

}  // namespace
}  // namespace vorn::parsers
