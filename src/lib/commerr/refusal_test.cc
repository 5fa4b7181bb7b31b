/*
 * Checks the length bounds on both sides of their limits, then runs a whole form through
 * RefuseLong. The form mixes fitting, overlong, absent and unlisted fields, so one call shows
 * which field is reported and which values are emptied.
 */
#include "lib/commerr/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::commerr {
namespace {

// "и" is two bytes in UTF-8: a bound in characters must count it once.
std::string Cyrillic(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += "и";
  return text;
}

TEST(LongerTest, CountsCharactersOrBytesAsTheBoundSays) {
  const Length chars = {3, false, ""};
  const Length bytes = {4, true, ""};
  struct {
    std::string text;
    const Length& length;
    bool longer;
  } cases[] = {
      {"", chars, false},          {"abc", chars, false},
      {"abcd", chars, true},       {Cyrillic(3), chars, false},
      {Cyrillic(4), chars, true},  {"a" + Cyrillic(3), chars, true},
      {Cyrillic(2), bytes, false}, {Cyrillic(2) + "a", bytes, true},
      {"abcd", bytes, false},      {"abcde", bytes, true},
  };
  // Cyrillic(3) is 6 bytes against a bound of 3 characters, so it gets past the byte shortcut and
  // must be counted; Cyrillic(2) is 4 bytes and just fits the byte bound.
  for (const auto& c : cases) {
    EXPECT_EQ(Longer(c.text, c.length), c.longer) << c.text;
  }
}

TEST(RefuseLongTest, RefusesTheFirstLongFieldAndLetsEveryLongValueGo) {
  const std::string long_name(kNameLength.most + 1, 'n');
  std::map<std::string, std::string> form = {
      {"domain", std::string(kDomainLength.most, 'd')},
      {"name", long_name},
      {"path", std::string(kPathLength.most + 1, 'p')},
      {"other", long_name}};
  // The absent field is skipped and the domain sits exactly at its bound, so the name is the first
  // refusal although it is third in the list.
  Error err = RefuseLong(form, {{"absent", "Нет", kDomainLength},
                                {"domain", "Домен", kDomainLength},
                                {"name", "Имя", kNameLength},
                                {"path", "Путь", kPathLength}});
  ASSERT_TRUE(err);
  EXPECT_EQ(RefusalText(err), "Поле «Имя»: не длиннее 1000 знаков");
  // Every value past its bound is gone with its room; the others and
  // those of fields not named are as posted.
  for (const char* gone : {"name", "path"}) {
    EXPECT_EQ(form.at(gone), "") << gone;
    // An empty string may still own a large buffer; the small capacity shows that the 1001 and
    // 4097 bytes were given back.
    EXPECT_LT(form.at(gone).capacity(), 100u) << gone;
  }
  EXPECT_EQ(form.at("domain").size(), kDomainLength.most);
  EXPECT_EQ(form.at("other"), long_name);
  EXPECT_FALSE(form.contains("absent"));

  // The name was emptied by the first call, so it now fits.
  EXPECT_FALSE(RefuseLong(form, {{"domain", "Домен", kDomainLength},
                                 {"name", "Имя", kNameLength}}));
}

}  // namespace
}  // namespace vorn::commerr
