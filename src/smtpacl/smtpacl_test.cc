/*
 * Exercises the IP and sender access lists through their public functions, against a settings
 * store that records its writes and can be told to fail. The fixture reads the raw lists back by
 * key, so a test can tell what was written from what the sorted listings and the yes-or-no tests
 * report. An operation returns an Error that is false on success, which is why setup calls sit
 * inside ASSERT_FALSE. Where a test claims that nothing changed, it clears the recorded writes
 * after its setup and expects them to be still empty at the end.
 */
#include "smtpacl/smtpacl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::smtpacl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

using Op = Error (*)(const Context&, const std::string&);

// One kind of list pair: its keys and its moves.
struct Kind {
  // Used only to label a failure through SCOPED_TRACE, since both kinds run through the same
  // assertions.
  const char* name;
  const char* white_key;
  const char* black_key;
  Op whitelist;
  Op blacklist;
};

// The move test loops over this table, so a further kind of list pair is covered there by adding a
// row.
const Kind kKinds[] = {
    {"ip", kIPWhitelistKey, kIPBlacklistKey, WhitelistIP, BlacklistIP},
    {"sender", kSenderWhitelistKey, kSenderBlacklistKey, WhitelistSender,
     BlacklistSender},
};

class AccessListsTest : public ::testing::Test {
 protected:
  // Must stay above ctx and db: both are references into it, and members are initialized in the
  // order of declaration.
  testing::Generation gen;
  const Context& ctx = gen.ctx;
  std::shared_ptr<testing::RecordingDb>& db = gen.db;

  // Reads the list as stored, in its stored order, bypassing the listing functions, which sort.
  Strings Stored(const std::string& key) {
    return db->GetStringList(ctx, key).value();
  }
};

TEST_F(AccessListsTest, MoveLeavesTheValueOnExactlyOneListOfItsPair) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string value = "192.0.2.5";  // also a plain sender value
    ASSERT_FALSE(kind.blacklist(ctx, value));
    ASSERT_FALSE(kind.blacklist(ctx, value));  // listed once only
    EXPECT_THAT(Stored(kind.black_key), ElementsAre(value));
    // One call has to do both halves of the move: add the value here and take it off the black
    // list.
    ASSERT_FALSE(kind.whitelist(ctx, value));
    EXPECT_THAT(Stored(kind.white_key), ElementsAre(value));
    EXPECT_THAT(Stored(kind.black_key), IsEmpty());
    // Goes back again, so that removal from the opposite list is proved in both directions.
    ASSERT_FALSE(kind.blacklist(ctx, value));
    EXPECT_THAT(Stored(kind.white_key), IsEmpty());
    EXPECT_THAT(Stored(kind.black_key), ElementsAre(value));
  }
}

TEST_F(AccessListsTest, SendersAreStoredLowerCasedAndRemovedInAnyCase) {
  ASSERT_FALSE(WhitelistSender(ctx, "Bob@Example.COM"));
  EXPECT_THAT(Stored(kSenderWhitelistKey), ElementsAre("bob@example.com"));
  // The move to the other list finds it written in yet another case.
  ASSERT_FALSE(BlacklistSender(ctx, "BOB@example.com"));
  EXPECT_THAT(Stored(kSenderWhitelistKey), IsEmpty());
  EXPECT_THAT(Stored(kSenderBlacklistKey), ElementsAre("bob@example.com"));
  // A removal has to fold case as an addition does, or this spelling would not find the stored
  // lower-case value.
  ASSERT_FALSE(UnBlacklistSender(ctx, "bOb@EXAMPLE.com"));
  EXPECT_THAT(Stored(kSenderBlacklistKey), IsEmpty());
}

TEST_F(AccessListsTest, EmptyValuesAndUnknownRemovalsChangeNothing) {
  ASSERT_FALSE(BlacklistIP(ctx, "192.0.2.1"));
  ASSERT_FALSE(WhitelistSender(ctx, "a@example.com"));
  // Forgets the two setup writes, so the final check on writes covers only the calls under test.
  db->writes.clear();
  for (Op move : {WhitelistIP, BlacklistIP, WhitelistSender, BlacklistSender}) {
    EXPECT_FALSE(move(ctx, ""));
  }
  // Removing a value that is on no list counts as success and must not even rewrite the unchanged
  // list.
  for (Op remove :
       {UnWhitelistIP, UnBlacklistIP, UnWhitelistSender, UnBlacklistSender}) {
    EXPECT_FALSE(remove(ctx, ""));
    EXPECT_FALSE(remove(ctx, "192.0.2.99"));
  }
  EXPECT_THAT(db->writes, IsEmpty());
  EXPECT_THAT(Stored(kIPBlacklistKey), ElementsAre("192.0.2.1"));
  EXPECT_THAT(Stored(kSenderWhitelistKey), ElementsAre("a@example.com"));
}

