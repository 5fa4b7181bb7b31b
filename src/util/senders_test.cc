/*
 * Runs the sender tests against a generation with fake plugins and a settings store whose reads
 * can be made to fail. The fixture loads the plugins and then gives each of two domains its
 * storage, so every fixture test starts from the same local domains. The tests vary the address,
 * the local part setting or the failing key, and count captured journal lines to see which
 * failures were written.
 */
#include "util/senders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornsettings/settings.h"
#include "plugins/loader.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::util {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Two local domains: cal.example, whose storage offers calendars, and
// plain.example, whose storage does not.
class SendersTest : public ::testing::Test {
 protected:
  SendersTest() {
    // Builds bare fakes for the plugin kinds to which these tests give no behaviour of their own.
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<testing::FakePlugin<>>(name, kind);
    };
    calendars->actions["supports_calendars"] = [](vorntypes::Params) {
      return commerr::Result<std::any>(true);
    };
    plain->actions["supports_calendars"] = [](vorntypes::Params) {
      return commerr::Result<std::any>(false);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {calendars, plain, other("udb", vorntypes::kUserDB),
              other("queue", vorntypes::kSmtpQueue),
              other("sdb", vorntypes::kSettingsDb)}));
    // The plugin names here have to match those the two fakes are made with below, since a domain
    // is tied to its storage by name.
    for (auto [domain, plugin] : {std::pair{"cal.example", "calStore"},
                                  std::pair{"plain.example", "plainStore"}}) {
      EXPECT_FALSE(vornfuncs::SetMailStorage(
          ctx, {.MailDomain = domain, .PluginName = plugin}));
    }
  }

  // Makes reads of "MailStorages" fail from here on, which breaks the listing of local domains.
  // The predicate stays until a test assigns another.
  void FailStorageList() {
    gen.db->fail_read_when = [](const std::string& key) {
      return key == "MailStorages";
    };
  }

  // Declared before `ctx`, which refers into it: members are initialised in this order.
  testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<testing::FakeMailstorage> calendars =
      std::make_shared<testing::FakeMailstorage>("calStore");
  std::shared_ptr<testing::FakeMailstorage> plain =
      std::make_shared<testing::FakeMailstorage>("plainStore");
};

TEST_F(SendersTest, IsCalendarSender) {
  struct Case {
    std::string lp_setting, address;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"", "calendars@cal.example", true},
           {"", "calendars@cal.example@elsewhere", true},
           {"", "Calendars@cal.example", false},
           {"", "calendars@CAL.example", false},
           {"", "calendars@plain.example", false},
           {"", "calendars@other.example", false},
           {"", "calendars", false},
           {"cal", "cal@cal.example", true},
           {"cal", "calendars@cal.example", false},
       }) {
    SCOPED_TRACE(c.lp_setting + " " + c.address);
    // Set anew for each row, the empty value included, so that no row inherits the local part of
    // the one before.
    ASSERT_FALSE(
        vornsettings::FromContext(ctx).Cals.SenderLP.Set(ctx, c.lp_setting));
    auto got = IsCalendarSender(ctx, c.address);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(SendersTest, CalendarSenderFailuresAreDebugLinesAndReturned) {
  FailStorageList();
  testing::JournalCapture journal;
  auto got = IsCalendarSender(ctx, "calendars@cal.example");
  ASSERT_FALSE(got);
  // The error comes back traced and is also written once, so a caller that logs it again would
  // double the line.
  EXPECT_TRUE(commerr::IsTracedError(got.error()));
  EXPECT_THAT(journal.lines(), SizeIs(1));
  // An address without "@" never reaches the settings.
  EXPECT_TRUE(IsCalendarSender(ctx, "calendars"));

  // Replaces the earlier predicate: the domain lists can be read again and only the local part
  // fails, which reaches the last error path of IsCalendarSender.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "CalSenderLP";
  };
  // A Result is true when it holds an answer, so this expects a failure and not the answer false.
  EXPECT_FALSE(IsCalendarSender(ctx, "calendars@cal.example"));
  EXPECT_TRUE(noerrors::PanicToError([&] { CalendarSenderLP(ctx); }));
}

TEST_F(SendersTest, IsDeliveryDaemon) {
  struct Case {
    std::string sender;
    bool want;
    // Stays 0 for a sender that parses, whether it matches or not; only the two senders that do
    // not parse leave a line.
    size_t debug_lines = 0;
  };
  for (const Case& c : std::vector<Case>{
           {"delivery-daemon@cal.example", true},
           {"Notices <DELIVERY-DAEMON@Plain.Example>", true},
           {"delivery-daemon@other.example", false},
           {"someone@cal.example", false},
           {"<<broken", false, 1},
           {"", false, 1},
       }) {
    SCOPED_TRACE(c.sender);
    // A capture for each row, so that the lines of one row are not counted in the next.
    testing::JournalCapture journal;
    EXPECT_EQ(IsDeliveryDaemon(ctx, c.sender), c.want);
    EXPECT_THAT(journal.lines(), SizeIs(c.debug_lines));
  }
  FailStorageList();
  testing::JournalCapture journal;
  EXPECT_FALSE(IsDeliveryDaemon(ctx, "delivery-daemon@cal.example"));
  EXPECT_THAT(journal.lines(), SizeIs(1));
}

TEST(NotExistSenderTest, MatchesThePlaceholderInAnyCase) {
  EXPECT_TRUE(IsNotExistSender(kNotExistSender));
  EXPECT_TRUE(IsNotExistSender(uc::ToUpper(kNotExistSender)));
  // The empty sender itself does not match, only the address put in its place.
  EXPECT_FALSE(IsNotExistSender(""));
  EXPECT_FALSE(IsNotExistSender("someone@vorn.invalid"));
}

}  // namespace
}  // namespace vorn::util
