/*
 * Checks that NewQueueMessage carries its arguments into the record, makes a new ID each time and
 * gives no record when the server name cannot be read. The fixture supplies the name and the
 * recipients. The last test covers the starting state of a delivery and needs no fixture.
 */
#include "util/queue_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vornsettings/settings.h"
#include "testing/settings_db.h"
#include "util/delivery_state.h"

namespace vorn::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class QueueMessageTest : public ::testing::Test {
 protected:
  QueueMessageTest() {
    EXPECT_FALSE(vornsettings::FromContext(gen.ctx).Srv.ServerName.Set(
        gen.ctx, "mx.example.com"));
    // One address is given twice, so the recipients check below also shows that the set keeps it
    // once.
    rcpts.Extend({"a@example.com", "b@example.com", "a@example.com"});
  }

  testing::Generation gen;
  helpers::StringSet rcpts;
};

TEST_F(QueueMessageTest, FillsTheRecordWithANewIdentifier) {
  auto rw = helpers::NewBytesReaderWriter(gen.ctx, "body");
  auto msg = NewQueueMessage(gen.ctx, rw, "192.0.2.1", "client.example", true,
                             "from@example.org", rcpts, {"zone.example"});
  ASSERT_TRUE(msg) << msg.error().Text();
  // Compares pointers: the record shares the caller's reader-writer and does not copy the message.
  EXPECT_EQ(msg->ReaderWriter, rw);
  EXPECT_EQ(msg->IP, "192.0.2.1");
  EXPECT_EQ(msg->Helo, "client.example");
  EXPECT_TRUE(msg->TLS);
  EXPECT_EQ(msg->SenderEmail, "from@example.org");
  // The set hands out its members in no fixed order.
  EXPECT_THAT(msg->Recipients,
              UnorderedElementsAre("a@example.com", "b@example.com"));
  EXPECT_THAT(msg->ListedAt, ElementsAre("zone.example"));
  // A version-4 UUID's 16 bytes as hex digits, "@" and the server name.
  EXPECT_TRUE(std::regex_match(
      msg->ID,
      std::regex(
          "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}@mx\\.example\\.com")))
      << msg->ID;

  // Equal IDs would collapse in the set and leave fewer than 100. The null reader-writer does no
  // harm, since the function only stores it.
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.insert(
        NewQueueMessage(gen.ctx, nullptr, "", "", false, "", {}, {})->ID);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(QueueMessageTest, FailedReadOfTheServerNameGivesNoRecord) {
  // Set after the fixture has stored the name, so the value exists and only reading it fails.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "ServerName";
  };
  auto msg = NewQueueMessage(gen.ctx, nullptr, "", "", false, "", rcpts, {});
  ASSERT_FALSE(msg);
  EXPECT_TRUE(commerr::IsTracedError(msg.error()));
}

// NewDeliveryState returns a value-initialised record, so this pins the member defaults of
// DeliveryState itself; changing one there changes where each delivery starts.
TEST(DeliveryStateTest, StartsAtTheInboxStored) {
  vorntypes::DeliveryState state = NewDeliveryState();
  EXPECT_EQ(state.DestDir, "INBOX");
  EXPECT_TRUE(state.Store);
  EXPECT_THAT(state.CopyToDir, IsEmpty());
  EXPECT_THAT(state.AddFlags, IsEmpty());
  EXPECT_FALSE(state.Redirected);
  EXPECT_FALSE(state.StopProcess);
}

}  // namespace
}  // namespace vorn::util