TEST_F(AccessListsTest, ListingsAreInByteOrderWhileTheStoreKeepsAddingOrder) {
  for (const char* ip : {"9.0.0.1", "10.0.0.1", "::1", "mx.example.org"}) {
    ASSERT_FALSE(WhitelistIP(ctx, ip));
  }
  for (const char* s : {"ёж@example.org", "zed@example.org", "*@b.example"}) {
    ASSERT_FALSE(BlacklistSender(ctx, s));
  }
  EXPECT_THAT(Stored(kIPWhitelistKey),
              ElementsAre("9.0.0.1", "10.0.0.1", "::1", "mx.example.org"));
  EXPECT_THAT(WhitelistedIPs(ctx).value(),
              ElementsAre("10.0.0.1", "9.0.0.1", "::1", "mx.example.org"));
  // Bytes above 0x7F sort after every ASCII byte.
  EXPECT_THAT(BlacklistedSenders(ctx).value(),
              ElementsAre("*@b.example", "zed@example.org", "ёж@example.org"));
  EXPECT_THAT(BlacklistedIPs(ctx).value(), IsEmpty());
  EXPECT_THAT(WhitelistedSenders(ctx).value(), IsEmpty());
}

// One wiring check per list through the real store; the matching rules
// themselves are tested with the list tests they use.
TEST_F(AccessListsTest, TestsMatchThroughTheStore) {
  ASSERT_FALSE(BlacklistIP(ctx, "192.0.2.0/24"));
  ASSERT_FALSE(WhitelistIP(ctx, "2001:db8::1"));
  ASSERT_FALSE(WhitelistSender(ctx, "*@example.com"));
  ASSERT_FALSE(BlacklistSender(ctx, "spam*"));
  // Not an address: stored and listed, never matching.
  ASSERT_FALSE(BlacklistIP(ctx, "mail.example.com"));
  EXPECT_THAT(BlacklistedIPs(ctx).value(),
              ElementsAre("192.0.2.0/24", "mail.example.com"));

  const struct {
    bool (*test)(const Context&, const std::string&);
    const char* probe;
    bool listed;
  } cases[] = {
      {IsIPBlacklisted, "192.0.2.77", true},
      {IsIPBlacklisted, "192.0.3.77", false},
      {IsIPBlacklisted, "mail.example.com", false},
      {IsIPWhitelisted, "2001:db8::1", true},
      {IsIPWhitelisted, "2001:db8::2", false},
      {IsIPWhitelisted, "192.0.2.77", false},
      {IsSenderWhitelisted, "A@EXAMPLE.COM", true},
      {IsSenderWhitelisted, "a@example.com.evil", false},
      {IsSenderBlacklisted, "Spammer@x.example", true},
      {IsSenderBlacklisted, "a@example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.test(ctx, c.probe), c.listed) << c.probe;
  }
}

TEST_F(AccessListsTest, ValuesWithControlBytesAreRefusedAndChangeNothing) {
  ASSERT_FALSE(BlacklistSender(ctx, "a@example.com"));
  db->writes.clear();
  const struct {
    Op op;
    std::string value;
  } cases[] = {
      {WhitelistIP, "192.0.2.1\r\n"},
      {BlacklistIP, std::string("192.0.2.1\0", 10)},
      {WhitelistSender, "a@example.com\n"},
      {BlacklistSender, "a\x01@example.com"},
  };
  for (const auto& c : cases) {
    Error err = c.op(ctx, c.value);
    EXPECT_TRUE(commerr::Is(err, ErrControlChars)) << err.Text();
  }
  EXPECT_THAT(db->writes, IsEmpty());
  EXPECT_THAT(Stored(kSenderBlacklistKey), ElementsAre("a@example.com"));
  // A bar is an ordinary character of a local part.
  ASSERT_FALSE(WhitelistSender(ctx, "A|B@example.com"));
  EXPECT_THAT(Stored(kSenderWhitelistKey), ElementsAre("a|b@example.com"));
}

TEST_F(AccessListsTest, StoreFailures) {
  // Lists the address first, so that whitelisting it has to write the black list, which is the
  // write that fails next.
  ASSERT_FALSE(BlacklistIP(ctx, "192.0.2.1"));

  // A failed removal from the opposite list stops the move.
  db->fail_when = [](size_t, const std::string& key) {
    return key == kIPBlacklistKey;
  };
  Error err = WhitelistIP(ctx, "192.0.2.1");
  EXPECT_THAT(err.Text(), HasSubstr("injected failure of smtp_blacklist|ip"));
  // The removal comes before the addition, so a failed move leaves the value off the new list.
  EXPECT_THAT(Stored(kIPWhitelistKey), IsEmpty());

  // A failed addition comes back traced.
  db->fail_when = [](size_t, const std::string& key) {
    return key == kSenderWhitelistKey;
  };
  err = WhitelistSender(ctx, "a@example.com");
  EXPECT_THAT(err.Text(),
              HasSubstr("injected failure of smtp_whitelist|sender"));
  EXPECT_THAT(err.Text(), HasSubstr("TRACE"));
  // Ends the write failures, so that the rest of the test meets failing reads only.
  db->fail_when = nullptr;

  // A list that cannot be read: the listing fails, the test answers no.
  db->fail_read_when = [](const std::string& key) {
    return key == kIPBlacklistKey;
  };
  // Starts capturing only now, so the journal holds nothing from the failed writes above.
  testing::JournalCapture journal;
  auto listed = BlacklistedIPs(ctx);
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().Text(),
              HasSubstr("injected read failure of smtp_blacklist|ip"));
  EXPECT_FALSE(IsIPBlacklisted(ctx, "192.0.2.1"));
  // Two reads fail but a single line is journalled. The assertion is fatal because the next
  // statement indexes the first line.
  ASSERT_EQ(journal.lines().size(), 1u);
  EXPECT_THAT(journal.lines()[0].second,
              HasSubstr("[DEBUG] injected read failure of smtp_blacklist|ip"));
}

}  // namespace
}  // namespace vorn::smtpacl
