// The page helpers: the error page, the form map and the console flags.
#include "ctl_ng/tools/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::ctl_ng::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(ServerErrorTest, DebugLineOnlyWithTheFlag) {
  // The page must be the same with and without the debug flag; only the journal may differ. The
  // exact HTML comparison also shows that "disk <full>" does not leak into the page.
  for (bool debug : {false, true}) {
    testing::JournalCapture journal;
    tk::Result page =
        TracedServerError(testing::CtxWith(testing::DebugValues(debug)),
                          commerr::New("disk <full>"));
    EXPECT_EQ(page.Title, "Ошибка");
    EXPECT_EQ(page.Block.Html(0),
              "<div class=\"alert alert-danger\" role=\"alert\">"
              "ошибка сервера</div>");
    EXPECT_TRUE(page.Controls.empty());
    EXPECT_FALSE(page.BackAction);
    auto lines = journal.lines();
    if (!debug) {
      EXPECT_THAT(lines, IsEmpty());
      continue;
    }
    // This has to be an ASSERT, since the next lines index `lines[0]`.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].second, ::testing::StartsWith("[DEBUG] disk <full>"));
    EXPECT_THAT(lines[0].second, HasSubstr("TRACE"));
  }
}

// The early return does not write to the session, so this also relies on a new Session starting
// with its flags false.
TEST(SetCtlSessionTest, WithoutSettingsDatabaseEveryFlagFalse) {
  structs::Session session;
  EXPECT_FALSE(
      SetCtlSession(testing::CtxWith(testing::DebugValues(true)), &session));
  EXPECT_FALSE(session.SmtpACL || session.MigrationMode ||
               session.HaveSharedFolders || session.HaveCalendars);
}

TEST(SetCtlSessionTest, ReadsTheSwitches) {
  testing::SqliteSettingsEnv env;
  const auto& s = vornsettings::FromContext(env.ctx());
  structs::Session session;
  // With nothing set yet, both switches read as false and the call still succeeds.
  ASSERT_FALSE(SetCtlSession(env.ctx(), &session));
  EXPECT_FALSE(session.SmtpACL || session.MigrationMode);

  s.SMTP.Access.BlackWhiteLists.MustSet(env.ctx(), true);
  s.Srv.MigrationMode.MustSet(env.ctx(), true);
  // The same session is filled again, which shows that a later call overwrites the earlier flags.
  ASSERT_FALSE(SetCtlSession(env.ctx(), &session));
  EXPECT_TRUE(session.SmtpACL);
  EXPECT_TRUE(session.MigrationMode);
  // No local domain has a storage with either feature.
  EXPECT_FALSE(session.HaveSharedFolders || session.HaveCalendars);
}

TEST(SetCtlSessionTest, ReadFailures) {
  testing::SqliteSettingsEnv env;
  auto inner = env.values().Settings;
  // The wrapper passes reads to the original database except for keys that `fail_read_when` picks,
  // so one setting can fail at a time.
  auto db = std::make_shared<testing::RecordingDb>(inner);
  env.values().Settings = db;

  structs::Session session;
  db->fail_read_when = [](const std::string& key) {
    return key == "MigrationMode";
  };
  // The access-list switch is set to true so that the checks can tell a flag that was read from
  // one left at false.
  vornsettings::FromContext(env.ctx()).SMTP.Access.BlackWhiteLists.MustSet(
      env.ctx(), true);
  // A failed "MigrationMode" read is not an error: the call succeeds, SmtpACL is filled and
  // MigrationMode is false.
  EXPECT_FALSE(SetCtlSession(env.ctx(), &session));
  EXPECT_TRUE(session.SmtpACL);
  EXPECT_FALSE(session.MigrationMode);

  // Replacing the predicate makes "MigrationMode" readable again, so the error below can come only
  // from "SmtpAcl".
  db->fail_read_when = [](const std::string& key) { return key == "SmtpAcl"; };
  commerr::Error err = SetCtlSession(env.ctx(), &session);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("TRACE"));
}

// Covers one case per field: "a" is trimmed, "b" keeps its first value, "c" has no value and is
// dropped, "d" loses a no-break space at its edge but keeps the inner space, and "e" stays as an
// empty string.
TEST(FormMapTest, Form2map) {
  EXPECT_EQ(Form2map({{"a", {" v "}},
                      {"b", {"first", "second"}},
                      {"c", {}},
                      {"d", {"\t\u00a0x y\n"}},
                      {"e", {""}}}),
            (Params{{"a", "v"}, {"b", "first"}, {"d", "x y"}, {"e", ""}}));
}

TEST(FormMapTest, PopFromMap) {
  auto popped = PopFromMap("action", {{"action", "main"}, {"x", "1"}});
  ASSERT_TRUE(popped);
  EXPECT_EQ(popped->first, "main");
  EXPECT_EQ(popped->second, (Params{{"x", "1"}}));

  // A missing key is an error rather than an empty value, unlike Posted.
  auto missing = PopFromMap("action", {{"x", "1"}});
  ASSERT_FALSE(missing);
  // UnTrace strips the trace so that the message can be compared exactly; the next line checks
  // that the trace was there.
  EXPECT_EQ(commerr::UnTrace(missing.error()).Text(), "no such key: action");
  EXPECT_THAT(missing.error().Text(), HasSubstr("TRACE"));
}

}  // namespace
}  // namespace vorn::ctl_ng::tools
