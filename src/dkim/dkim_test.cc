#include "dkim/dkim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dkim/keys.h"
#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::dkim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kDomain[] = "example.test";

// Output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"popen failed", -1};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return {out, ::pclose(pipe)};
}

class DkimTest : public ::testing::Test {
 protected:
  DkimTest() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-dkim-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~DkimTest() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  std::string Get(const std::string& key) {
    std::string value;
    Error err = noerrors::PanicToError(
        [&] { value = vornfuncs::MustGetString(ctx, key); });
    EXPECT_FALSE(err) << err.Text();
    return value;
  }

  testing::Generation gen;
  const Context& ctx = gen.ctx;
  std::filesystem::path dir_;
};

// The character strings of the line's record, joined as a resolver does.
std::string RecordText(const std::string& line) {
  std::string joined;
  static const std::regex kString("\"([^\"]*)\"");
  for (std::sregex_iterator it(line.begin(), line.end(), kString), end;
       it != end; ++it) {
    EXPECT_LE((*it)[1].length(), 255) << "a TXT string over 255 characters";
    joined += (*it)[1];
  }
  return joined;
}

TEST_F(DkimTest, GeneratedKeyIsStoredUsableAndPublished) {
  testing::JournalCapture journal;
  ASSERT_FALSE(GenereateNewDkimKeyForDomain(ctx, kDomain, "mail", 2048));
  EXPECT_THAT(gen.db->writes, ElementsAre("dkim|example.test|privateKeyPem",
                                          "dkim|example.test|selector",
                                          "dkim|example.test|dnsTxt"));

  std::string pem = Get("dkim|example.test|privateKeyPem");
  EXPECT_THAT(pem, StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  std::string pem_file = WriteFile("key.pem", pem);
  auto [text, rc] = Shell("openssl rsa -noout -text -in " + pem_file);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_THAT(text, HasSubstr("Private-Key: (2048 bit, 2 primes)"));

  auto line = GetDnsTxt(ctx, kDomain);
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, Get("dkim|example.test|dnsTxt"));
  EXPECT_THAT(*line,
              StartsWith("mail._domainkey.example.test.\tIN\tTXT\t\"v=DKIM1; "
                         "h=sha256; k=rsa; p="));
  // A 2048-bit key does not fit one string.
  EXPECT_THAT(*line, HasSubstr("\" \""));
  std::string record = RecordText(*line);
  auto p = record.find("p=");
  ASSERT_NE(p, std::string::npos);
  auto spki = helpers::Base64Decode(record.substr(p + 2));
  ASSERT_TRUE(spki) << record;
  std::string der_file = WriteFile("pub.der", *spki);
  auto [pub_mod, rc1] =
      Shell("openssl rsa -pubin -inform DER -noout -modulus -in " + der_file);
  auto [priv_mod, rc2] = Shell("openssl rsa -noout -modulus -in " + pem_file);
  ASSERT_EQ(rc1, 0) << pub_mod;
  EXPECT_EQ(pub_mod, priv_mod);

  auto got = GetPrivKeySelector(ctx, kDomain);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->selector, "mail");
  EXPECT_EQ(EVP_PKEY_get_bits(got->key.get()), 2048);
  EXPECT_TRUE(EVP_PKEY_is_a(got->key.get(), "RSA"));

  // A receiving server verifies a signature made with the key against the
  // published line.
  auto [verdict, rc3] =
      Shell("/usr/bin/python3 " VORN_DKIM_CHECK " " + pem_file + " " +
            WriteFile("line.txt", *line) + " mail " + kDomain);
  EXPECT_EQ(rc3, 0);
  EXPECT_EQ(verdict, "ok\n");

  EXPECT_THAT(journal.lines(), IsEmpty());
}

TEST_F(DkimTest, ShortKeyFitsOneString) {
  auto made = createKeyForDomain(ctx, kDomain, "s1.mail-2", 1024);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(std::regex_match(
      made->dns_txt,
      std::regex("s1\\.mail-2\\._domainkey\\.example\\.test\\.\tIN\tTXT\t"
                 "\"v=DKIM1; h=sha256; k=rsa; p=[A-Za-z0-9+/]+=*\"")))
      << made->dns_txt;
}

TEST_F(DkimTest, RefusesWeakOrHugeKeysAndBadSelectors) {
  struct Case {
    std::string selector;
    int bits;
    std::string error;
  };
  const std::string size_error = "key size must be from 1024 to 4096 bits";
  const std::string selector_error = "is not a valid DNS name";
  for (const Case& tc : std::vector<Case>{
           {"mail", 512, size_error},
           {"mail", 1023, size_error},
           {"mail", 4097, size_error},
           {"mail", 16384, size_error},
           {"", 2048, selector_error},
           {"-mail", 2048, selector_error},
           {"mail-", 2048, selector_error},
           {"a..b", 2048, selector_error},
           {"mail.", 2048, selector_error},
           {"ma_il", 2048, selector_error},
           {"ma il", 2048, selector_error},
           {"mail\tIN", 2048, selector_error},
           {std::string(64, 'a'), 2048, selector_error},
       }) {
    SCOPED_TRACE(tc.selector + " " + std::to_string(tc.bits));
    Error err =
        GenereateNewDkimKeyForDomain(ctx, kDomain, tc.selector, tc.bits);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(tc.error));
  }
  EXPECT_THAT(gen.db->writes, IsEmpty());
  // The bounds themselves are allowed.
  EXPECT_FALSE(GenereateNewDkimKeyForDomain(ctx, kDomain, "a", 1024));
  EXPECT_FALSE(
      GenereateNewDkimKeyForDomain(ctx, kDomain, std::string(63, 'b'), 4096));
}

