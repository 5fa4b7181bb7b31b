/*
 * Exercises the setting holders against a test settings database, from plain reads and writes
 * through list operations to the parsing of posted form text. A fixture supplies the generation
 * and its context, and the tests look at the database's write record and key count to see which
 * store calls were made. Failures are produced in three ways: by a hook on the database, by
 * closing it, and by a context whose generation has no database.
 */
#include "lib/vornsettings/base/holders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vornsettings/settings.h"
#include "testing/settings_db.h"

namespace vorn::vornsettings::base {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Ints = std::vector<int64_t>;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so keys written by one test are not there
// in the next.
class HoldersTest : public ::testing::Test {
 protected:
  testing::Generation gen;
  const Context& ctx = gen.ctx;
};

TEST_F(HoldersTest, KeysNeverWrittenReadAsZeroValues) {
  EXPECT_EQ(Bool("b").Get(ctx), false);
  EXPECT_EQ(Int64("i").Get(ctx), 0);
  EXPECT_EQ(String("s").Get(ctx), "");
  EXPECT_EQ(Int64List("il").Get(ctx), Ints{});
  EXPECT_EQ(StringList("sl").Get(ctx), Strings{});
  // A missing list holds nothing, not even the zero value of its element kind, so the empty text
  // and 0 must not be found.
  EXPECT_FALSE(StringList("sl").Contains(ctx, ""));
  EXPECT_FALSE(Int64List("il").Contains(ctx, 0));
}

TEST_F(HoldersTest, SetReplacesTheValueAndDelRemovesIt) {
  Bool b = NewBool("b");
  Int64 i = NewInt64("i");
  String s = NewString("s");
  Int64List il = NewInt64List("il");
  StringList sl = NewStringList("sl");
  // An Error is true when it holds a failure, so ASSERT_FALSE around a call asserts that it
  // succeeded.
  ASSERT_FALSE(b.Set(ctx, true));
  ASSERT_FALSE(i.Set(ctx, -9));
  ASSERT_FALSE(s.Set(ctx, "x"));
  // Replaces "x" with text outside ASCII, which must come back unchanged.
  ASSERT_FALSE(s.Set(ctx, "Входящие"));
  // Unsorted and with a repeated 3, to show that the store keeps both order and copies.
  ASSERT_FALSE(il.Set(ctx, {3, 1, 3}));
  ASSERT_FALSE(sl.Set(ctx, {"b", "a"}));
  EXPECT_EQ(b.Get(ctx), true);
  EXPECT_EQ(i.Get(ctx), -9);
  EXPECT_EQ(s.Get(ctx), "Входящие");
  EXPECT_EQ(il.Get(ctx), (Ints{3, 1, 3}));
  EXPECT_EQ(sl.Get(ctx), (Strings{"b", "a"}));

  // Int64List does not make Del public, so the integer list is not deleted here and accounts for
  // the one key counted at the end.
  ASSERT_FALSE(b.Del(ctx));
  ASSERT_FALSE(i.Del(ctx));
  ASSERT_FALSE(s.Del(ctx));
  ASSERT_FALSE(sl.Del(ctx));
  ASSERT_FALSE(sl.Del(ctx));  // an absent key is no error
  EXPECT_EQ(b.Get(ctx), false);
  EXPECT_EQ(i.Get(ctx), 0);
  EXPECT_EQ(s.Get(ctx), "");
  EXPECT_EQ(sl.Get(ctx), Strings{});
  EXPECT_EQ(gen.KeyCount(), 1);  // only the integer list is left
}

TEST_F(HoldersTest, ListAppendKeepsDuplicatesAndExcludeRemovesEveryCopy) {
  StringList sl("sl");
  ASSERT_FALSE(sl.Append(ctx, {"a", "b", "a"}));
  EXPECT_EQ(sl.Get(ctx), (Strings{"a", "b", "a"}));
  EXPECT_TRUE(sl.Contains(ctx, "a"));
  EXPECT_FALSE(sl.Contains(ctx, "A"));
  // One call removes both copies of "a", and excluding "zz", which is not in the list, is no
  // error.
  ASSERT_FALSE(sl.Exclude(ctx, {"a", "zz"}));
  EXPECT_EQ(sl.Get(ctx), Strings{"b"});

  Int64List il("il");
  // The list goes from 1, 2 to 1, 2, 2 by the append, and excluding 1 leaves 2, 2.
  ASSERT_FALSE(il.Set(ctx, {1, 2}));
  ASSERT_FALSE(il.Append(ctx, {2}));
  ASSERT_FALSE(il.Exclude(ctx, {1}));
  EXPECT_EQ(il.Get(ctx), (Ints{2, 2}));
  EXPECT_TRUE(il.Contains(ctx, 2));
}

TEST_F(HoldersTest, ListOperationsWithNoValuesMakeNoStoreCall) {
  // Cleared so that the record covers only the two calls below.
  gen.db->writes.clear();
  EXPECT_FALSE(StringList("sl").Append(ctx, {}));
  EXPECT_FALSE(Int64List("il").Exclude(ctx, {}));
  EXPECT_THAT(gen.db->writes, IsEmpty());
}

TEST_F(HoldersTest, ListOperationStopsAtTheFirstFailingValue) {
  StringList sl("sl");
  gen.db->writes.clear();
  // Writes are counted from 0, so the hook lets "a" through and fails "b".
  gen.db->fail_when = [](size_t n, const std::string&) { return n == 1; };
  commerr::Error err = sl.Append(ctx, {"a", "b", "c"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_THAT(err.Text(), HasSubstr("injected failure of sl"));
  // The failed attempt is recorded too, which gives two writes, "a" and "b".
  EXPECT_EQ(gen.db->writes.size(), 2u);  // "c" is not tried
  gen.db->fail_when = nullptr;
  EXPECT_EQ(sl.Get(ctx), Strings{"a"});  // "a" stays appended
}

TEST_F(HoldersTest, MustGroupOnAClosedDatabaseReturnsTheFirstFailure) {
  String first("first");
  Int64 second("second");
  StringList third("third");
  // Counts the steps that finished, which shows where the raise left the lambda.
  int steps = 0;
  commerr::Error err = noerrors::PanicToError([&] {
    first.MustSet(ctx, "kept");
    ++steps;
    // From here on the store fails, so second.MustSet raises and neither the second increment nor
    // the append to third is reached.
    gen.Close();
    second.MustSet(ctx, 2);
    ++steps;
    third.MustAppend(ctx, {"never"});
    ++steps;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_THAT(err.Text(), HasSubstr("Holder"));  // the holder's call site

  // The same store answers with errors for reads too, and Contains is false.
  EXPECT_FALSE(first.Get(ctx).has_value());
  EXPECT_FALSE(third.Contains(ctx, "never"));

  // Reopening shows what the failed group left behind: the write before the failure stays, since
  // PanicToError rolls nothing back.
  gen.Reopen();
  EXPECT_EQ(first.Get(ctx), "kept");
  EXPECT_EQ(second.Get(ctx), 0);
  EXPECT_EQ(gen.KeyCount(), 1);
}

TEST(HoldersNoDatabaseTest, EveryStoreCallFailsWithoutAnOpenDatabase) {
  // A generation with default-made values has no settings database at all, so Db answers
  // ErrNoSettingsDb. This differs from the closed database of the test above, which is present and
  // fails the calls made to it.
  Context ctx = WithGeneration(Context::Background(),
                               std::make_shared<vorntypes::CtxValuesStruct>());
  auto value = Int64("i").Get(ctx);
  ASSERT_FALSE(value.has_value());
  // Get adds a trace to the error, so the cause is looked for with commerr::Is.
  EXPECT_TRUE(commerr::Is(value.error(), ErrNoSettingsDb));
  EXPECT_TRUE(commerr::Is(String("s").Set(ctx, "x"), ErrNoSettingsDb));
  EXPECT_TRUE(
      commerr::Is(StringList("sl").Append(ctx, {"x"}), ErrNoSettingsDb));
  // With no values EachValue returns before it asks for the database, so even this call succeeds.
  EXPECT_FALSE(StringList("sl").Append(ctx, {}));
  EXPECT_FALSE(StringList("sl").Contains(ctx, "x"));
  commerr::Error err =
      noerrors::PanicToError([&] { Bool("b").SetFromWeb(ctx, "on"); });
  EXPECT_TRUE(commerr::Is(err, ErrNoSettingsDb));
}

TEST_F(HoldersTest, BoolSetFromWebIsTrueOnlyForOn) {
  struct Case {
    const char* text;
    bool want;
  };
  for (const Case& c :
       {Case{"on", true}, Case{"off", false}, Case{"On", false},
        Case{"ON", false}, Case{"on ", false}, Case{"true", false},
        Case{"1", false}, Case{"", false}}) {
    Bool b("b");
    // Storing the opposite of the wanted value first means the case passes only if SetFromWeb
    // really wrote.
    ASSERT_FALSE(b.Set(ctx, !c.want));
    EXPECT_FALSE(noerrors::PanicToError([&] { b.SetFromWeb(ctx, c.text); }))
        << c.text;
    EXPECT_EQ(b.Get(ctx), c.want) << '"' << c.text << '"';
  }
}

TEST_F(HoldersTest, Int64SetFromWebTakesOnlyAnExactDecimalNumber) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;  // the stored value; 7 (the value before) after a failure
  };
  // Both limits of int64_t are accepted and the numbers one beyond them are refused. "+-1" fails
  // because a single sign is taken off and the rest must be digits, and white space fails because
  // this kind does not trim.
  for (const Case& c : {
           Case{"25", true, 25},
           Case{"+25", true, 25},
           Case{"-25", true, -25},
           Case{"0", true, 0},
           Case{"9223372036854775807", true, INT64_MAX},
           Case{"-9223372036854775808", true, INT64_MIN},
           Case{" 25", false, 7},
           Case{"25 ", false, 7},
           Case{"", false, 7},
           Case{"+", false, 7},
           Case{"+-1", false, 7},
           Case{"2_5", false, 7},
           Case{"9223372036854775808", false, 7},
           Case{"-9223372036854775809", false, 7},
       }) {
    Int64 i("i");
    ASSERT_FALSE(i.Set(ctx, 7));
    // Drops the record of the seeding write, so that a refused text can be shown to have written
    // nothing.
    gen.db->writes.clear();
    commerr::Error err =
        noerrors::PanicToError([&] { i.SetFromWeb(ctx, c.text); });
    EXPECT_EQ(!err, c.ok) << '"' << c.text << '"';
    if (err) {
      EXPECT_TRUE(commerr::IsTracedError(err));
      EXPECT_THAT(gen.db->writes, IsEmpty()) << c.text;
    }
    EXPECT_EQ(i.Get(ctx), c.want) << '"' << c.text << '"';
  }
}

// A number's text can be a whole post: the failure quotes its start, cut at
// a character, and says its length, instead of holding it again.
TEST(ParseInt64Test, AFailureQuotesOnlyTheStartOfALongText) {
  // "12x" is short enough to be quoted whole. In the second case byte 64 is the second half of the
  // first "я", so the cut moves back to 63 and drops the letter entirely; the length is 63 + 4 +
  // 1048576 = 1048643 bytes. The third case is plain ASCII, so it is cut at exactly 64, and its
  // digits pass the syntax check and fail on range.
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"12x", "invalid integer \"12x\""},
      {std::string(63, 'x') + "яя" + std::string(1 << 20, 'x'),
       "invalid integer \"" + std::string(63, 'x') + "...\" (1048643 bytes)"},
      {std::string(1 << 20, '9'), "integer out of range \"" +
                                      std::string(64, '9') +
                                      "...\" (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseInt64(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Text(), c.message);
  }
}

TEST_F(HoldersTest, StringSetFromWebTrimsUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The no-break, ideographic and em spaces are trimmed like ASCII ones, while inner spaces and
  // letter case stay, unlike in the lines of a string list.
  for (const Case& c :
       {Case{"  mail  ", "mail"}, Case{"   ", ""}, Case{"\t a b \r\n", "a b"},
        Case{"\u00a0\u3000почта\u2003", "почта"},
        Case{"Mixed Case", "Mixed Case"}}) {
    String s("s");
    // The seed tells a stored empty text apart from a call that stored nothing.
    ASSERT_FALSE(s.Set(ctx, "before"));
    EXPECT_FALSE(noerrors::PanicToError([&] { s.SetFromWeb(ctx, c.text); }));
    EXPECT_EQ(s.Get(ctx), c.want) << '"' << c.text << '"';
  }
}

TEST_F(HoldersTest, Int64ListSetFromWebSkipsBlankAndBadLines) {
  struct Case {
    const char* text;
    Ints want;
  };
  for (const Case& c : {
           Case{"300\n\nabc\n-1\n1 000\n600", {300, 1000, 600}},
           Case{"300\r\n600\r\n", {300, 600}},
           Case{" 5 \n+5\n5x\n1\t2\n\u0661\n7", {5, 7}},
           Case{"9223372036854775808\n3", {3}},
           Case{"2\n1\n2", {2, 1, 2}},
           Case{"", {}},
           Case{"junk", {}},
       }) {
    Int64List il("il");
    // The old 42 must be gone even when no line is usable, because the list is replaced and not
    // added to.
    ASSERT_FALSE(il.Set(ctx, {42}));
    EXPECT_FALSE(noerrors::PanicToError([&] { il.SetFromWeb(ctx, c.text); }));
    EXPECT_EQ(il.Get(ctx), c.want) << '"' << c.text << '"';
  }
}

TEST_F(HoldersTest, StringListSetFromWebTrimsDropsBlanksAndLowerCases) {
  struct Case {
    const char* text;
    Strings want;
  };
  // "foo bar" is joined to "foobar", a line of only spaces and a tab counts as blank, the repeated
  // "x" is kept, and lower-casing reaches Cyrillic letters too.
  for (const Case& c : {
           Case{"  Example.COM  \nfoo bar\n", {"example.com", "foobar"}},
           Case{"a\r\n\r\nB\r\n", {"a", "b"}},
           Case{"ПОЧТА.РФ\n \t \nx\nx", {"почта.рф", "x", "x"}},
           Case{"", {}},
       }) {
    StringList sl("sl");
    ASSERT_FALSE(sl.Set(ctx, {"before"}));
    EXPECT_FALSE(noerrors::PanicToError([&] { sl.SetFromWeb(ctx, c.text); }));
    EXPECT_EQ(sl.Get(ctx), c.want) << '"' << c.text << '"';
  }
}

TEST_F(HoldersTest, SetFromWebRaisesAStoreFailure) {
  gen.Close();
  // Each text is valid for its kind, so a failure can come only from the closed store and not from
  // parsing.
  for (auto set : std::vector<std::function<void()>>{
           [&] { Bool("b").SetFromWeb(ctx, "on"); },
           [&] { Int64("i").SetFromWeb(ctx, "1"); },
           [&] { String("s").SetFromWeb(ctx, "x"); },
           [&] { Int64List("il").SetFromWeb(ctx, "1"); },
           [&] { StringList("sl").SetFromWeb(ctx, "x"); },
       }) {
    commerr::Error err = noerrors::PanicToError(set);
    EXPECT_TRUE(err);
    EXPECT_TRUE(commerr::IsTracedError(err));
  }
}

}  // namespace
}  // namespace vorn::vornsettings::base
