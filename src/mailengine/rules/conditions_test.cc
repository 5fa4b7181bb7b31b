/*
 * Checks rule conditions from the text of a row to the answer on a message. Most tests are tables
 * of rows run through the fixture's helpers: Eval compiles a row and applies it to a delivery, and
 * CompileError returns the message of a refused one. The date and size parsers are also called
 * directly. The spam-score test reads the journal as well, to see which fields were warned about
 * and how often.
 */
#include <fmt/chrono.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mailengine/rules/rules.h"
#include "mailengine/rules/rules_internal.h"
#include "testing/rules_fixture.h"

namespace vorn::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RulesFixture;
using ::testing::StartsWith;

// Wraps each row in a one-row "and" part, where the answer of the row is the answer of the whole.
class ConditionsTest : public RulesFixture {
 protected:
  // Compiles `rows` under "and" and evaluates them on the delivery.
  commerr::Result<bool> Eval(const std::vector<std::string>& row,
                             const vorntypes::DeliveryItem& item) {
    auto pred = rulesProcessConditions(ctx(), {"and", {row}});
    if (!pred) return commerr::Fail(pred.error());
    auto msg = smtpqueue::GetAsImapMessage(
        ctx(), helpers::NewBytesReaderWriter(ctx(), item.Body));
    // ASSERT_TRUE can only be used in functions returning void, hence EXPECT_TRUE here.
    EXPECT_TRUE(msg && *msg);
    // The predicate may read header fields from the message, so it runs before the message is
    // closed.
    auto result = (*pred)(ctx(), item, **msg);
    (*msg)->Close();
    return result;
  }
  // Through the check the console makes before it stores a rule.
  std::string CompileError(const std::vector<std::string>& row) {
    // The compilers wrap errors in Trace on the way up; UnTrace gives the bare text that the
    // tables compare with.
    commerr::Error err = CheckConditions(ctx(), {"and", {row}});
    return err ? commerr::UnTrace(err).Text() : "<compiled>";
  }
};

TEST_F(ConditionsTest, Header) {
  // The subject is an RFC 2047 encoded word, so the Cyrillic rows pass only if it is decoded
  // before the comparison. The two To fields show that a negated operator needs every field to
  // differ.
  const auto encoded = Item(
      "Subject: =?UTF-8?B?0J7RgtGH0ZHRgiDQt9CwINC80LDRgNGC?=\r\n"
      "To: Ann <ann@ex.com>\r\nTo: bob@ex.com\r\n");
  // Has no Cc field: a positive operator must fail on it and a negated one must hold.
  const auto none = Item("From: x@y.test\r\n");
  struct Case {
    std::vector<std::string> row;
    // A reference, so the deliveries must be named variables that outlive the table.
    const vorntypes::DeliveryItem& item;
    bool want;
  } cases[] = {
      {{"header", "subject", "=", "ОТЧЁТ"}, encoded, true},
      {{"header", "SUBJECT", "^", "отчёт за"}, encoded, true},
      {{"header", "Subject", "$", "март"}, encoded, true},
      {{"header", "subject", "==", "отчёт"}, encoded, false},
      {{"header", "to", "!=", "bob@ex.com"}, encoded, false},  // one equals
      {{"header", "to", "!=", "carl@ex.com"}, encoded, true},
      {{"header", "to", "==", "ann <ann@ex.com>"}, encoded, true},
      {{"header", "to", "=", ""}, encoded, true},
      {{"header", "to", "!", ""}, encoded, false},
      {{"header", "cc", "!", ""}, none, true},
      {{"header", "cc", "=", ""}, none, false},
      {{"header", "From", "=", "Y.TEST"}, none, true},
  };
  for (const Case& c : cases) {
    auto got = Eval(c.row, c.item);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.row[1] << " " << c.row[2] << " " << c.row[3];
  }
}

