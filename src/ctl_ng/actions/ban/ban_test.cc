// The banned-address pages over a real settings database holding the
// first-run defaults (bans last 60 minutes).
#include "ctl_ng/actions/ban/ban.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "lib/vornsettings/settings.h"
#include "security/keys.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::ctl_ng::actions::ban {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with three bans, one of them expired: 7200 seconds are 120 minutes, twice the
// default ban time. The tests read the database directly to see what a page has really changed.
class BanPagesTest : public ::testing::Test {
 protected:
  BanPagesTest() {
    EXPECT_FALSE(vornsettings::InitSettings(ctx));
    const int64_t now = std::time(nullptr);
    // Banned in this order; the last one two hours ago.
    for (const auto& [ip, at] :
         {std::pair{"10.0.0.9", now}, std::pair{"10.0.0.10", now},
          std::pair{"192.0.2.1", now - 7200}}) {
      // A ban is two records: the address on the shared list and the time of the ban under a key
      // made from the address.
      EXPECT_FALSE(db->StrListAppend(ctx, security::kBannedKey, ip));
      EXPECT_FALSE(db->SetInt(ctx, security::BanTimeKey(ip), at));
    }
    // Forgets the writes of the setup, so that `writes` holds only what a test causes.
    db->writes.clear();
  }

  // `ctx` and `db` refer into `gen`, so it has to be declared before them.
  testing::Generation gen;
  const Context& ctx = gen.ctx;
  std::shared_ptr<testing::RecordingDb>& db = gen.db;
  Session session;

  std::vector<std::string> Banned() {
    return db->GetStringList(ctx, security::kBannedKey).value();
  }
};

TEST_F(BanPagesTest, ListsInBanOrderAfterLiftingExpiredBans) {
  std::string html = ListPage(ctx, &session, {}).Block.Html(0);
  EXPECT_LT(html.find("<td>10.0.0.9</td>"), html.find("<td>10.0.0.10</td>"));
  EXPECT_THAT(html, Not(HasSubstr("192.0.2.1")));
  EXPECT_THAT(Banned(), ElementsAre("10.0.0.9", "10.0.0.10"));
  // After the lift the ban time reads as 0.
  EXPECT_EQ(db->GetInt(ctx, security::BanTimeKey("192.0.2.1")).value(), 0);
}

TEST_F(BanPagesTest, UnBanOnlyTouchesBannedAddresses) {
  // A ban time without its address on the list, as an interrupted lift
  // leaves it: no value posted reaches it.
  ASSERT_FALSE(db->SetInt(ctx, security::BanTimeKey("192.0.2.50"), 1));
  // The check after the loop allows exactly two writes. The first pass makes them by lifting the
  // expired ban, and the other passes must add none.
  db->writes.clear();
  // An address with a ban time but not on the list, an empty value, and a banned address with a
  // tail, which shows that the whole value has to match.
  for (const char* ip : {"192.0.2.50", "", "10.0.0.9|x"}) {
    std::string html = UnBan(ctx, &session, {{"ip", ip}}).Block.Html(0);
    EXPECT_THAT(html, HasSubstr("<td>10.0.0.9</td>")) << ip;
  }
  // Only the expired ban was lifted.
  EXPECT_THAT(db->writes, ElementsAre(security::kBannedKey,
                                      security::BanTimeKey("192.0.2.1")));
  EXPECT_EQ(db->GetInt(ctx, security::BanTimeKey("192.0.2.50")).value(), 1);

  tk::Result page = UnBan(ctx, &session, {{"ip", "10.0.0.9"}});
  EXPECT_THAT(Banned(), ElementsAre("10.0.0.10"));
  EXPECT_EQ(db->GetInt(ctx, security::BanTimeKey("10.0.0.9")).value(), 0);
  EXPECT_THAT(page.Block.Html(0), Not(HasSubstr("10.0.0.9")));

  // Lifting the last ban leads to the notice for an empty list.
  page = UnBan(ctx, &session, {{"ip", "10.0.0.10"}});
  EXPECT_THAT(page.Block.Html(0), HasSubstr("alert-secondary\" role=\"alert\">"
                                            "Нет заблокированных адресов IP"));
}

TEST_F(BanPagesTest, FailuresShowTheErrorPage) {
  struct {
    const char* name;
    actFunc page;
    Params params;
    bool fail_read;          // reading the ban list fails
    std::string fail_write;  // the key whose writes fail
  } cases[] = {
      {"list unreadable", ListPage, {}, true, ""},
      {"lifting an expired ban fails",
       ListPage,
       {},
       false,
       security::BanTimeKey("192.0.2.1")},
      {"list unreadable on unbanning", UnBan, {{"ip", "10.0.0.9"}}, true, ""},
      {"unbanning fails",
       UnBan,
       {{"ip", "10.0.0.9"}},
       false,
       security::BanTimeKey("10.0.0.9")},
  };
  // The cases share one database, so their order counts: the second needs the expired ban, which
  // the first leaves in place because it fails at reading the list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->fail_read_when = [&](const std::string& key) {
      return c.fail_read && key == security::kBannedKey;
    };
    // Picks the failing write by its key and not by its position, so other writes before it still
    // succeed.
    db->fail_when = [&](size_t, const std::string& key) {
      return key == c.fail_write;
    };
    testing::JournalCapture journal;
    tk::Result page = c.page(ctx, &session, c.params);
    EXPECT_EQ(page.Title, "Ошибка");
    ASSERT_FALSE(journal.lines().empty());
    // Finding the planted error in the journal shows that the page failed for the intended reason.
    EXPECT_THAT(journal.lines().back().second, HasSubstr("injected"));
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::ban
