/*
 * Checks Match on whole texts and phrases, including splitting and lower-casing, and wordMatch on
 * single words that are already lower case.
 */
#include "mailengine/rules/text_search/match.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::text_search {
namespace {

struct Case {
  std::string text, phrase;
  bool found;
};

TEST(MatchTest, Phrases) {
  const Case cases[] = {
      {"Hello, World!", "hello world", true},
      {"Please pay the Invoices today", "invoice*", true},
      {"quarterly reports", "*port*", true},
      {"the meeting is at noon", "*ing", true},
      {"anything", "*", true},
      {"Отчёт за МАРТ", "отчёт за март", true},
      {"a a b", "a b", false},  // the second a is not a new start
      {"x a b", "a b", true},
      {"a special new", "new offer", false},  // text ends mid-phrase
      {"dash - here!!!", "-", false},         // phrase without words
      {"dash - here!!!", "!!!", false},
      {"some text", "", false},
      {"ab*c", "ab*c", false},  // inner "*" is an ordinary character
      {"hello world", "world hello", false},
  };
  for (const Case& c : cases) {
    // The streamed text and phrase identify the failing row, since all rows share this one
    // expectation.
    EXPECT_EQ(Match(c.text, c.phrase), c.found) << c.text << " / " << c.phrase;
  }
}

TEST(MatchTest, WordPatterns) {
  // Repeated stars count as one: "**in**" is trimmed to "in", which "begin" contains.
  EXPECT_TRUE(wordMatch("**in**", "begin"));
  EXPECT_TRUE(wordMatch("**", "anything"));
  EXPECT_TRUE(wordMatch("pre**", "prefix"));
  // "spree" contains "pre" but does not begin with it, so a trailing star alone must not match.
  EXPECT_FALSE(wordMatch("pre*", "spree"));
  EXPECT_FALSE(wordMatch("*fix", "fixed"));
  EXPECT_FALSE(wordMatch("word", "words"));
}

}  // namespace
}  // namespace vorn::text_search
