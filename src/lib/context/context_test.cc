#include "lib/context/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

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
  auto [late_child, c2] = WithCancel(parent);
  EXPECT_TRUE(late_child.Done());
}

TEST(ContextTest, CancellingAChildLeavesTheParentRunning) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(parent.Err());
}

TEST(ContextTest, DeadlineChildEndsAtItsDeadline) {
  auto start = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  EXPECT_FALSE(ctx.Done());
  ctx.Wait();
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_TRUE(commerr::Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ChildKeepsTheEarlierDeadlineOfItsParent) {
  auto [parent, c1] = WithTimeout(Context::Background(), 50ms);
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
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_EQ(::poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(Context::Background().DoneFd(), -1);
}

}  // namespace
}  // namespace vorn::context