// Pins down which error is reported, not just that there is one. "Reply-To" with "?" is wrong
// twice and must name the condition, because the field is looked up first. " all" shows that the
// kind is not trimmed.
TEST_F(ConditionsTest, CompileErrors) {
  const struct {
    std::vector<std::string> row;
    std::string error;
  } cases[] = {
      {{"header", "Reply-To", "=", "x"}, "unknown condition"},
      {{"header", "Reply-To", "?", "x"}, "unknown condition"},
      {{"header", "To", "=~", "x"}, "unknown compare operator"},
      {{"header", "To", "="}, "no arguments"},
      {{"body", "="}, "no arguments"},
      {{"body", "==", "x"}, "unknown compare operator"},
      {{"date", "=", "2024-03-05", "x"}, "no arguments"},
      {{"date", "<", "2024-03-05"}, "unknown compare operator"},
      {{"size", ">"}, "no arguments"},
      {{"size", ">=", "10"}, "unknown compare operator"},
      {{"spam_score", "<", "5"}, "unknown compare operator"},
      {{"spam_score", "="}, "no arguments"},
      {{"colour", "=", "red"}, "unknown condition"},
      {{" all"}, "unknown condition"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileError(c.row), c.error) << c.row[0] << " " << c.row[1];
  }
}

TEST_F(ConditionsTest, CheckConditionsTakesTheWholePart) {
  const std::vector<std::vector<std::string>> rows = {
      {"all"}, {"size", "<", "1M"}, {"header", "From", "^", "x"}};
  // An Error converts to true when it holds one, so EXPECT_FALSE means the part was accepted.
  EXPECT_FALSE(CheckConditions(ctx(), {"or", rows}));
  // The operator is matched without regard to case, and a part without rows still compiles.
  EXPECT_FALSE(CheckConditions(ctx(), {"AND", {}}));
  EXPECT_EQ(commerr::UnTrace(CheckConditions(ctx(), {"xor", rows})).Text(),
            "unknown condition operator \"xor\"");
  // One bad row refuses the whole part even under "or", where the other rows could decide alone:
  // every row is compiled before any is evaluated.
  auto bad = rows;
  bad.push_back({"size", "=", "10KK"});
  EXPECT_TRUE(CheckConditions(ctx(), {"or", bad}));
}

TEST_F(ConditionsTest, Body) {
  // "hello world" has to match across the comma and the capitals, and "invoice*" has to match
  // "Invoices"; the same words in the other order must not match.
  const auto plain =
      Item("Subject: s\r\n", "Hello, World! Invoices inside.\r\n");
  // The phrase occurs only in a text attachment, which is not among the decoded texts, so "="
  // fails and "!" holds.
  const auto attachment_only =
      Item("Content-Type: multipart/mixed; boundary=b\r\n",
           "--b\r\nContent-Type: text/plain\r\n"
           "Content-Disposition: attachment; filename=a.txt\r\n\r\n"
           "hello world\r\n--b--\r\n");
  // The phrase can be found only after the transfer encoding is undone.
  const auto encoded_part =
      Item("Content-Type: multipart/alternative; boundary=b\r\n",
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
           "0J/RgNC40LLQtdGCLCDQvNC40YAh\r\n--b--\r\n");  // "Привет, мир!"
  // The phrase "!!!" has no word to look for and matches nothing, so its negation is true.
  const struct {
    std::vector<std::string> row;
    const vorntypes::DeliveryItem& item;
    bool want;
  } cases[] = {
      {{"body", "=", "hello world"}, plain, true},
      {{"body", "=", "invoice*"}, plain, true},
      {{"body", "!", "invoice*"}, plain, false},
      {{"body", "=", "world hello"}, plain, false},
      {{"body", "!", "!!!"}, plain, true},
      {{"body", "=", "hello world"}, attachment_only, false},
      {{"body", "!", "hello world"}, attachment_only, true},
      {{"body", "=", "привет мир"}, encoded_part, true},
  };
  for (const auto& c : cases) {
    auto got = Eval(c.row, c.item);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.row[1] << " " << c.row[2];
  }
}

