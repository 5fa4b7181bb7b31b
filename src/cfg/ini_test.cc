/*
 * Checks the parser's rules for sections, keys and broken lines, then the three value converters
 * at their edges, including the limits of int64_t.
 */
#include "cfg/ini.h"

#include <gtest/gtest.h>

namespace vorn::cfg {
namespace {

TEST(IniFileTest, SectionsKeysAndValues) {
  auto ini = IniFile::Parse(
      "top = ignored\n"
      "; comment\n# comment\n\n"
      "[global]\n  DataDir =  \"/srv/data\"  \n"
      "[Log]\ndebug=true\n"
      "[global]\ndatadir = '/later'\n"
      "[web]\nx = 1\n");
  ASSERT_TRUE(ini) << ini.error().Text();
  // The second [global] reopens the first, and "DataDir" and "datadir" are one key, so the later
  // value wins.
  EXPECT_EQ(*ini->Value("global", "dataDir"), "/later");  // repeated section
  EXPECT_EQ(*ini->Value("Log", "DEBUG"), "true");
  EXPECT_TRUE(ini->HasSection("web"));
  EXPECT_FALSE(ini->HasSection("WEB"));  // names are case-sensitive
  EXPECT_FALSE(ini->Value("global", "top").has_value());
}

TEST(IniFileTest, MalformedLinesFail) {
  // The third text has an "=" but nothing before it.
  for (const char* text : {"[global\n", "[global]\nnoequals\n", "[g]\n= v\n"}) {
    EXPECT_FALSE(IniFile::Parse(text)) << text;
  }
}

TEST(IniValueTest, Conversions) {
  EXPECT_EQ(*IniText(R"(a\tb\x41\u00e9)"), "a\tbA\xC3\xA9");
  EXPECT_FALSE(IniText(R"(bad\q)"));
  EXPECT_FALSE(IniText("has\"quote"));

  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(IniBool(t), true) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(IniBool(f), false) << f;
  }
  EXPECT_FALSE(IniBool("yes"));

  struct {
    const char* text;
    std::optional<int64_t> want;
  } ints[] = {{"8888", 8888}, {"-5", -5},     {"+7", 7},
              {"0x1F", 31},   {"0o17", 15},   {"0b101", 5},
              {"017", 15},    {"0", 0},       {"abc", std::nullopt},
              {"", std::nullopt}, {"12a", std::nullopt},
              {"9223372036854775808", std::nullopt},
              {"-9223372036854775808", INT64_MIN}};
  // 9223372036854775808 is 2^63, one more than int64_t holds, while its negative is exactly
  // INT64_MIN.
  for (const auto& c : ints) EXPECT_EQ(IniInt(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vorn::cfg