TEST_F(DkimTest, DomainWithoutKey) {
  auto key = GetPrivKeySelector(ctx, kDomain);
  ASSERT_FALSE(key);
  EXPECT_TRUE(commerr::Is(key.error(), ErrNoDkimKeyForDomain));
  auto line = GetDnsTxt(ctx, kDomain);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), ErrNoDkimKeyForDomain);  // bare
  EXPECT_EQ(line.error().Text(), "no dkim key for domain");
  EXPECT_FALSE(RemoveDomainKey(ctx, kDomain));
}

TEST_F(DkimTest, RemovalAndRegeneration) {
  ASSERT_FALSE(GenereateNewDkimKeyForDomain(ctx, kDomain, "one", 1024));
  std::string first = Get("dkim|example.test|privateKeyPem");
  ASSERT_FALSE(GenereateNewDkimKeyForDomain(ctx, "other.test", "x", 1024));
  ASSERT_FALSE(RemoveDomainKey(ctx, kDomain));
  EXPECT_TRUE(commerr::Is(GetPrivKeySelector(ctx, kDomain).error(),
                          ErrNoDkimKeyForDomain));
  EXPECT_EQ(GetDnsTxt(ctx, kDomain).error(), ErrNoDkimKeyForDomain);
  EXPECT_EQ(Get("dkim|example.test|selector"), "");
  EXPECT_TRUE(GetPrivKeySelector(ctx, "other.test"));

  ASSERT_FALSE(GenereateNewDkimKeyForDomain(ctx, kDomain, "two", 1024));
  auto again = GetPrivKeySelector(ctx, kDomain);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->selector, "two");
  EXPECT_NE(Get("dkim|example.test|privateKeyPem"), first);
  EXPECT_THAT(*GetDnsTxt(ctx, kDomain), StartsWith("two._domainkey."));
}

TEST_F(DkimTest, UnreadableStoredKeyFailsWithoutQuotingIt) {
  auto ec =
      Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  ASSERT_EQ(ec.second, 0) << ec.first;
  auto rsa = createKeyForDomain(ctx, kDomain, "mail", 1024);
  ASSERT_TRUE(rsa);
  std::string cut = rsa->private_key_pem;
  cut.erase(cut.size() / 2, 40);
  for (const std::string& stored : {
           std::string("hand-edited secret text"),
           std::string("-----BEGIN RSA PRIVATE KEY-----\nc2VjcmV0\n"
                       "-----END RSA PRIVATE KEY-----\n"),
           ec.first,  // a PEM key, but not PKCS#1 RSA
           cut,
       }) {
    SCOPED_TRACE(stored);
    ASSERT_FALSE(noerrors::PanicToError([&] {
      vornfuncs::MustSetString(ctx, "dkim|example.test|privateKeyPem", stored);
    }));
    auto key = GetPrivKeySelector(ctx, kDomain);
    ASSERT_FALSE(key);
    EXPECT_FALSE(commerr::Is(key.error(), ErrNoDkimKeyForDomain));
    EXPECT_THAT(key.error().Text(), HasSubstr("dkim: the stored private key"));
    EXPECT_THAT(key.error().Text(), Not(HasSubstr("secret")));
    EXPECT_THAT(key.error().Text(), Not(HasSubstr("PRIVATE KEY-----")));
  }
}

TEST_F(DkimTest, StoreFailures) {
  // The first failed write stops the rest; the earlier values stay.
  gen.db->fail_when = [](size_t, const std::string& key) {
    return key == "dkim|example.test|selector";
  };
  Error err = GenereateNewDkimKeyForDomain(ctx, kDomain, "mail", 1024);
  ASSERT_TRUE(err);
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_THAT(err.Text(), Not(HasSubstr("PRIVATE KEY")));
  EXPECT_THAT(gen.db->writes, ElementsAre("dkim|example.test|privateKeyPem",
                                          "dkim|example.test|selector"));
  EXPECT_EQ(GetDnsTxt(ctx, kDomain).error(), ErrNoDkimKeyForDomain);

  gen.db->writes.clear();
  gen.db->fail_when = [](size_t, const std::string& key) {
    return key == "dkim|example.test|privateKeyPem";
  };
  ASSERT_TRUE(RemoveDomainKey(ctx, kDomain));
  EXPECT_THAT(gen.db->writes, ElementsAre("dkim|example.test|privateKeyPem"));

  // Read failures are not "no key".
  gen.db->fail_read_when = [](const std::string&) { return true; };
  auto line = GetDnsTxt(ctx, kDomain);
  ASSERT_FALSE(line);
  EXPECT_FALSE(commerr::Is(line.error(), ErrNoDkimKeyForDomain));
  EXPECT_TRUE(commerr::IsTracedError(line.error()));
  auto key = GetPrivKeySelector(ctx, kDomain);
  ASSERT_FALSE(key);
  EXPECT_FALSE(commerr::Is(key.error(), ErrNoDkimKeyForDomain));
}

}  // namespace
}  // namespace vorn::dkim
