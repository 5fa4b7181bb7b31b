// The checks of posted provider names and mail domains.
#include "ctl_ng/tools/names.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/commerr/refusal.h"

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

// What a new binding stores for a typed domain, or what its field's
// refusal says.
TEST(NamesTest, AsciiMailDomains) {
  const std::string hyphen =
      "части имени домена не могут начинаться или кончаться «-»";
  const std::string empty = "нужно имя домена без пустых частей между точками";
  const std::string no_ascii =
      "имя домена нельзя записать в форме ASCII (xn--…)";
  struct {
    std::string typed;
    std::string stored;  // empty: refused with `need`
    std::string need;
  } cases[] = {
      {"example.test", "example.test", ""},
      {"Example.TEST", "example.test", ""},
      {"zqdot.test.", "zqdot.test", ""},
      {"почта.рф", "xn--80a1acny.xn--p1ai", ""},
      {"Почта.РФ.", "xn--80a1acny.xn--p1ai", ""},
      {"почта。рф", "xn--80a1acny.xn--p1ai", ""},  // an ideographic full stop
      {"xn--80a1acny.xn--p1ai", "xn--80a1acny.xn--p1ai", ""},
      {"straße.test", "xn--strae-oqa.test", ""},  // no transitional "ss"
      // Longer in ASCII than the room first given for it.
      {"ü.ü.ü.ü.ü.test", "xn--tda.xn--tda.xn--tda.xn--tda.xn--tda.test", ""},
      {"mail_in.test", "mail_in.test", ""},
      {"ab--cd.test", "ab--cd.test", ""},
      {"12345", "12345", ""},
      {"a.b-c.test", "a.b-c.test", ""},
      {"-zqh.test", "", hyphen},
      {"zqh-.test", "", hyphen},
      {"a.-b.test", "", hyphen},
      {"почта-.рф", "", hyphen},
      {"zqdot.test..", "", empty},
      {"a..test", "", empty},
      {".a.test", "", empty},
      {"u@zqh.test", "", "нужно имя домена без «@»"},
      {std::string(64, 'a') + ".test", "",
       "каждая часть имени домена — не длиннее 63 знаков в форме ASCII "
       "(xn--…)"},
      {"xn--zz.test", "", no_ascii},    // no Punycode
      {"a\u200db.test", "", no_ascii},  // a joiner with nothing to join
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto stored = AsciiMailDomain(c.typed, "Почтовый домен");
    if (c.stored.empty()) {
      ASSERT_FALSE(stored) << *stored;
      EXPECT_EQ(commerr::RefusalText(stored.error()),
                "Поле «Почтовый домен»: " + c.need);
    } else {
      ASSERT_TRUE(stored) << stored.error().Text();
      EXPECT_EQ(*stored, c.stored);
    }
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
