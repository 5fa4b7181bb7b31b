/*
 * Signs messages with a new key for each test and lets outside verifiers judge the result. The
 * fixture makes the key with createKeyForDomain, reads its PEM back for Sign and writes its DNS
 * line to a file, so a passing check also shows that both stored forms belong to one pair. Verify
 * hands message and DNS line to a Python script, whose output is either "ok" or complaints that
 * name the verifier. Other checks look at the text of the signature field itself.
 */
#include "dkim/sign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dkim/keys.h"
#include "testing/netns_dns.h"

namespace vorn::dkim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::Shell;

// Used for making the key and for signing alike, since the TXT record's name and the signature's
// d= tag both come from it.
constexpr char kDomain[] = "example.test";

class SignTest : public ::testing::Test {
 protected:
  // Runs before each test, so no key or file passes from one test to another. A failed ASSERT here
  // keeps the test body from running with an unset key.
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-sign-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why `tmpl` is a writable string and not
    // a constant.
    dir_ = ::mkdtemp(tmpl.data());
    // 1024 bits is the smallest size createKeyForDomain accepts and the quickest to make.
    auto made = createKeyForDomain(context::Context::Background(), kDomain,
                                   "sel", 1024);
    ASSERT_TRUE(made) << made.error().Text();
    auto key = ParsePrivateKeyPem(made->private_key_pem);
    ASSERT_TRUE(key) << key.error().Text();
    key_ = {*key, "sel"};
    line_file_ = Write("line.txt", made->dns_txt);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps CR LF and bare LF as given, which the tests depend on. The temporary stream
  // closes at the end of its statement, so the file is complete when the path is returned. Writing
  // a name again replaces the file.
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // What receiving servers say of `signed_message`: "ok" when both
  // verifiers accept it.
  std::string Verify(const std::string& signed_message) {
    // Write runs while the command is being put together, so the message is on disk before the
    // script starts.
    return Shell("/usr/bin/python3 " VORN_DKIM_VERIFY " " +
                 Write("msg.eml", signed_message) + " " + line_file_)
        .first;
  }

  std::filesystem::path dir_;
  KeySelector key_;
  // Path of the file with the TXT line for the public half of `key_`.
  std::string line_file_;
};

// Receivers verify every signature, over the bodies and headers mail
// carries. Each message is in the form a delivery sends: a header ended by
// a line of no field has the empty line put before that line.
TEST_F(SignTest, ReceiversVerifyTheSignature) {
  // Builds one field of 30 ids, each after the first on a continuation line of its own.
  std::string references = "References: <0@example.test>";
  for (int i = 1; i < 30; ++i) {
    references += "\r\n\t<" + std::to_string(i) + "@example.test>";
  }
  // Signing works on the encoded text as it stands, so the soft line break, the "=20" and the
  // base64 lines are hashed undecoded.
  const std::string multipart =
      "From: a@example.test\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "  =D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82 =\r\n\tsoft break=20\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
      "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n"
      "--b--\r\n";
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"folded, repeated and blank-laden fields; body with trailing blanks",
       "Received: from x\r\nFrom:  Ann  <a@example.test>\r\nTo: b@example.org"
       "\r\nSubject: a long\r\n\tfolded   subject \r\nTo: c@example.org\r\n"
       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nX-Other: kept unsigned\r\n"
       "\r\nHello  \t world.  \r\n\r\nBye.\r\n\r\n\r\n"},
      {"empty body", "From: a@example.test\r\nSubject: nothing\r\n\r\n"},
      {"only the first listed field", "From: a@example.test\r\n\r\nx\r\n"},
      {"header fields alone", "From: a@example.test\r\nSubject: s\r\n"},
      {"header fields alone, the last line unended",
       "From: a@example.test\r\nSubject: s"},
      {"leading blanks and tabs",
       "From: a@example.test\r\nSubject: indented\r\n\r\n  two blanks\r\n"
       "\tone tab\r\n \t mixed  runs\there\r\n>  quoted\r\n"},
      {"space-stuffed flowed text and indented HTML",
       "From: a@example.test\r\nContent-Type: text/plain; format=flowed\r\n"
       "\r\n From the start \r\nflowed \r\n<html>\r\n  <body>\r\n    <p>x"
       "</p>\r\n  </body>\r\n</html>\r\n"},
      {"empty lines, some of blanks, at the end",
       "From: a@example.test\r\n\r\nx\r\n\r\n \t\r\n\r\n"},
      {"bare LFs, the last line unended",
       "From: a@example.test\nSubject: lf\n\tfolded\n\n  indented\nend \n"
       "\nlast"},
      {"long and folded fields",
       "From: a@example.test\r\nSubject: " + std::string(900, 'x') + "\r\n" +
           references +
           "\r\nTo: b@example.org,\r\n \t c@example.org\r\n\r\n"
           "x\r\n"},
      {"a line of no field",
       "From: a@example.test\r\nSubject: d\r\n\r\nno field here\r\n"
       "To: b@example.org\r\n\r\nbody\r\n"},
      {"an mbox From line, below the trace field",
       "Received: from x\r\nMessage-ID: <q@x>\r\n\r\n"
       "From ann@x.test Mon Jan  1 00:00:00 2024\r\nFrom: Ann <ann@x.test>\r\n"
       "Subject: mbox\r\n\r\nbody\r\n"},
      {"no From field", "Subject: s\r\n\r\nx\r\n"},
      {"8-bit text",
       "From: \xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0 <a@example.test>\r\n"
       "Subject: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82  !\r\n\r\n"
       "  \xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82 \r\n"},
      {"base64 and quoted-printable parts", multipart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Sign(c.message, kDomain, key_, 1797235200);
    // A failed ASSERT ends the whole test, so the cases after it don't run; the EXPECTs below let
    // the loop go on.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_THAT(*got, StartsWith("DKIM-Signature: v=1; a=rsa-sha256; "
                                 "c=relaxed/relaxed; d=example.test; s=sel;"));
    // Sign may only put text in front: the end of the result has to equal the message byte for
    // byte, with its line ends, blanks and a missing last line end kept.
    EXPECT_EQ(got->substr(got->size() - c.message.size()), c.message);
    EXPECT_EQ(Verify(*got), "ok\n");
  }
}

