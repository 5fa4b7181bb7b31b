/*
 * Runs the migration functions against a test settings database and checks both their answers and
 * the keys they write. SetSettings usually prepares the state, then the getters, address functions
 * or DelSettings are checked against it. The database's list of written keys shows the order of
 * writes and proves that a refused change wrote nothing, so tests clear it after their setup. Its
 * failure hooks make chosen reads or writes fail.
 */
#include "migration/migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornsettings/settings.h"
#include "migration/keys.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::migration {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Makes old.example and local.example mail storages of this server, which is what
// CheckVirtualDomain compares a virtual domain with. The tests mostly migrate old.example and use
// local.example as a name that must be refused.
class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "old.example", .PluginName = "maildirStorage"}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "local.example", .PluginName = "maildirStorage"}));
  }

  std::string Reverse(const std::string& virtual_domain) {
    // The fallback text keeps a failed read apart from the empty string of a missing entry.
    return Virtual2DomKey(virtual_domain).Get(ctx).value_or("read failed");
  }

  // Declared before gen, so it is constructed first and destroyed after it.
  testing::JournalCapture journal;
  testing::Generation gen;
  // Refers into gen, so it has to be declared after it.
  const Context& ctx = gen.ctx;
};

// The unbracketed IPv6 entries are dropped because their last group can't be told from a port:
// "2001:db8::1" is cut to "2001:db8:", which has no brackets. "[2001:db8::3" is cut to
// "[2001:db8:" and fails for want of the closing one.
TEST_F(MigrationTest, OldServersAreKeptUnlessBareIPv6) {
  ASSERT_FALSE(SetSettings(
      ctx, "old.example", "virt.example", {},
      {"mx1", "mx1:2525", "1.2.3.4:25", "[2001:db8::1]:25", "2001:db8::1", "",
       "  [2001:db8::2] \r", "2001:db8::1:25", "[2001:db8::3"}));
  EXPECT_THAT(*GetOtherServers(ctx, "old.example"),
              ElementsAre("mx1", "mx1:2525", "1.2.3.4:25", "[2001:db8::1]:25",
                          "[2001:db8::2]"));
}

TEST_F(MigrationTest, AddressesMoveBetweenRealAndVirtualDomain) {
  ASSERT_FALSE(SetSettings(ctx, "old.example", "virt.example", {}, {}));
  struct {
    std::string address, to_virtual, from_virtual;
  } cases[] = {
      {"John@Old.example", "john@virt.example", "John@Old.example"},
      {"John@virt.example", "John@virt.example", "John@old.example"},
      {"Ann@Other.example", "Ann@Other.example", "Ann@Other.example"},
      {"john@old.example@x", "john@virt.example", "john@old.example@x"},
      {"nobody", "nobody", "nobody"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*ToVirtual(ctx, c.address), c.to_virtual) << c.address;
    EXPECT_EQ(*FromVirtual(ctx, c.address), c.from_virtual) << c.address;
  }
  EXPECT_EQ(*VirtualDomByDom(ctx, "old.example"), "virt.example");
  EXPECT_EQ(DomByVirtual(ctx, "virt.example"), "old.example");
  // The reverse index holds virtual names only, so the real domain isn't found in it.
  EXPECT_EQ(DomByVirtual(ctx, "old.example"), std::nullopt);
  EXPECT_TRUE(EnabledForDom(ctx, "old.example"));
  EXPECT_FALSE(EnabledForDom(ctx, "other.example"));
}

