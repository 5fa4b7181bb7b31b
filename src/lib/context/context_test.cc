/*
 * Exercises contexts through their public functions with real threads, clocks and descriptors. The
 * first tests cover cancellation, deadlines, values and the pollable descriptor, the AfterDone
 * tests cover when callbacks run and how they are stopped, and the last one counts timer entries.
 * Long limits such as 5 s or 1 h are only ceilings or deadlines that should not be reached.
 */
#include "lib/context/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"

namespace vorn::context {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, ChildOfCancelledParentIsDone) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [live_child, c1] = WithCancel(parent);
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(live_child.Done());
  EXPECT_TRUE(commerr::Is(live_child.Err(), ErrCanceled));
  // The live child was reached by the parent's Cancel; this one is made afterwards and is ended
  // while being linked to the parent.
  auto [late_child, c2] = WithCancel(parent);
  EXPECT_TRUE(late_child.Done());
}

TEST(ContextTest, CancellingAChildLeavesTheParentRunning) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  // An ended child reports nothing upwards, so the parent has no error either.
  EXPECT_FALSE(parent.Err());
}

TEST(ContextTest, DeadlineChildEndsAtItsDeadline) {
  auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  // Done only once the deadline is past: a loaded host (or a sanitizer) may
  // take more than the 100 ms to come to the check.
  bool done = ctx.Done();
  EXPECT_TRUE(!done || Clock::now() - start >= 100ms) << "ended early";
  ctx.Wait();
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_TRUE(commerr::Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ChildKeepsTheEarlierDeadlineOfItsParent) {
  auto [parent, c1] = WithTimeout(Context::Background(), 50ms);
  // Asks for an hour but gets the parent's 50 ms, so the wait below ends long before its 5 s
  // ceiling.
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
}

TEST(ContextTest, ValuesAreFoundInEveryDerivedContext) {
  Context root = Context::Background()
                     .WithValue("ctx_values", 1)
                     .WithValue("ctx_params", std::string("tree"));
  auto [cancelable, c1] = WithCancel(root);
  auto [timed, c2] = WithTimeout(cancelable, 1h);
  // The lookups below pass this node and the two cancellation nodes before they reach the values
  // set on the root.
  Context leaf = timed.WithValue("other", 2.5);
  ASSERT_NE(ValueAs<int>(leaf, "ctx_values"), nullptr);
  EXPECT_EQ(*ValueAs<int>(leaf, "ctx_values"), 1);
  EXPECT_EQ(*ValueAs<std::string>(leaf, "ctx_params"), "tree");
  EXPECT_EQ(ValueAs<int>(leaf, "ctx_params"), nullptr);  // wrong type
  EXPECT_EQ(leaf.Value("missing"), nullptr);
}

TEST(ContextTest, DoneFdBecomesReadableOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  pollfd pfd{ctx.DoneFd(), POLLIN, 0};
  ASSERT_GE(pfd.fd, 0);
  // A zero timeout only looks: the descriptor exists but has not been signalled yet.
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  // Declared after the context, so it is joined before the cancel function it uses is destroyed.
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_EQ(::poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(Context::Background().DoneFd(), -1);
}

TEST(AfterDoneTest, RunsOnceWhenTheContextOrAnAncestorEnds) {
  struct Case {
    const char* name;
    std::function<void(CancelFunc&, CancelFunc&)> end;
  } cases[] = {
      {"own cancel",
       [](CancelFunc&, CancelFunc& own) {
         own();
         // The second call finds the state done and returns, so the count must stay at 1.
         own();
       }},
      {"parent's cancel", [](CancelFunc& parent, CancelFunc&) { parent(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [ctx, cancel] = WithCancel(parent);
    std::atomic<int> runs = 0;
    auto handle = AfterDone(ctx, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    c.end(cancel_parent, cancel);
    // Needs no waiting, because the callback runs inside the cancel call on this thread.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(handle.Stop());
  }
}

TEST(AfterDoneTest, DeadlineRunsItOnTheTimerAndADoneContextAtOnce) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> ran = false;
  auto handle = AfterDone(ctx, [&] { ran = true; });
  ctx.Wait();
  // Waiters are woken before callbacks run, so Wait can return while the timer thread has yet to
  // set the flag. The loop allows it about 500 ms.
  for (int i = 0; i < 100 && !ran; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);

  // A plain bool is enough, as this callback runs on the calling thread before AfterDone returns.
  bool at_once = false;
  auto late = AfterDone(ctx, [&] { at_once = true; });
  EXPECT_TRUE(at_once);
  // Never done: never run.
  auto never = AfterDone(Context::Background(), [] { FAIL(); });
  EXPECT_FALSE(never.Stop());
}

TEST(AfterDoneTest, StoppedOrDroppedHandleNeverRunsAReleasedOneDoes) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Each callback adds a different power of ten, so the sum tells which ones ran: 100 means only
  // the released one, while 110 would mean the dropped one ran too.
  int runs = 0;
  auto stopped = AfterDone(ctx, [&] { runs += 1; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  {
    auto dropped = AfterDone(ctx, [&] { runs += 10; });
  }
  AfterDone(ctx, [&] { runs += 100; }).Release();
  cancel();
  EXPECT_EQ(runs, 100);
}

// Stop during the run waits for it to end, so what the callback uses can
// be freed right after Stop: the way a session closes its connection.
TEST(AfterDoneTest, StopWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started = false, finished = false;
  auto handle = AfterDone(ctx, [&] {
    started = true;
    // Keeps the callback running long enough for the Stop below to arrive in the middle of it.
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([&] { cancel(); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(handle.Stop());
  // Had Stop returned without waiting, this flag would most likely still be false.
  EXPECT_TRUE(finished);
  canceller.join();

  // From inside the callback, Stop answers at once.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  // Declared before it is assigned so that the callback can refer to its own handle.
  AfterDoneHandle self;
  // Starts as true, so the final false shows that Stop was really called and answered.
  bool stop_answer = true;
  self = AfterDone(ctx2, [&] { stop_answer = self.Stop(); });
  cancel2();
  EXPECT_FALSE(stop_answer);
}

TEST(DeadlineTimerTest, EntriesGoWhenTheirContextsEnd) {
  // The timer is shared by the whole process, so the counts are compared with what was there at
  // the start.
  size_t before = internal::DeadlineEntries();
  {
    std::vector<Context> kept;
    std::vector<CancelFunc> cancels;
    for (int i = 0; i < 100; ++i) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
      // Keeping the contexts alive means the entries can go only through the cancel calls, not
      // through the destructor.
      kept.push_back(ctx);
      cancels.push_back(cancel);
    }
    EXPECT_EQ(internal::DeadlineEntries(), before + 100);
    for (auto& cancel : cancels) cancel();
    EXPECT_EQ(internal::DeadlineEntries(), before);
    // A parent's end removes its children's entries too; so does dropping.
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, c1] = WithTimeout(parent, 1h);
    { auto dropped = WithTimeout(Context::Background(), 1h); }
    // The one entry left is the child's: the parent has no deadline, and the dropped context took
    // its entry along when it was destroyed.
    EXPECT_EQ(internal::DeadlineEntries(), before + 1);
    cancel_parent();
    EXPECT_EQ(internal::DeadlineEntries(), before);
  }
}

}  // namespace
}  // namespace vorn::context