// The fields signed are those the message's reader finds in its header,
// by the reader's names; From is named also where there is none. A message
// in the form a delivery sends (`as_sent`: its header ends at an empty
// line) verifies; python3-dkim's parser refuses a field name with blanks
// before the colon or with 8-bit bytes, so Mail::DKIM alone judges those.
TEST_F(SignTest, SignsTheFieldsOfTheHeaderTheReaderFinds) {
  // `names` runs from "h=" to the closing semicolon and so pins the whole list: "h=From;" doesn't
  // match "h=From:To;". The names appear in the spelling of kSignedHeaders, so a field written
  // "subject" is listed as "Subject".
  struct Case {
    const char* name;
    const char* message;
    const char* names;
    bool as_sent;
  } cases[] = {
      {"a line of no field ends the header",
       "From: a@example.test\r\nSubject: d\r\nno field here\r\n"
       "To: b@example.org\r\n\r\nx\r\n",
       "h=From:Subject;", false},
      {"blanks before the colon",
       "From : a@example.test\r\nsubject\t: s\r\n\r\nx\r\n", "h=From:Subject;",
       true},
      {"an 8-bit name is a field's",
       "\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\nTo: b@example.org\r\n\r\nx\r\n",
       "h=From:To;", true},
      {"folds with bare LFs", "Subject: a\n b\nTo: c@example.org\n\nx\n",
       "h=From:Subject:To;", true},
      // Below the signature an mbox line is no longer first: it ends the
      // header, and the fields after it are the body's.
      {"an mbox From line first",
       "From ann@x.test Mon Jan  1 00:00:00 2024\r\nFrom: a@example.test\r\n"
       "To: b@example.org\r\n\r\nx\r\n",
       "h=From;", false},
  };
  for (const Case& c : cases) {
    auto got = Sign(c.message, kDomain, key_, 1797235200);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_THAT(*got, HasSubstr(c.names)) << c.name;
    if (c.as_sent) {
      // Complaints start with the verifier's name, so its absence means that Mail::DKIM accepted
      // the message, whatever python3-dkim said.
      EXPECT_THAT(Verify(*got), Not(HasSubstr("Mail::DKIM"))) << c.name;
    }
  }
}

// The message has its fields in another order than kSignedHeaders. From comes first in the result
// though it stands near the end, To is named once for each of its two instances, and X-Mailer,
// which isn't in the list, is left out.
TEST_F(SignTest, SignsTheListedFieldsInListOrder) {
  std::string message =
      "To: b@example.org\r\nX-Mailer: m\r\nDate: Mon, 14 Dec 2026 10:00:00 "
      "+0000\r\nTo: c@example.org\r\nFrom: a@example.test\r\nList-Id: l\r\n\r\n"
      "x\r\n";
  auto got = Sign(message, kDomain, key_, 1797235200);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(*got, HasSubstr("h=From:Date:To:To:List-Id;"));
  EXPECT_THAT(*got, HasSubstr("t=1797235200;"));
}

TEST_F(SignTest, AChangedSignedFieldOrBodyFailsVerification) {
  std::string message =
      "From: a@example.test\r\nSubject: original\r\n\r\nThe body.\r\n";
  auto got = Sign(message, kDomain, key_, 1797235200);
  ASSERT_TRUE(got) << got.error().Text();
  // The first change hits a signed header field and the second the body, which is covered through
  // the bh= hash. The second alters just the case of one letter, as relaxed canonicalization
  // forgives changes in blanks but not in letters.
  for (auto [from, to] : {std::pair{"original", "changed"},
                          std::pair{"The body.", "The bodY."}}) {
    std::string changed = *got;
    changed.replace(changed.find(from), std::string(from).size(), to);
    const std::string verdict = Verify(changed);
    // Both verifiers have to refuse; a single complaint would leave one of these checks failing.
    EXPECT_THAT(verdict, HasSubstr("python3-dkim: verify failed")) << from;
    EXPECT_THAT(verdict, HasSubstr("Mail::DKIM: verify failed")) << from;
  }
}

}  // namespace
}  // namespace vorn::dkim