TEST(RuleValuesTest, Dates) {
  const int64_t day = 1709596800;  // 2024-03-05 00:00:00 UTC
  // A day may have two digits, one digit, or a space and a digit; all three give the same second.
  for (const char* ok : {"2024-03-05", "2024-03-5", "2024-03- 5"}) {
    auto got = parseRuleDate(ok);
    ASSERT_TRUE(got) << ok << ": " << got.error().Text();
    EXPECT_EQ(*got, day) << ok;
  }
  // A leap day, five days before the date above: 1709596800 - 5 * 86400 = 1709164800.
  EXPECT_EQ(*parseRuleDate("2024-02-29"), 1709164800);
  // The refusals come from different checks: "24-03-05" is too short, "2024-3-05" has no dash at
  // index 7, "2024-03-055" has a three-digit day, and "2024-02-30" and "2024-13-01" have the right
  // shape but are not in the calendar.
  for (const char* bad :
       {"2024-3-05", "2024-02-30", "2023-02-29", "2024-03-", "2024-03-  5",
        "2024-03-055", "2024-03-05 ", "24-03-05", "2024/03/05", "2024-13-01"}) {
    EXPECT_FALSE(parseRuleDate(bad)) << bad;
  }
}

TEST(RuleValuesTest, Sizes) {
  // Suffixes count in 1024s: 2m is 2 * 1048576 = 2097152. A sign is allowed on either side of
  // zero.
  const struct {
    const char* text;
    int64_t size;
  } ok[] = {{"10k", 10240}, {"10K", 10240}, {"1M", 1048576}, {"2m", 2097152},
            {"500", 500},   {"+7", 7},      {"-1", -1}};
  for (const auto& c : ok) {
    auto got = parseRuleSize(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.size) << c.text;
  }
  // "10kb" does not end in a unit letter, so it is parsed whole and refused. The last entry is a
  // valid int64_t and fails only when multiplied by 1024.
  for (const char* bad :
       {"10kb", "10KK", "1.5m", "", "k", "+-1", " 5", "9223372036854775807k"}) {
    EXPECT_FALSE(parseRuleSize(bad)) << bad;
  }
}

TEST_F(ConditionsTest, SizeComparesTheRawLength) {
  const auto item = Item("Subject: s\r\n");
  // With the limit equal to the length only "=" may hold, which shows that "<" and ">" are strict.
  const std::string len = std::to_string(item.Body.size());
  EXPECT_FALSE(*Eval({"size", "<", len}, item));
  EXPECT_FALSE(*Eval({"size", ">", len}, item));
  EXPECT_TRUE(*Eval({"size", "=", len}, item));
}

