// Filter escaping and member names of DNs.
#include "plugin_userdb_ldap/udb/filter.h"

#include <gtest/gtest.h>

namespace vorn::plugin_userdb_ldap::udb {
namespace {

// The NUL case gives its length, 3, because a string built from the literal alone would end at the
// NUL. The last high-byte case is one character of two UTF-8 bytes, c3 and a9, each escaped on its
// own.
TEST(EscapeFilterValueTest, EscapesSpecialAndHighBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ann@example.test", "ann@example.test"},
      {"a(b)*c\\", "a\\28b\\29\\2ac\\5c"},
      {std::string("a\0b", 3), "a\\00b"},
      {"\xc3\xa9@x", "\\c3\\a9@x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
}

// Both ways of escaping a comma, "\2C" and "\,", give the same value.
TEST(MemberNameTest, FirstRdnValueUnescaped) {
  struct Case {
    std::string dn;
    std::optional<std::string> name;
  } cases[] = {
      {"uid=ann,ou=people,dc=example,dc=test", "ann"},
      {"cn=Smith\\2C Ann,ou=people,dc=example,dc=test", "Smith, Ann"},
      {"cn=Smith\\, Ann,dc=test", "Smith, Ann"},
      {"cn=a=b,dc=test", "a=b"},  // the whole value, not up to the next "="
      {"noequals", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MemberName(c.dn), c.name) << c.dn;
}

}  // namespace
}  // namespace vorn::plugin_userdb_ldap::udb
