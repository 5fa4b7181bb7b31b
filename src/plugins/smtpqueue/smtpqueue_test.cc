/*
 * Tests the queue facade against fake plugins loaded into a real pool. Choose writes the setting
 * that names a queue, while SetQueue places an opened queue in the context values; some tests
 * point the two at different fakes to see which one a call uses. The results are read from the
 * fakes' counters, the recorded setting writes and the captured journal lines.
 */
#include "plugins/smtpqueue/smtpqueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "plugins/loader.h"
#include "plugins/smtpqueue/testing/fake_queue.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::smtpqueue {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeQueue;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// A generation whose pool holds two fake queues, a kind-3 plugin that is no
// queue and fakes of the other required kinds.
class QueueFacadeTest : public ::testing::Test {
 protected:
  QueueFacadeTest() {
    // Makes plugins with the default fake interface. Given the queue kind, such a plugin is found
    // by the pool but fails the facade's cast to a queue.
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<vorn::testing::FakePlugin<>>(name, kind);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {queue, second, other("notQueue", vorntypes::kSmtpQueue),
              other("storage", vorntypes::kMailStorage),
              other("udb", vorntypes::kUserDB),
              other("sdb", vorntypes::kSettingsDb)}));
  }

  void Choose(const std::string& name) {
    ASSERT_FALSE(Setting().Set(ctx, name));
    // The write made by the choice itself is forgotten, so a test sees just the writes that
    // follow.
    gen.db->writes.clear();
  }
  const vornsettings::base::String& Setting() {
    return vornsettings::FromContext(ctx).System.SmtpQueue;
  }
  // Strips the trace so that the bare error text can be compared exactly.
  static std::string Text(const commerr::Error& err) {
    return commerr::UnTrace(err).Text();
  }

  vorn::testing::Generation gen;
  // A reference into gen, so gen has to be declared before it.
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<FakeQueue> queue = std::make_shared<FakeQueue>("fakeQ");
  std::shared_ptr<FakeQueue> second =
      std::make_shared<FakeQueue>("secondQ", "second queue");
};

TEST_F(QueueFacadeTest, NoQueueChosen) {
  Choose("");
  EXPECT_EQ(GetQueue(ctx), nullptr);
  auto no_open = GetQueueNoOpen(ctx);
  ASSERT_TRUE(no_open);
  EXPECT_EQ(*no_open, nullptr);
  auto config = GetConfig(ctx);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->has_value());
  EXPECT_EQ(GetHost(ctx).value(), "");
  // The null buffer does no harm: the missing choice is reported before a plugin is asked.
  auto view = GetAsImapMessage(ctx, nullptr);
  ASSERT_FALSE(view);
  // Compared directly, without UnTrace, because this error is returned untraced.
  EXPECT_EQ(view.error(), vornerrors::ErrSmtpQueueNoQueue);
  EXPECT_EQ(queue->opens, 0);
}

TEST_F(QueueFacadeTest, GetQueueOpensTheChosenPlugin) {
  Choose("secondQ");
  auto not_opened = GetQueueNoOpen(ctx);
  ASSERT_TRUE(not_opened);
  EXPECT_EQ(not_opened->get(), second.get());
  // Finding the plugin must not open it; the count rises to 1 only after GetQueue below.
  EXPECT_EQ(second->opens, 0);

  EXPECT_EQ(GetQueue(ctx).get(), second.get());
  EXPECT_EQ(second->opens, 1);
  EXPECT_EQ(queue->opens, 0);
}

TEST_F(QueueFacadeTest, GetQueueWithoutAnOpenablePluginIsNoneAndADebugLine) {
  struct Case {
    std::string chosen;
    std::string error;
  };
  second->open_failure = commerr::New("index locked");
  // One case for each step that can fail: the lookup by name, the cast to the queue interface and
  // the opening.
  for (const Case& c : std::vector<Case>{
           {"missingQ", "plugin not found"},
           {"notQueue", "unsupported plugin interface"},
           {"secondQ", "index locked"},
       }) {
    SCOPED_TRACE(c.chosen);
    Choose(c.chosen);
    // A new capture for each case, so the single expected line belongs to that case alone.
    vorn::testing::JournalCapture journal;
    EXPECT_EQ(GetQueue(ctx), nullptr);
    ASSERT_EQ(journal.lines().size(), 1u);
    EXPECT_THAT(journal.lines()[0].second, HasSubstr("[DEBUG] " + c.error));
  }
  Choose("missingQ");
  // The failure that GetQueue reduces to null and a debug line comes back from GetQueueNoOpen as
  // an error.
  EXPECT_EQ(Text(GetQueueNoOpen(ctx).error()), "plugin not found");
}

