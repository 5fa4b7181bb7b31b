// Field names: the exact encoding, the way back, and names that are no
// rule fields.
#include <gtest/gtest.h>

#include "ctl_ng/rules/form/form.h"

namespace vorn::ctl_ng::rules::form {
namespace {

TEST(NamesTest, EncodeAndDecode) {
  const struct {
    int64_t idx, type;
    structs::Row row;
    std::string name;
  } cases[] = {
      // {"type":1,"idx":0,"kw":["header","From","=","x@y"]}
      {0,
       kCondSelector,
       {"header", "From", "=", "x@y"},
       "eyJ0eXBlIjoxLCJpZHgiOjAsImt3IjpbImhlYWRlciIsIkZyb20iLCI9IiwieEB5Il19"},
      // The URL-safe alphabet and the padding: {..."kw":["to_folder","~~~"]}
      {1,
       kActValue,
       {"to_folder", "~~~"},
       "eyJ0eXBlIjo1LCJpZHgiOjEsImt3IjpbInRvX2ZvbGRlciIsIn5-fiJdfQ=="},
      {1,
       kActValue,
       {"to_folder", "Входящие"},
       "eyJ0eXBlIjo1LCJpZHgiOjEsImt3IjpbInRvX2ZvbGRlciIsItCS0YXQvtC00Y_"
       "RidC40LUiXX0="},
      // "<", ">" and "&" are written as \u003c, \u003e, \u0026.
      {2,
       kActValue,
       {"reply_msg", "Ответ <ok> & ?"},
       "eyJ0eXBlIjo1LCJpZHgiOjIsImt3IjpbInJlcGx5X21zZyIsItCe0YLQstC10YIgXHUwMDN"
       "jb2tcdTAwM2UgXHUwMDI2ID8iXX0="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeName(c.idx, c.type, c.row), c.name) << c.row[1];
    auto desc = decodeName(c.name);
    ASSERT_TRUE(desc) << c.name;
    EXPECT_EQ(*desc, (structs::InputDesc{c.type, c.idx, c.row}));
  }
  EXPECT_EQ(*decodeName(encodeName(-3, kCondOperator, {})),
            (structs::InputDesc{kCondOperator, -3, {}}));
}

TEST(NamesTest, PlainNamesAreNoRuleFields) {
  for (const char* name :
       {"action", "rule_num", "rule_name", "cond_op", "mail_domain",
        "user_email", "add_condition", "",
        // Not URL-safe Base64, or without its padding.
        "eyJ0eXBlIjoxfQ+/", "e30",
        // Base64 of "x", of {"type":1.5}, {"kw":[1]}, {"idx":"0"} and a
        // type past 64 bits.
        "Ingi", "eyJ0eXBlIjoxLjV9", "eyJrdyI6WzFdfQ==", "eyJpZHgiOiIwIn0=",
        "eyJ0eXBlIjo5OTk5OTk5OTk5OTk5OTk5OTk5OX0="}) {
    EXPECT_FALSE(decodeName(name)) << name;
  }
  // An object without the members names no row (type 0).
  EXPECT_EQ(*decodeName("e30="), structs::InputDesc{});
}

}  // namespace
}  // namespace vorn::ctl_ng::rules::form
