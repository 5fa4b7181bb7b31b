#include "main/queue_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::main {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PassLog {
  std::mutex mu;
  std::vector<Clock::duration> deadlines;  // time left at each pass's start
};

TEST(QueueLoopTest, PassesRunEachPeriodWithTheConfiguredTimeLimit) {
  struct {
    int64_t minutes;
    std::chrono::seconds want;
  } cases[] = {{0, 900s},
               {2, 120s},
               // Far beyond what the clock can add: about a century.
               {std::numeric_limits<int64_t>::max() / 2,
                std::chrono::seconds(int64_t{100} * 366 * 86400)}};
  for (const auto& c : cases) {
    testing::SqliteSettingsEnv env;
    ASSERT_FALSE(env.settings().SetInt(env.ctx(), "QueueJobTtlMinutes", c.minutes));
    testing::JournalCapture journal;
    PassLog log;
    auto [ctx, cancel] = context::WithCancel(env.ctx());
    auto done = std::make_shared<sync::Chan<bool>>(1);
    std::thread loop(queueLoop, ctx, done,
                     [&](const context::Context& pass_ctx) {
                       std::lock_guard lock(log.mu);
                       log.deadlines.push_back(*pass_ctx.Deadline() - Clock::now());
                       return commerr::Error();
                     },
                     100ms);
    std::this_thread::sleep_for(350ms);
    cancel();
    ASSERT_TRUE(done->RecvFor(2s).has_value());
    loop.join();
    std::lock_guard lock(log.mu);
    EXPECT_GE(log.deadlines.size(), 2u);
    EXPECT_LE(log.deadlines.size(), 4u);
    for (auto left : log.deadlines) {
      EXPECT_LE(left, c.want);
      EXPECT_GT(left, c.want - 5s);
    }
    EXPECT_EQ(journal.lines().back(), std::make_pair(6, std::string("[System] Queue stopped")));
  }
}

TEST(QueueLoopTest, StopWaitsForARunningPass) {
  testing::SqliteSettingsEnv env;
  testing::JournalCapture journal;
  auto [ctx, cancel] = context::WithCancel(env.ctx());
  auto done = std::make_shared<sync::Chan<bool>>(1);
  std::atomic<bool> pass_ended{false};
  std::thread loop(queueLoop, ctx, done,
                   [&](const context::Context& pass_ctx) {
                     pass_ctx.Wait();  // runs until the generation ends
                     std::this_thread::sleep_for(200ms);
                     pass_ended = true;
                     return commerr::Error();
                   },
                   50ms);
  std::this_thread::sleep_for(120ms);
  cancel();
  ASSERT_TRUE(done->RecvFor(3s).has_value());
  EXPECT_TRUE(pass_ended);
  loop.join();
}

}  // namespace
}  // namespace vorn::main
