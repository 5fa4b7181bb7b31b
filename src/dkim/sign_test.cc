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
using ::testing::StartsWith;
using ::vorn::testing::Shell;

constexpr char kDomain[] = "example.test";

class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-sign-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto made = createKeyForDomain(context::Context::Background(), kDomain,
                                   "sel", 1024);
    ASSERT_TRUE(made) << made.error().Text();
    auto key = ParsePrivateKeyPem(made->private_key_pem);
    ASSERT_TRUE(key) << key.error().Text();
    key_ = {*key, "sel"};
    line_file_ = Write("line.txt", made->dns_txt);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // What a receiving server says of `signed_message`.
  std::string Verify(const std::string& signed_message) {
    return Shell("/usr/bin/python3 " VORN_DKIM_VERIFY " " +
                 Write("msg.eml", signed_message) + " " + line_file_)
        .first;
  }

  std::filesystem::path dir_;
  KeySelector key_;
  std::string line_file_;
};

TEST_F(SignTest, ReceiversVerifyTheSignature) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Sign(c.message, kDomain, key_, 1797235200);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_THAT(*got, StartsWith("DKIM-Signature: v=1; a=rsa-sha256; "
                                 "c=relaxed/relaxed; d=example.test; s=sel;"));
    EXPECT_EQ(got->substr(got->size() - c.message.size()), c.message);
    EXPECT_EQ(Verify(*got), "ok\n");
  }
}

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
  for (auto [from, to] : {std::pair{"original", "changed"},
                          std::pair{"The body.", "The bodY."}}) {
    std::string changed = *got;
    changed.replace(changed.find(from), std::string(from).size(), to);
    EXPECT_THAT(Verify(changed), StartsWith("verify failed")) << from;
  }
}

}  // namespace
}  // namespace vorn::dkim