// Covers a display name, a blank line and a line with a trailing "\r"; two addresses remain of the
// three lines.
TEST_F(MigrationTest, LocalEmailsAreStoredParsedAndMatchInAnyCase) {
  ASSERT_FALSE(SetSettings(
      ctx, "old.example", "virt.example",
      {"John Doe <John@Old.example>", "", " ann@OLD.example\r"}, {}));
  EXPECT_THAT(*GetLocalEmails(ctx, "old.example"),
              ElementsAre("john@old.example", "ann@old.example"));
  EXPECT_EQ(*CountLocalEmails(ctx, "old.example"), 2);
  for (const char* address :
       {"john@old.example", "JOHN@OLD.EXAMPLE", "Ann@Old.Example"}) {
    EXPECT_TRUE(IsLocalEmail(ctx, address)) << address;
  }
  for (const char* address : {"bob@old.example", "john@virt.example", "john"}) {
    EXPECT_FALSE(IsLocalEmail(ctx, address)) << address;
  }

  // A line that is not one address refuses the whole change.
  gen.db->writes.clear();
  // The second line is well formed but parses to two addresses, which is refused just like text
  // that is no address.
  for (const char* line : {"not an address", "a@old.example, b@old.example"}) {
    commerr::Error err =
        SetSettings(ctx, "old.example", "virt.example", {line}, {"mx2"});
    EXPECT_THAT(err.Text(), HasSubstr("invalid email")) << line;
  }
  // Lines are parsed before anything is written, so not even the Enabled key is touched and the
  // two stored addresses stay.
  EXPECT_THAT(gen.db->writes, IsEmpty());
  EXPECT_EQ(*CountLocalEmails(ctx, "old.example"), 2);
}

// The refusals cover a name held by another domain, a local domain in another letter case, and a
// domain named as its own virtual domain.
TEST_F(MigrationTest, VirtualDomainThatIsTakenOrLocalIsRefused) {
  ASSERT_FALSE(SetSettings(ctx, "old.example", "virt.example", {}, {}));
  gen.db->writes.clear();
  struct {
    std::string domain, virtual_domain, error;
  } cases[] = {
      {"new.example", "virt.example",
       "virtual domain virt.example is already used by old.example"},
      {"new.example", "Local.Example",
       "virtual domain Local.Example is a local domain"},
      {"old.example", "old.example",
       "virtual domain old.example is a local domain"},
  };
  for (const auto& c : cases) {
    commerr::Error err = SetSettings(ctx, c.domain, c.virtual_domain, {}, {});
    // The text is compared without its trace, while commerr::Is has to find the cause in the error
    // as returned. CheckVirtualDomain called directly must give the same text.
    EXPECT_EQ(commerr::UnTrace(err).Text(), c.error);
    EXPECT_TRUE(commerr::Is(err, ErrVirtualDomainTaken)) << c.error;
    EXPECT_EQ(
        commerr::UnTrace(CheckVirtualDomain(ctx, c.domain, c.virtual_domain))
            .Text(),
        c.error);
  }
  EXPECT_THAT(gen.db->writes, IsEmpty());
  // Setting a domain's own virtual domain again is no conflict.
  EXPECT_FALSE(
      SetSettings(ctx, "old.example", "virt.example", {"a@old.example"}, {}));
}

// Follows the reverse entry through two changes: v1 to v2, where the old entry is deleted, and v2
// to v3, where it has passed to another domain and must stay.
TEST_F(MigrationTest, ChangingTheVirtualDomainDropsTheOldReverseEntry) {
  ASSERT_FALSE(SetSettings(ctx, "old.example", "v1.example", {}, {}));
  ASSERT_FALSE(SetSettings(ctx, "old.example", "v2.example", {}, {}));
  EXPECT_EQ(Reverse("v1.example"), "");
  EXPECT_EQ(Reverse("v2.example"), "old.example");
  // Without its reverse entry v1.example is an ordinary domain, so the address comes back
  // unchanged.
  EXPECT_EQ(*FromVirtual(ctx, "a@v1.example"), "a@v1.example");

  // An old entry that meanwhile stands for another domain is left alone.
  ASSERT_FALSE(Virtual2DomKey("v2.example").Set(ctx, "other.example"));
  ASSERT_FALSE(SetSettings(ctx, "old.example", "v3.example", {}, {}));
  EXPECT_EQ(Reverse("v2.example"), "other.example");
  EXPECT_EQ(Reverse("v3.example"), "old.example");
}

TEST_F(MigrationTest, SetSettingsWritesInOrderAndStopsAtTheFirstFailure) {
  gen.db->writes.clear();
  // Fails the fourth of the five writes, so that there are writes before it to keep and one after
  // it to skip.
  gen.db->fail_when = [](size_t, const std::string& key) {
    return key == "MigrationMode|old.example|LocalEmails";
  };
  commerr::Error err = SetSettings(ctx, "old.example", "virt.example",
                                   {"a@old.example"}, {"mx1"});
  EXPECT_THAT(err.Text(), HasSubstr("injected failure"));
  // The failing key is listed too, because the database records the attempt. OtherServers is
  // absent: the failure ended the sequence before it.
  EXPECT_THAT(gen.db->writes,
              ElementsAre("MigrationMode|old.example|Enabled",
                          "MigrationMode|old.example|VirtualDomain",
                          "MigrationMode|Virtual2Dom|virt.example",
                          "MigrationMode|old.example|LocalEmails"));
  // The writes before the failure are not rolled back, so the domain already counts as migrating,
  // with no old servers stored.
  EXPECT_TRUE(EnabledForDom(ctx, "old.example"));
  EXPECT_THAT(*GetOtherServers(ctx, "old.example"), IsEmpty());
}

