#include "main/queue_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <optional>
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
    auto started = Clock::now();
    std::thread loop(
        queueLoop, ctx, done,
        [&](const context::Context& pass_ctx) {
          std::lock_guard lock(log.mu);
          log.deadlines.push_back(*pass_ctx.Deadline() - Clock::now());
          return commerr::Error();
        },
        100ms, nullptr);
    // Two passes, however late a loaded host runs the loop's thread.
    for (auto give_up = Clock::now() + 10s; Clock::now() < give_up;) {
      {
        std::lock_guard lock(log.mu);
        if (log.deadlines.size() >= 2) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    cancel();
    ASSERT_TRUE(done->RecvFor(10s).has_value());
    loop.join();
    // The loop's whole life: it cannot have seen a tick after this.
    auto lived = Clock::now() - started;
    std::lock_guard lock(log.mu);
    EXPECT_GE(log.deadlines.size(), 2u);
    EXPECT_LE(log.deadlines.size(), size_t(lived / 100ms))
        << "more passes than periods";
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
  sync::Chan<bool> pass_started(1);
  std::thread loop(
      queueLoop, ctx, done,
      [&](const context::Context& pass_ctx) {
        pass_started.TrySend(true);
        pass_ctx.Wait();  // runs until the generation ends
        std::this_thread::sleep_for(200ms);
        pass_ended = true;
        return commerr::Error();
      },
      50ms, nullptr);
  ASSERT_TRUE(pass_started.RecvFor(10s).has_value());
  cancel();
  ASSERT_TRUE(done->RecvFor(10s).has_value());
  EXPECT_TRUE(pass_ended);
  loop.join();
}

// The loop with a wake signal and a period too long to tick in a test;
// each pass records when it started, then runs `work`.
class WokenLoop {
 public:
  explicit WokenLoop(std::function<void()> work = [] {})
      : work_(std::move(work)) {
    auto [ctx, cancel] = context::WithCancel(env_.ctx());
    cancel_ = cancel;
    loop_ = std::thread(
        queueLoop, ctx, done_,
        [this](const context::Context&) {
          {
            std::lock_guard lock(mu_);
            starts_.push_back(Clock::now());
          }
          work_();
          return commerr::Error();
        },
        std::chrono::milliseconds(1h), wake_);
  }
  ~WokenLoop() { Stop(); }

  sync::Signal& wake() { return *wake_; }

  std::vector<Clock::time_point> starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }

  // Waits up to 10 s for the `n`th pass; its start.
  std::optional<Clock::time_point> AwaitPass(size_t n) {
    for (auto give_up = Clock::now() + 10s; Clock::now() < give_up;) {
      if (auto s = starts(); s.size() >= n) return s[n - 1];
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // Ends the loop; whether it said so within `limit`.
  bool Stop(Clock::duration limit = 10s) {
    if (!loop_.joinable()) return true;
    cancel_();
    bool ended = done_->RecvFor(limit).has_value();
    loop_.join();
    return ended;
  }

 private:
  testing::SqliteSettingsEnv env_;
  std::function<void()> work_;
  std::shared_ptr<sync::Signal> wake_ = std::make_shared<sync::Signal>();
  std::shared_ptr<sync::Chan<bool>> done_ =
      std::make_shared<sync::Chan<bool>>(1);
  context::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<Clock::time_point> starts_;
  std::thread loop_;
};

TEST(QueueLoopTest, WakeStartsOnePassAfterTheDebounce) {
  WokenLoop loop;
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(loop.starts().empty()) << "a pass before any wake or tick";
  auto raised = Clock::now();
  loop.wake().Raise();
  auto started = loop.AwaitPass(1);
  ASSERT_TRUE(started.has_value());
  EXPECT_GE(*started - raised, kWakeDebounce);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(loop.starts().size(), 1u);
}

TEST(QueueLoopTest, RaisesDuringAPassGiveExactlyOneMorePass) {
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<int> entered{0};
  WokenLoop loop([&] {
    if (entered++ == 0) std::lock_guard wait_for_release(gate);
  });
  loop.wake().Raise();
  ASSERT_TRUE(loop.AwaitPass(1).has_value());
  for (int i = 0; i < 10; ++i) {
    loop.wake().Raise();
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(loop.starts().size(), 1u) << "a second pass beside the running one";
  held.unlock();
  ASSERT_TRUE(loop.AwaitPass(2).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(loop.starts().size(), 2u);
}

TEST(QueueLoopTest,
     ABurstOfWakesSharesAFewPassesAndTheLastComesAfterTheLastWake) {
  // 1,000 messages queued over about 200 ms by four sessions, each pass
  // taking 10 ms.
  WokenLoop loop([] { std::this_thread::sleep_for(10ms); });
  auto first_raise = Clock::now();
  std::vector<std::thread> senders;
  std::mutex mu;
  Clock::time_point last_raise;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        {
          std::lock_guard lock(mu);
          last_raise = Clock::now();
          loop.wake().Raise();
        }
        std::this_thread::sleep_for(800us);
      }
    });
  }
  for (auto& t : senders) t.join();
  // Settled: a pass after the last wake, and no more.
  for (auto give_up = Clock::now() + 10s;
       Clock::now() < give_up &&
       (loop.starts().empty() || loop.starts().back() < last_raise);) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);
  auto starts = loop.starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_GE(starts.back(), last_raise) << "mail queued last waits for the tick";
  // Passes never overlap and each takes 10 ms, and the burst is far fewer
  // passes than messages.
  EXPECT_LE(starts.size(), size_t((last_raise - first_raise) / 10ms) + 2);
  EXPECT_LT(starts.size(), 250u);
}

TEST(QueueLoopTest, StopWhileWaitingEndsPromptly) {
  struct {
    const char* name;
    bool raise;  // a pass asked for and not yet started
  } cases[] = {{"idle", false}, {"wake pending", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WokenLoop loop;
    std::this_thread::sleep_for(20ms);
    if (c.raise) loop.wake().Raise();
    EXPECT_TRUE(loop.Stop(1s));
  }
}

}  // namespace
}  // namespace vorn::main
