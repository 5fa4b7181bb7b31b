/*
 * Tests the helpers that build and read mail text: message file names, simple messages, RFC 2047
 * header words, line endings and Base64. Most tests run a table of inputs against exact outputs,
 * and the encoders are also checked by decoding what they wrote. One test hands a whole message to
 * Python's email package as an independent reader. The simple message tests share a fixture that
 * fixes the time zone and the date, because the Date field is in local time.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/helpers/base64.h"
#include "lib/helpers/crlf.h"
#include "lib/helpers/message_id.h"
#include "lib/helpers/rfc2047.h"
#include "lib/helpers/simple_message.h"

namespace vorn::helpers {
namespace {

using namespace std::chrono;

TEST(MessageIDTest, FormAndUuidVersion) {
  RE2 form("^[0-9]+\\.[0-9]+-[0-9a-f]{32}$");
  auto t = system_clock::time_point(seconds(1700000000) + nanoseconds(5));
  std::string id = MessageIDfromTime(t).value();
  EXPECT_TRUE(RE2::FullMatch(id, form)) << id;
  // The nanoseconds carry no leading zeros: 5 ns gives ".5", not ".000000005".
  EXPECT_TRUE(id.starts_with("1700000000.5-")) << id;
  // The first '-' ends the time part. The UUID has no dashes of its own, so its version digit is
  // at index 12 and its variant digit at index 16.
  std::string uuid = id.substr(id.find('-') + 1);
  EXPECT_EQ(uuid[12], '4');  // version 4
  // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos);  // variant
  EXPECT_NE(MessageIDfromTime(t).value(), id);  // random each time

  auto later =
      system_clock::time_point(seconds(1700000001) + nanoseconds(123456789));
  EXPECT_TRUE(
      MessageIDfromTime(later).value().starts_with("1700000001.123456789-"));
  EXPECT_TRUE(MessageIDfromTime(system_clock::time_point(seconds(42)))
                  .value()
                  .starts_with("42.0-"));
}

// Runs each test in a fixed zone and restores the old one afterwards. Each change of TZ is
// followed by tzset, which makes the C library read it again; the setting holds for the whole
// process, so later tests would otherwise inherit it.
class SimpleMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone without tzdata: three hours east of UTC.
    const char* tz = std::getenv("TZ");
    // Keeps a copy, since setenv may invalidate the pointer from getenv. No value means that TZ
    // was unset, which differs from an empty TZ, so TearDown unsets it again.
    old_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "MSK-3", 1);
    tzset();
  }
  void TearDown() override {
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> old_tz_;
  // 2024-03-05 07:08:09 UTC
  system_clock::time_point date_{seconds(1709622489)};
};

TEST_F(SimpleMessageTest, HeaderAndEmptyBody) {
  // The date is 07:08:09 UTC, so the zone three hours east gives 10:08:09. With an empty body the
  // message ends right after the blank line that closes the header.
  std::string msg = NewSimpleMessage("a@example.com", "b@example.org",
                                     "Hi \"you\" there", "", date_);
  EXPECT_EQ(msg,
            "Date: Tue, 05 Mar 2024 10:08:09 +0300\r\n"
            "From: a@example.com\r\n"
            "To: b@example.org\r\n"
            "Subject: Hi \\\"you\\\" there\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "\r\n");
}

TEST_F(SimpleMessageTest, SubjectQuotes) {
  struct Case {
    const char* subject;
    const char* want;
  };
  const Case cases[] = {
      {"Hello", "Hello"},
      {"\"Hello\"", "\"\\\"Hello\\\"\""},  // begins with a quote: kept
      {"a\\b", "a\\\\b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string msg = NewSimpleMessage("a", "b", c.subject, "", date_);
    // The line breaks on both sides make this a comparison of the whole field: the empty subject
    // must leave nothing after "Subject: ".
    EXPECT_NE(msg.find(std::string("\r\nSubject: ") + c.want + "\r\n"),
              std::string::npos)
        << c.subject << "\n"
        << msg;
  }
}

TEST_F(SimpleMessageTest, LineBreaksInAddressesStartNoField) {
  // Line breaks are removed, not replaced by a blank, so "Bcc: c@y" ends up as the tail of the
  // From value instead of a field of its own.
  std::string msg =
      NewSimpleMessage("a@x\r\nBcc: c@y", "b@z\n", "s", "", date_);
  EXPECT_NE(msg.find("\r\nFrom: a@xBcc: c@y\r\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\r\nTo: b@z\r\n"), std::string::npos) << msg;
}

// Python's email package reads the message back: the subject decodes to
// the original, the body is base64 in lines of 76 without a final CRLF.
TEST_F(SimpleMessageTest, PythonEmailPackageReadsIt) {
  // More than 100 bytes in UTF-8, too long for a single encoded word, so Python has to join
  // several to get the subject back.
  std::string subject =
      "Уведомление о недоставке сообщения: ящик получателя переполнен";
  std::string body;
  // The twenty lines come to 850 bytes, which make 1136 Base64 characters: fourteen full lines of
  // 76 and a last one of 72.
  for (int i = 0; i < 20; ++i)
    body += "Строка " + std::to_string(i) + " текста письма.\n";
  std::string msg = NewSimpleMessage("postmaster@example.com",
                                     "user@example.com", subject, body, date_);

  // The process id keeps test runs that go on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() /
             ("vorn-msg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before Python opens them.
  std::ofstream(dir / "msg.eml", std::ios::binary) << msg;
  std::ofstream(dir / "subject.txt", std::ios::binary) << subject;
  std::ofstream(dir / "body.txt", std::ios::binary) << body;
  // A failed assert ends the script with a traceback and a nonzero status, so "ok" is printed only
  // when every check has passed.
  const char* script = R"PY(
import email, email.policy, sys, os
d = sys.argv[1]
raw = open(os.path.join(d, "msg.eml"), "rb").read()
want_subject = open(os.path.join(d, "subject.txt"), encoding="utf-8").read()
want_body = open(os.path.join(d, "body.txt"), encoding="utf-8").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
assert str(msg["Subject"]) == want_subject, repr(str(msg["Subject"]))
assert msg.get_content_type() == "text/plain"
assert msg.get_content_charset() == "utf-8"
assert msg["Content-Transfer-Encoding"] == "base64"
assert msg.get_content() == want_body, repr(msg.get_content())
head, sep, b64 = raw.partition(b"\r\n\r\n")
assert sep
assert not b64.endswith(b"\r\n") and not b64.endswith(b"\n")
lines = b64.split(b"\r\n")
assert len(lines) > 2
assert all(len(l) == 76 for l in lines[:-1]), [len(l) for l in lines]
assert 0 < len(lines[-1]) <= 76
for line in head.split(b"\r\n"):
    assert len(line) <= 998
print("ok")
)PY";
  std::ofstream(dir / "check.py") << script;
  // Joins stderr to stdout, so that the traceback of a failed assert lands in `out` and shows in
  // the test's message.
  std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " +
                    dir.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Waits for Python to end, so the directory is removed only when nothing reads from it any more.
  int status = pclose(p);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

TEST(SplitBase64ToLinesTest, Pieces) {
  // An empty text has no lines at all, not one empty line.
  EXPECT_EQ(SplitBase64ToLines("", 76), std::vector<std::string>{});
  EXPECT_EQ(SplitBase64ToLines("abcdefg", 3),
            (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(SplitBase64ToLines("abcdef", 3),
            (std::vector<std::string>{"abc", "def"}));
  // A width of 0 means no splitting: the text comes back as one piece.
  EXPECT_EQ(SplitBase64ToLines("abc", 0), (std::vector<std::string>{"abc"}));
}

TEST(Rfc2047Test, Encode) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The empty text stays empty, without quotes. Printable ASCII and tabs give a quoted string with
  // quotes and backslashes escaped; a control byte or a letter outside ASCII calls for encoded
  // words.
  const Case cases[] = {
      {"", ""},
      {"Hello", "\"Hello\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"tab\there", "\"tab\there\""},
      {"Привет", "=?utf-8?q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?="},
      // 64 characters of Q text: the last one goes into a second word.
      {"Привет мир_=?",
       "=?utf-8?q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82_=D0=BC=D0=B8=D1=80=5F="
       "3D?= =?utf-8?q?=3F?="},
      // A special character chooses the B encoding.
      {"Привет, мир", "=?utf-8?b?0J/RgNC40LLQtdGCLCDQvNC40YA=?="},
      {"a\x01", "=?utf-8?q?a=01?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRFC2047(c.text), c.want) << c.text;
  }
}

TEST(Rfc2047Test, LongTextsSplitIntoShortWords) {
  std::string q_text, b_text;
  for (int i = 0; i < 10; ++i)
    q_text += "Съешь же ещё этих мягких французских булок ";
  b_text = q_text + "(да выпей чаю)";
  // The second text adds parentheses, special characters like the comma that chose the B encoding
  // above, so that both encodings have to be split.
  for (const std::string& text : {q_text, b_text}) {
    std::string enc = EncodeRFC2047(text);
    size_t words = 0;
    for (size_t pos = 0; pos < enc.size();) {
      size_t sp = enc.find(' ', pos);
      // The last word has no space after it; taking the end of the text puts `pos` past the end
      // and stops the loop.
      if (sp == std::string::npos) sp = enc.size();
      std::string word = enc.substr(pos, sp - pos);
      // RFC 2047 allows an encoded word 75 characters, with its charset, encoding and delimiters
      // counted in.
      EXPECT_LE(word.size(), 75u) << word;
      EXPECT_TRUE(word.starts_with("=?utf-8?") && word.ends_with("?=")) << word;
      ++words;
      pos = sp + 1;
    }
    EXPECT_GT(words, 5u);
    EXPECT_EQ(DecodeRFC2047(enc), text);  // no character split between words
  }
}

TEST(Rfc2047Test, DecodeRoundTripsCyrillic) {
  // The last text holds characters with a meaning of their own in Q words: '_' stands for a blank,
  // '=' starts an escape and "?=" ends the word.
  for (const char* text :
       {"Привет", "Привет, мир", "Ёлка и ёж: 100% «кавычки»", "Тест_=?"}) {
    EXPECT_EQ(DecodeRFC2047(EncodeRFC2047(text)), text);
  }
}

TEST(Rfc2047Test, Decode) {
  struct Case {
    const char* text;
    const char* want;
  };
  // White space between two decoded words is dropped, a folded line break included, but it stays
  // beside plain text or a word that does not decode. A byte outside US-ASCII in a word of that
  // charset becomes U+FFFD.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"=?UTF-8?B?0J/RgNC40LLQtdGC?= \r\n =?utf-8?Q?_=d0=bc=D0=B8=D1=80?=",
       "Привет мир"},
      {"Re: =?utf-8?q?=D0=B4=D0=B0?= ok", "Re: да ok"},
      {"a =?ISO-8859-1?Q?caf=E9?= b", "a café b"},
      {"=?us-ascii?q?caf=E9?=", "caf\uFFFD"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      // Words that do not decode stay as they are.
      {"=?utf-8?b?!!!?= =?utf-8?q?ok?=", "=?utf-8?b?!!!?= ok"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?utf-8?q?bad=4?=", "=?utf-8?q?bad=4?="},
      {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
      // Another charset: the whole input unchanged.
      {"=?koi8-r?B?8NLJ18XU?=", "=?koi8-r?B?8NLJ18XU?="},
      {"=?utf-8?q?ok?= =?windows-1251?q?=CF?=",
       "=?utf-8?q?ok?= =?windows-1251?q?=CF?="},
      // An empty result: the input unchanged.
      {"=?utf-8?q?"
       "?=",
       "=?utf-8?q?"
       "?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeRFC2047(c.text), c.want) << c.text;
  }
}

TEST(CrlfTest, BareLineFeedsBecomeCrlf) {
  struct Case {
    std::string in, text;
  };
  // Only a line feed without a CR before it gains one; lone CRs stay as they are. Invalid UTF-8 is
  // replaced on the way, so the byte FF becomes U+FFFD.
  const Case cases[] = {
      {"", ""},
      {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\r\n\r", "\r\r\n\r"},
      {"я\n", "я\r\n"},
      {"\xFF\n", "\uFFFD\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringCrlf(c.in), c.text);
  }
}

TEST(Base64Test, RoundTripAndErrors) {
  // The lengths run through each kind of padding: "f" needs two '=', "fo" one and "foo" none.
  for (std::string s :
       {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xFF\x00\x01"}) {
    std::string enc = internal::Base64Encode(s);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(internal::Base64Decode(enc), s);
  }
  EXPECT_EQ(internal::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(internal::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(internal::Base64Decode("Zm9v\r\nYmFy"), "foobar");
  // Line breaks inside the text are skipped, as above, but a blank is an error, as are missing or
  // misplaced padding and foreign characters.
  for (const char* bad :
       {"Zm9", "Zm9v YmFy", "Zm=v", "====", "Z===", "Zm9v*mFy"}) {
    EXPECT_FALSE(internal::Base64Decode(bad).has_value()) << bad;
  }
}

// Bytes whose encoding uses the two letters where the alphabets differ.
TEST(Base64Test, URLSafeAlphabet) {
  using enum Base64Alphabet;
  // The first three bytes split into the six-bit values 62, 63, 62, 63, and the last two into 62,
  // 63, 0: just the two letters that differ, then "A" and one '='.
  const std::string bytes = "\xFB\xFF\xBF\xFB\xF0";
  EXPECT_EQ(Base64Encode(bytes), "+/+/+/A=");
  EXPECT_EQ(Base64Encode(bytes, kURLSafe), "-_-_-_A=");
  EXPECT_EQ(Base64Decode("-_-_-_A=", kURLSafe), bytes);
  EXPECT_FALSE(Base64Decode("-_-_-_A=").has_value());
  EXPECT_FALSE(Base64Decode("+/+/+/A=", kURLSafe).has_value());

  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  // The alphabet is picked from the text itself. A text that mixes the two fails whichever is
  // picked, and one with none of the differing letters decodes in either. The first result holds
  // NUL bytes, hence its explicit length.
  const Case cases[] = {
      {"AGFAYgBw", std::string("\0a@b\0p", 6)},
      {"-_-_-_A=", bytes},
      {"+/+/-_A=", std::nullopt},  // both alphabets at once
      {"=", std::nullopt},
      {"*", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text, Base64AlphabetOf(c.text)), c.decoded)
        << c.text;
  }
}

}  // namespace
}  // namespace vorn::helpers