TEST_F(MigrationTest, DelSettingsRemovesEveryKeyInOrder) {
  ASSERT_FALSE(SetSettings(ctx, "old.example", "virt.example",
                           {"a@old.example"}, {"mx1"}));
  gen.db->writes.clear();
  ASSERT_FALSE(DelSettings(ctx, "old.example"));
  // The reverse entry goes before the VirtualDomain key that names it, unlike in SetSettings,
  // which writes VirtualDomain first.
  EXPECT_THAT(gen.db->writes,
              ElementsAre("MigrationMode|old.example|Enabled",
                          "MigrationMode|Virtual2Dom|virt.example",
                          "MigrationMode|old.example|VirtualDomain",
                          "MigrationMode|old.example|LocalEmails",
                          "MigrationMode|old.example|OtherServers"));
  EXPECT_FALSE(EnabledForDom(ctx, "old.example"));
  EXPECT_EQ(DomByVirtual(ctx, "virt.example"), std::nullopt);
  EXPECT_THAT(*GetLocalEmails(ctx, "old.example"), IsEmpty());

  // A domain that never migrated: its keys and the empty reverse key.
  gen.db->writes.clear();
  ASSERT_FALSE(DelSettings(ctx, "new.example"));
  // The second write, right after Enabled. No virtual domain is stored for new.example, so the
  // reverse key ends at its last "|".
  EXPECT_EQ(gen.db->writes.at(1), "MigrationMode|Virtual2Dom|");
}

TEST_F(MigrationTest, UnreadableSettingsAnswerSafely) {
  ASSERT_FALSE(SetSettings(ctx, "old.example", "virt.example", {}, {}));
  ASSERT_FALSE(vornsettings::FromContext(ctx).Srv.MigrationMode.Set(ctx, true));
  EXPECT_TRUE(Enabled(ctx));
  gen.db->fail_read_when = [](const std::string&) { return true; };
  EXPECT_FALSE(Enabled(ctx));
  EXPECT_FALSE(EnabledForDom(ctx, "old.example"));
  EXPECT_EQ(DomByVirtual(ctx, "virt.example"), std::nullopt);
  // One line each from Enabled, EnabledForDom and DomByVirtual, which hide the failure from their
  // callers. The count is taken before the calls below, which return their errors instead.
  EXPECT_EQ(journal.lines().size(), 3u);
  EXPECT_FALSE(VirtualDomByDom(ctx, "old.example"));
  EXPECT_FALSE(GetLocalEmails(ctx, "old.example"));
  EXPECT_FALSE(GetOtherServersIPs(ctx, "old.example"));
  // An Error is true when it is set, whereas a Result is true on success, so this too expects a
  // failure.
  EXPECT_TRUE(DelSettings(ctx, "old.example"));

  // Migration on for the domain, but its virtual domain unreadable.
  gen.db->fail_read_when = [](const std::string& key) {
    // Enabled stays readable, so ToVirtual gets past its first test and has to report the failed
    // read rather than return the address unchanged.
    return key == "MigrationMode|old.example|VirtualDomain";
  };
  EXPECT_FALSE(ToVirtual(ctx, "john@old.example"));
}

TEST_F(MigrationTest, OldServersResolveWithTheSystemResolver) {
  ASSERT_FALSE(SetSettings(
      ctx, "old.example", "virt.example", {},
      {"127.0.0.1:25", "[::1]:2525", "[::1]", "127.0.0.1", "127.0.0.2"}));
  EXPECT_THAT(*GetOtherServersIPs(ctx, "old.example"),
              ElementsAre("127.0.0.1", "[::1]", "127.0.0.2"));
}

}  // namespace
}  // namespace vorn::migration
