/*
 * Tests the folder name, regex, file and string helpers, mostly by comparing the result of one
 * call with an exact value. The helpers report failure in different ways, and the tests pin these
 * down: an empty string for a folder name that does not convert, no map for a regex without a
 * match. Only the FileExists test touches the disk, in a directory of its own that it removes at
 * the end.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/helpers/files.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/regex.h"
#include "lib/helpers/strings.h"

namespace vorn::helpers {
namespace {

TEST(FoldersTest, ConvertsAndGivesEmptyOnFailure) {
  // Runs outside ASCII become '&', a Base64 form of their UTF-16 and '-', while a plain '&' is
  // written "&-". Blanks and the '/' between folders stay as they are.
  EXPECT_EQ(ToImap4Utf7("Входящие/Отчёты & планы"),
            "&BBIERQQ+BDQETwRJBDgENQ-/&BB4EQgRHBFEEQgRL- &- &BD8EOwQwBD0ESw-");
  EXPECT_EQ(
      FromImap4Utf7(
          "&BBIERQQ+BDQETwRJBDgENQ-/&BB4EQgRHBFEEQgRL- &- &BD8EOwQwBD0ESw-"),
      "Входящие/Отчёты & планы");
  // The emoji takes two UTF-16 units, a surrogate pair, which must survive both ways.
  EXPECT_EQ(FromImap4Utf7(ToImap4Utf7("📁 Архив 2024")), "📁 Архив 2024");
  // Two encoded runs side by side are refused, since they should have been one; so are raw 8-bit
  // bytes in the next case.
  EXPECT_EQ(FromImap4Utf7("&U,BTFw-&ZeVnLIqe-"), "");
  EXPECT_EQ(FromImap4Utf7("caf\xC3\xA9"), "");
  // The empty name also gives an empty result, so a caller cannot tell it from a failure by the
  // result alone.
  EXPECT_EQ(ToImap4Utf7(""), "");
}

TEST(RegexTest, GroupsToMap) {
  RE2 re("(?P<user>[a-z]+)@(?P<domain>[a-z.]+)");
  // The text holds two addresses, but only the first match is used. The whole match goes under the
  // empty name.
  auto m = ReGroupsToMap(re, "to: bob@example.com, eve@test.org");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (GroupMap{{"", "bob@example.com"},
                          {"user", "bob"},
                          {"domain", "example.com"}}));
  // No match: no map at all.
  EXPECT_FALSE(ReGroupsToMap(re, "nobody").has_value());

  // Unnamed groups share the empty name; the last wins. A group that took
  // no part is empty.
  RE2 unnamed("(a)(b)(?P<opt>x)?");
  // The empty name is written three times, with "ab", "a" and then "b", so the whole match is lost
  // here.
  m = ReGroupsToMap(unnamed, "ab");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (GroupMap{{"", "b"}, {"opt", ""}}));
}

TEST(RegexTest, GroupsToMapMultiple) {
  RE2 re("(?P<k>[a-z]+)=(?P<v>[0-9]*)");
  auto all = ReGroupsToMapMultiple(re, "a=1; bb=; c=33");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].at("k"), "bb");
  EXPECT_EQ(all[1].at("v"), "");
  EXPECT_EQ(all[2].at("v"), "33");
  EXPECT_TRUE(ReGroupsToMapMultiple(re, "none").empty());

  // Empty matches: none right after a match; steps go by characters.
  RE2 stars("a*");
  std::vector<std::string> got;
  // The matches are the empty one before "b", then "aaa", then the empty one at the end. The one
  // between "aaa" and "c" touches the previous match and is left out.
  for (const GroupMap& m : ReGroupsToMapMultiple(stars, "baaac"))
    got.push_back(m.at(""));
  EXPECT_EQ(got, (std::vector<std::string>{"", "aaa", ""}));
  got.clear();
  // The first letter takes two bytes. Stepping by bytes would add an empty match in the middle of
  // it.
  for (const GroupMap& m : ReGroupsToMapMultiple(stars, "яa"))
    got.push_back(m.at(""));
  EXPECT_EQ(got, (std::vector<std::string>{"", "a"}));
}

TEST(FilesTest, FileExists) {
  auto dir = std::filesystem::temp_directory_path() /
             ("vorn-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f") << "x";
  std::filesystem::create_symlink(dir / "f", dir / "link");
  // Links are followed: one to a file counts as that file, while one whose target is missing, or
  // is a directory, does not count.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_directory_symlink(dir, dir / "dirlink");
  EXPECT_TRUE(FileExists(dir / "f"));
  EXPECT_TRUE(FileExists(dir / "link"));
  EXPECT_FALSE(FileExists(dir / "dangling"));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(FileExists(dir / "dirlink"));
  EXPECT_FALSE(FileExists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

TEST(StringsTest, ListHelpers) {
  // The third entry is only a no-break space and a tab; both count as white space, so it is
  // dropped. Duplicates are kept.
  Strings list = {"  a b ", "", "\u00A0\t", "Ёж ", "a b"};
  EXPECT_EQ(StringSliceWoEmpty(list), (Strings{"a b", "Ёж", "a b"}));
  // Blanks go from inside the entries too, but the tab stays; an entry left empty is dropped.
  EXPECT_EQ(StringSliceWoSpaces({" a b c ", "  ", "x\ty "}),
            (Strings{"abc", "x\ty"}));
  EXPECT_EQ(StringSliceToLower({"ABC", "Ёж"}), (Strings{"abc", "ёж"}));
  EXPECT_EQ(StringSliceToUpper({"abc", "ёж"}), (Strings{"ABC", "ЁЖ"}));
  EXPECT_TRUE(StringSliceContains({"a", "b"}, "b"));
  EXPECT_FALSE(StringSliceContains({"a", "b"}, "B"));
  EXPECT_EQ(StringSliceExtend({"a", "b"}, {"b", "c"}),
            (Strings{"a", "b", "b", "c"}));
  EXPECT_EQ(StringSliceFilter([](const std::string& s) { return s.size() > 1; },
                              {"a", "bb", "c", "dd"}),
            (Strings{"bb", "dd"}));
  EXPECT_EQ(StringSliceFuncMap([](const std::string& s) { return s + "!"; },
                               {"a", "b"}),
            (Strings{"a!", "b!"}));
  Strings keys = StringStringMapKeys({{"x", "1"}, {"y", "2"}});
  // Sorted first, so that the test does not depend on the order in which the keys come.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (Strings{"x", "y"}));
}

TEST(StringsTest, StringSet) {
  StringSet set = NewStringSet();
  EXPECT_EQ(set.Len(), 0u);
  set.Add("a");
  // The second "a" changes nothing, which leaves three names.
  set.Extend({"b", "c", "a"});
  EXPECT_EQ(set.Len(), 3u);
  set.Del("b");
  // Removing a name that is not in the set does nothing, and the same holds for the "x" below. One
  // name remains, so the order of Get does not matter.
  set.Del("missing");
  set.Exclude({"c", "x"});
  EXPECT_EQ(set.Get(), Strings{"a"});
}

TEST(StringsTest, IsDnsName) {
  const struct {
    std::string text;
    bool name;
  } cases[] = {
      {"relay.example.com", true},
      {"mx-1", true},
      {"192.0.2.1", true},
      {"", false},
      {"это не хост", false},
      {"bad host", false},
      {"-a.b", false},
      {"a-.b", false},
      {"a..b", false},
      {"a.b.", false},
      {"under_score", false},
      {std::string(64, 'a'), false},
      {std::string(63, 'a'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDnsName(c.text), c.name) << c.text;
}

TEST(StringsTest, HasC0Control) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    bool control;
  } cases[] = {
      {"", false},
      {"a|b@example.com", false},
      {"\x7F and \xC3\xA9", false},  // DEL and UTF-8 bytes are not C0
      {"a\r\nb", true},
      {"a\0b"sv, true},
      {"tab\t", true},
      {"\x1F", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasC0Control(c.text), c.control)
        << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace vorn::helpers
