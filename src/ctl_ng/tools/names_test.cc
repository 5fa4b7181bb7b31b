// The checks of posted provider names and mail domains.
#include "ctl_ng/tools/names.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::ctl_ng::tools {
namespace {

TEST(NamesTest, MailDomains) {
  struct {
    std::string domain;
    bool valid;
  } cases[] = {
      {"example.test", true},
      {"Example.TEST", true},  // the facade lower-cases it
      {"почта.рф", true},
      {"12345", true},
      {"xn--80a1acny.xn--p1ai", true},
      {"", false},
      {"-.-", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"x|y", false},
      {"a b", false},
      {"a\tb", false},
      {"a\u00a0b", false},  // no-break space
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\u0085b", false},  // a C1 control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidMailDomain(c.domain), c.valid) << c.domain;
  }
}

TEST(NamesTest, LetterOrDigit) {
  for (const char* name : {"Main", "№1", "провайдер", "a b", "x/y"}) {
    EXPECT_TRUE(HasLetterOrDigit(name)) << name;
  }
  for (const char* name : {"", "---", " . ", "№"}) {
    EXPECT_FALSE(HasLetterOrDigit(name)) << name;
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::tools
