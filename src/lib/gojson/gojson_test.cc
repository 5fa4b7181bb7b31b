/*
 * Pins the exact text Marshal and MarshalIndent produce, from key order and tabs to escapes.
 */
#include "lib/gojson/gojson.h"

#include <gtest/gtest.h>

namespace vorn::gojson {
namespace {

TEST(GoJsonTest, IndentedWithTabsAndNoFinalNewline) {
  Json j;
  j["NodeID"] = "ab";
  j["SettingsDB"] = nullptr;
  j["Empty"] = Json::object();
  j["List"] = Json::array({1});
  EXPECT_EQ(MarshalIndent(j),
            "{\n\t\"NodeID\": \"ab\",\n\t\"SettingsDB\": null,\n\t\"Empty\": "
            "{},\n\t\"List\": [\n\t\t1\n\t]\n}");
}

TEST(GoJsonTest, EscapesHtmlCharactersAndLineSeparators) {
  // The byte \xff is not valid UTF-8 and comes out as EF BF BD, unescaped.
  Json j = {{"k", "<a&b>\u2028\xff"}};
  EXPECT_EQ(Marshal(j), "{\"k\":\"\\u003ca\\u0026b\\u003e\\u2028\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace vorn::gojson
