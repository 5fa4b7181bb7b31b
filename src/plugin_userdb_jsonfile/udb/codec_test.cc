// The database document: written form, and reading with the decoder's
// rules on letter case, unknown keys, null and trailing text.
#include "plugin_userdb_jsonfile/udb/codec.h"

#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

using structs::JsonDB;
using structs::JsonGroup;
using structs::JsonRedirect;
using structs::JsonUser;
using structs::NullableList;

// Also fixes the order of the three top-level keys and the absence of a final line break.
TEST(CodecTest, EmptyDatabaseIsThreeNullLists) {
  EXPECT_EQ(
      EncodeDB(JsonDB()),
      "{\n\t\"Users\": null,\n\t\"Groups\": null,\n\t\"Redirects\": null\n}");
}

// Shows the three states of a list side by side: never filled (null), emptied ([]) and filled. It
// also covers the escapes and the key order within a record.
TEST(CodecTest, WrittenFormOfRecords) {
  JsonDB db;
  db.Users.push_back({.Uid = "u1",
                      .Email = "a<b>&c@x",
                      .Password = "p",
                      .DisplayName = "A\u2028B\u2029",
                      .AlternateEmails = NullableList<std::string>::Empty(),
                      .Quota = -1});
  // Fields not named keep their defaults, hence the empty "Email" and the two null lists expected
  // below.
  db.Groups.push_back({.Gid = "g1", .Name = "G", .MemberUsers = {"u1"}});
  db.Redirects = NullableList<JsonRedirect>::Empty();
  EXPECT_EQ(EncodeDB(db),
            "{\n"
            "\t\"Users\": [\n"
            "\t\t{\n"
            "\t\t\t\"Uid\": \"u1\",\n"
            "\t\t\t\"Email\": \"a\\u003cb\\u003e\\u0026c@x\",\n"
            "\t\t\t\"Password\": \"p\",\n"
            "\t\t\t\"DisplayName\": \"A\\u2028B\\u2029\",\n"
            "\t\t\t\"AlternateEmails\": [],\n"
            "\t\t\t\"Quota\": -1\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"Groups\": [\n"
            "\t\t{\n"
            "\t\t\t\"Gid\": \"g1\",\n"
            "\t\t\t\"Name\": \"G\",\n"
            "\t\t\t\"Email\": \"\",\n"
            "\t\t\t\"AlternateEmails\": null,\n"
            "\t\t\t\"MemberGroups\": null,\n"
            "\t\t\t\"MemberUsers\": [\n"
            "\t\t\t\t\"u1\"\n"
            "\t\t\t]\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"Redirects\": []\n"
            "}");
}

// A load followed by a save must not turn null into [] or the reverse.
TEST(CodecTest, RoundTripKeepsNullApartFromEmpty) {
  JsonDB db;
  // The first user's list is left null and the second's is empty; the groups and redirects repeat
  // the same pair at the top level.
  db.Users.push_back({.Uid = "u", .AlternateEmails = {}, .Quota = 5});
  db.Users.push_back(
      {.Uid = "v", .AlternateEmails = NullableList<std::string>::Empty()});
  db.Groups = NullableList<JsonGroup>::Empty();
  auto back = DecodeDB(EncodeDB(db));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, db);
  // Null is checked on its own, so the test does not depend on whether comparing databases tells
  // null from empty.
  EXPECT_TRUE(back->Users[0].AlternateEmails.IsNull());
  EXPECT_FALSE(back->Users[1].AlternateEmails.IsNull());
  EXPECT_FALSE(back->Groups.IsNull());
  EXPECT_TRUE(back->Redirects.IsNull());
}

TEST(CodecTest, EmptiedListIsWrittenAsArray) {
  NullableList<std::string> list;
  list.push_back("x");
  // Removing the last item leaves a list that was filled once, and this must not take it back to
  // null.
  list.MutableItems().clear();
  JsonDB db;
  db.Groups.push_back({.MemberUsers = list});
  // The key is part of the searched text because the group's other lists are null.
  EXPECT_NE(EncodeDB(db).find("\"MemberUsers\": []"), std::string::npos);
}

// One document gathers the tolerated cases: keys in other letter cases, unknown keys with nested
// values, null for a field, a record, a list and a list element, and text after the document.
TEST(CodecTest, ReadingIsLenient) {
  auto db = DecodeDB(
      R"({"users":[{"EMAIL":"a@x","quota":7,"Extra":{"x":[1,2]},"Uid":null},)"
      R"(null],"GROUPS":null,"Unknown":1,"Redirects":[{"destinations":[null,"d"]}]})"
      " trailing text that is never read {");
  ASSERT_TRUE(db) << db.error().Text();
  // The null record still counts, so there are two users and the second equals a default one.
  ASSERT_EQ(db->Users.size(), 2u);
  EXPECT_EQ(db->Users[0].Email, "a@x");
  EXPECT_EQ(db->Users[0].Quota, 7);
  EXPECT_EQ(db->Users[1], JsonUser());
  EXPECT_TRUE(db->Groups.IsNull());
  ASSERT_EQ(db->Redirects.size(), 1u);
  EXPECT_EQ(db->Redirects[0].Destinations.Items(),
            (std::vector<std::string>{"", "d"}));
}

// The keys differ in letter case, so the parser keeps both as separate entries, and the decoder
// meets "a" first and then "b" for the same field.
TEST(CodecTest, LaterDuplicateKeyWins) {
  auto db = DecodeDB(R"({"Users":[{"Email":"a","email":"b"}]})");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Users[0].Email, "b");
}

// Null is accepted in place of the document, while another non-object such as [] is refused, as
// BadDocumentsFail shows.
TEST(CodecTest, TopLevelNullIsAnEmptyDatabase) {
  auto db = DecodeDB("null");
  ASSERT_TRUE(db);
  EXPECT_EQ(*db, JsonDB());
}

// The error must be recognisable as ErrEOF, not merely a failure; loading an empty database file
// relies on the same distinction.
TEST(CodecTest, NoValueIsEndOfInput) {
  for (const char* text : {"", " \n\t "}) {
    auto db = DecodeDB(text);
    ASSERT_FALSE(db);
    EXPECT_TRUE(commerr::Is(db.error(), commerr::ErrEOF));
  }
}

// The first text fails in the parser, the others in the type checks of the decoders.
// 9223372036854775808 is one more than the largest int64_t. Only the failure is checked, not the
// message.
TEST(CodecTest, BadDocumentsFail) {
  for (const char* text : {
           R"({"Users": [)",                  // cut off
           R"([])",                           // not an object
           R"({"Users": {}})",                // object for a list
           R"({"Users": [1]})",               // number for a record
           R"({"Users": [{"Quota": "5"}]})",  // text for an integer
           R"({"Users": [{"Quota": 1.5}]})",  // fraction
           R"({"Users": [{"Quota": 1e3}]})",  // exponent
           R"({"Users": [{"Quota": 9223372036854775808}]})",  // too large
           R"({"Users": [{"Email": 5}]})",           // number for a text
           R"({"Groups": [{"MemberUsers": "u"}]})",  // text for a list
           R"({"Groups": [{"MemberUsers": [true]}]})",
       }) {
    EXPECT_FALSE(DecodeDB(text)) << text;
  }
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::udb