TEST_F(ConditionsTest, DateOfDelivery) {
  const auto item = Item("Subject: s\r\n");
  // Formatted from whole days of the system clock, which count in UTC, as the condition does; a
  // local date could be a day off.
  const std::string today = fmt::format(
      "{:%Y-%m-%d}",
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  EXPECT_TRUE(*Eval({"date", "=", today}, item));
  EXPECT_TRUE(*Eval({"date", "<=", today}, item));
  EXPECT_TRUE(*Eval({"date", ">=", today}, item));
  // Distant days cover the false side of each operator.
  EXPECT_FALSE(*Eval({"date", "=", "2000-01-01"}, item));
  EXPECT_FALSE(*Eval({"date", "<=", "2000-01-01"}, item));
  EXPECT_FALSE(*Eval({"date", ">=", "2999-01-01"}, item));
}

TEST_F(ConditionsTest, SpamScore) {
  // A 401-digit number, beyond the range of a double; the score is then cut to 9.2e18 with the
  // sign kept. The 31-digit case above it fits a double but not an int64_t, and ends at the same
  // bound.
  const std::string huge = "1" + std::string(400, '0');
  const struct {
    std::string header;
    int64_t score;
    bool warned;  // of a field that gives no number
  } cases[] = {
      {"X-Spam-Score: 5.9\r\n", 5, false},
      {"X-Spam-Score: -0.5\r\n", 0, false},
      {"X-Spam-Score: Yes, score=7.1\r\n", 7, false},
      {"X-Spam-Score: 3\r\nX-Spam-Score: 8\r\n", 8, false},
      {"Subject: none\r\n", 0, false},
      // Other filters' formats: the first number is the score, and the
      // threshold written after it never joins it.
      {"X-Spam-Score: 4.2/5.0\r\n", 4, false},
      {"X-Spam-Score: -0.1 (required 5.0)\r\n", 0, false},
      {"X-Spam-Score: 7 (required 5)\r\n", 7, false},
      {"X-Spam-Score: 4.2 5.0\r\n", 4, false},
      {"X-Spam-Score: -3.5\r\n", -3, false},
      // The highest field counts, wherever it stands.
      {"X-Spam-Score: 8\r\nX-Spam-Score: 3\r\n", 8, false},
      {"X-Spam-Score: -2.5\r\nX-Spam-Score: -7\r\n", -2, false},
      // A field without a number is passed over; the others still count.
      {"X-Spam-Score: ****\r\n", 0, true},
      {"X-Spam-Score: n/a\r\n", 0, true},
      {"X-Spam-Score:\r\n", 0, true},
      {"X-Spam-Score: ****\r\nX-Spam-Score: 6.3\r\n", 6, true},
      {"X-Spam-Score: ****\r\nX-Spam-Score: n/a\r\n", 0, true},
      // Beyond what a whole number holds: still a score above every rule.
      {"X-Spam-Score: 1" + std::string(30, '0') + "\r\n",
       9'200'000'000'000'000'000, false},
      {"X-Spam-Score: " + huge + "\r\n", 9'200'000'000'000'000'000, false},
      {"X-Spam-Score: -" + huge + "\r\n", -9'200'000'000'000'000'000, false},
      {"X-Spam-Score: 0." + std::string(400, '0') + "1\r\n", 0, false},
  };
  int mid = 0;
  for (const auto& c : cases) {
    // The journal already holds lines from earlier cases, so only those past this count belong to
    // the current one.
    const size_t before = Lines().size();
    // A message of its own each, read by three rules.
    auto item = Item(c.header);
    // A warning is given once per message and field for the life of the process, so a reused MID
    // would silence one that the table expects.
    item.MID = fmt::format("spam{}", ++mid);
    const std::string n = std::to_string(c.score);
    // Three rules fix the score exactly: it equals n, does not reach n + 1, and is at most n. The
    // sum stays in range because the largest score is 9.2e18. Fractions are cut toward zero, so
    // 5.9 gives 5 and -3.5 gives -3.
    auto eq = Eval({"spam_score", "=", n}, item);
    ASSERT_TRUE(eq) << c.header << eq.error().Text();
    EXPECT_TRUE(*eq) << c.header;
    EXPECT_FALSE(*Eval({"spam_score", ">=", std::to_string(c.score + 1)}, item))
        << c.header;
    EXPECT_TRUE(*Eval({"spam_score", "<=", n}, item)) << c.header;
    // Kept in one vector because both iterators below must come from the same container.
    const std::vector<std::string> all = Lines();
    const std::vector<std::string> lines(all.begin() + before, all.end());
    if (c.warned) {
      // Exactly one line is allowed, although three rules read the message and one case has two
      // fields without a number.
      EXPECT_THAT(lines, ElementsAre(StartsWith(
                             fmt::format("[SMTP queue MID={}] spam score field "
                                         "X-Spam-Score gives no number: \"",
                                         item.MID))))
          << c.header;
    } else {
      EXPECT_THAT(lines, IsEmpty()) << c.header;
    }
  }
  // Scores in a message may have a fraction, but the number in a rule must be whole.
  EXPECT_EQ(CompileError({"spam_score", "=", "5.0"}),
            "parsing \"5.0\": invalid syntax");

  // Changes the setting that names the score field, so it comes after the cases, which rely on
  // X-Spam-Score.
  vornfuncs::MustSetString(ctx(), "SpamScoreMimeHeader", "");
  EXPECT_TRUE(*Eval({"spam_score", "=", "0"}, Item("X-Spam-Score: 9\r\n")));
}

}  // namespace
}  // namespace vorn::rules