TEST_F(QueueFacadeTest, SaveQueueStoresSettingsAndWritesAChangedChoiceOnly) {
  Choose("fakeQ");
  EXPECT_FALSE(SaveQueue(ctx, "fakeQ", {{"QueueDir", "/q"}}));
  EXPECT_THAT(gen.db->writes, Not(Contains("SmtpQueue")));
  EXPECT_FALSE(SaveQueue(ctx, "secondQ", {}));
  // The list is not cleared between the two saves, so exactly one entry means that saving the
  // current choice wrote nothing and the change to secondQ wrote once.
  EXPECT_THAT(gen.db->writes, ElementsAre("SmtpQueue"));
  EXPECT_EQ(Setting().Get(ctx).value(), "secondQ");
  EXPECT_EQ(Text(SaveQueue(ctx, "missingQ", {})), "plugin not found");
}

TEST_F(QueueFacadeTest, NamesAndDescriptionsOfTheQueuePlugins) {
  auto list = GetSmtpQueuePluginNamesDesc(ctx);
  ASSERT_TRUE(list);
  // notQueue is listed because the list goes by kind; the order is by name, not by loading.
  EXPECT_THAT(*list,
              ElementsAre(Pair("fakeQ", "fake queue"), Pair("notQueue", "fake"),
                          Pair("secondQ", "second queue")));
  EXPECT_EQ(GetQueueDesc(ctx, "secondQ").value(), "second queue");
}

TEST_F(QueueFacadeTest, ConfigAndHostComeFromTheOpenedQueue) {
  Choose("fakeQ");
  // The opened queue answers, not the plugin the setting names.
  vorntypes::CtxValues(ctx).SetQueue(second);
  second->actions["get_config"] =
      [](vorntypes::Params params) -> commerr::Result<std::any> {
    EXPECT_THAT(params, IsEmpty());
    return gojson::Json{{"QueueDir", "/var/spool/q"}};
  };
  auto config = GetConfig(ctx);
  ASSERT_TRUE(config) << config.error().Text();
  // This any_cast throws on another type, so it also checks that the answer arrives in the type
  // the plugin gave.
  EXPECT_EQ(std::any_cast<gojson::Json>(*config),
            (gojson::Json{{"QueueDir", "/var/spool/q"}}));

  // The queue plugin of this system does not know "get_host".
  auto host = GetHost(ctx);
  ASSERT_FALSE(host);
  // No handler is registered under this name yet, and the plugin's refusal must reach the caller.
  EXPECT_EQ(Text(host.error()), "action not found");
  second->actions["get_host"] = [](vorntypes::Params) {
    return commerr::Result<std::any>(int64_t{1});
  };
  // The action succeeds but answers a number, which GetHost has to turn into an error.
  EXPECT_FALSE(GetHost(ctx));
  second->actions["get_host"] = [](vorntypes::Params) {
    return commerr::Result<std::any>(std::string("mx.example.com"));
  };
  EXPECT_EQ(GetHost(ctx).value(), "mx.example.com");
}

TEST_F(QueueFacadeTest, GetAsImapMessageAsksThePluginByName) {
  Choose("fakeQ");
  vorntypes::CtxValues(ctx).SetQueue(second);
  // The fake returns a null view without an error, so this checks the Result and not the view. The
  // recorded reads show that fakeQ, named by the setting, was asked although secondQ is the opened
  // queue.
  EXPECT_TRUE(GetAsImapMessage(ctx, nullptr));
  EXPECT_EQ(queue->read_as_imap.size(), 1u);
  EXPECT_THAT(second->read_as_imap, IsEmpty());
}

}  // namespace
}  // namespace vorn::smtpqueue
