#include "lib/rawmessage/field.h"

#include <gtest/gtest.h>

#include "lib/rawmessage/header.h"
#include "lib/rawmessage/test_util.h"

namespace vorn::rawmessage {
namespace {

// A field's name and value are what the reader of a whole message takes
// them for, whatever the blanks, letter case and folding.
TEST(FieldTest, NameAndValueAreTheReaders) {
  const struct {
    std::string raw;
    std::string name;   // "" when the line is no field
    std::string value;  // when it is one
  } cases[] = {
      {"Subject: hi\r\n", "Subject", "hi"},
      {"Subject : hi\r\n", "Subject", "hi"},
      {"Subject\t \t:hi", "Subject", "hi"},
      {"Message-ID:\r\n <x@y>\r\n", "Message-ID", "<x@y>"},
      {"Message-ID: <x@y>\r\n", "Message-ID", "<x@y>"},
      {"To: a,\r\n\t b ,\n  c\r\n", "To", "a, b , c"},
      {"X-Empty:\r\n", "X-Empty", ""},
      {"Kopf\xc3\xa4: v\r\n", "Kopf\xc3\xa4", "v"},
      {"no field here\r\n", "", ""},
      {" Subject: folded\r\n", "", ""},
      {"\r\n", "", ""},
      {": no name\r\n", "", ""},
      {"Sub ject: x\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(FieldName(c.raw), c.name);
    if (c.name.empty()) continue;
    EXPECT_EQ(UnfoldedValue(c.raw), c.value);
    EXPECT_TRUE(IsFieldOf(c.raw, c.name));
    auto read = ReadMessage(Src(c.raw + "\r\nbody"));
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(read->header().Get(c.name), c.value);
  }
}

TEST(FieldTest, KeyMatchesTheWholeNameInAnyCase) {
  EXPECT_TRUE(IsFieldOf("SUBJECT : x", "subject"));
  EXPECT_FALSE(IsFieldOf("Subjects: x", "Subject"));
  EXPECT_FALSE(IsFieldOf("Subject: x", "Subj"));
  EXPECT_FALSE(IsFieldOf(" Subject: x", "Subject"));
}

}  // namespace
}  // namespace vorn::rawmessage
