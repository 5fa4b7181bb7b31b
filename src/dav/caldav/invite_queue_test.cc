// An invitation through the real queue plugin, read back from its spool
// and parsed by Python's email package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "dav/caldav/backend.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vornsettings/settings.h"
#include "plugin_smtpqueue_sqlitefiles/test_env.h"
#include "plugins/loader.h"
#include "testing/cal_store.h"
#include "testing/fake_userdb.h"

namespace vorn::caldav {
namespace {

// What Python's email package makes of a message: the decoded subject,
// the recipients and each leaf part's type with its decoded content.
std::string PythonView(const std::string& path) {
  std::string cmd =
      "/usr/bin/python3 -c '"
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), "
      "policy=email.policy.default)\n"
      "print(m[\"Subject\"]); print(m[\"To\"])\n"
      "for p in m.walk():\n"
      "  if not p.is_multipart():\n"
      "    print(p.get_content_type(), p.get_filename(), "
      "repr(p.get_payload(decode=True).decode()))\n"
      "' " +
      path;
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "<no python>";
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(InviteQueueTest, QueuedInvitationReadsBack) {
  plugin_smtpqueue_sqlitefiles::testutil::QueueEnv q;
  const context::Context& ctx = q.ctx();
  auto store = std::make_shared<vorn::testing::CalStore>();
  store->AddCalendar("ex.com", "bob@ex.com", "Bob");
  auto users = std::make_shared<vorn::testing::FakeUserDB>("udb");
  users->actions["user_groups"] = [](vorntypes::Params) {
    return commerr::Result<std::any>(std::vector<std::string>{});
  };
  auto queue = std::shared_ptr<plugin_smtpqueue_sqlitefiles::sqlitefilesQ>(
      &q.queue(), [](plugin_smtpqueue_sqlitefiles::sqlitefilesQ*) {});
  ASSERT_FALSE(
      plugins::LoadPlugins(ctx, {store, users, queue,
                                 std::make_shared<vorn::testing::FakePlugin<>>(
                                     "sdb", vorntypes::kSettingsDb)}));
  ASSERT_FALSE(vornfuncs::SetMailStorage(
      ctx, {.MailDomain = "ex.com", .PluginName = "calstore"}));
  ASSERT_FALSE(vornfuncs::SetUserDBProvider(ctx, {.Name = "users",
                                                  .MailDomain = "ex.com",
                                                  .PluginName = "udb",
                                                  .SourceID = "s1"}));
  ASSERT_FALSE(
      vornsettings::FromContext(ctx).Srv.ServerName.Set(ctx, "mx.ex.com"));
  q.env().values().SetQueue(queue);

  ASSERT_FALSE(PutIcsFromEmail(ctx, "ex.com", "bob@ex.com",
                               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
                               "UID:u1\r\nSUMMARY:Обед\r\n"
                               "ORGANIZER:mailto:bob@ex.com\r\n"
                               "ATTENDEE:mailto:ann@out.org\r\n"
                               "END:VEVENT\r\nEND:VCALENDAR\r\n"));
  auto items = q.queue().GetQueueItems(ctx);
  ASSERT_TRUE(items) << items.error().Text();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).RcptEmail, "ann@out.org");
  EXPECT_EQ(items->at(0).SenderEmail, "calendars@ex.com");
  auto rw = q.queue().GetQueueItemReaderWriter(ctx, items->at(0).QId);
  ASSERT_TRUE(rw) << rw.error().Text();
  auto text = (*rw)->ReadAll();
  ASSERT_TRUE(text);
  (*rw)->Close();
  std::string path = q.env().dir() + "/invite.eml";
  std::ofstream(path, std::ios::binary) << *text;

  std::string ics =
      "BEGIN:VCALENDAR\\r\\nMETHOD:REQUEST\\r\\nBEGIN:VEVENT\\r\\n"
      "ATTENDEE;CUTYPE=INDIVIDUAL;PARTSTAT=;ROLE=REQ-PARTICIPANT;RSVP=TRUE:"
      "mailto:\\r\\n ann@out.org\\r\\n"
      "ORGANIZER;PARTSTAT=ACCEPTED:mailto:bob@ex.com\\r\\n"
      "SUMMARY:Обед\\r\\nUID:u1\\r\\nEND:VEVENT\\r\\nEND:VCALENDAR\\r\\n";
  EXPECT_EQ(PythonView(path),
            "Приглашение: Обед\n"
            "ann@out.org\n"
            "text/plain None ''\n"
            "text/calendar None '" +
                ics +
                "'\n"
                "application/ics invite.ics '" +
                ics + "'\n");
}

}  // namespace
}  // namespace vorn::caldav
