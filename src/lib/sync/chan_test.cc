/*
 * Runs a channel between a sender thread and the test's own thread to check hand-over, refusal,
 * closing and order. The sleeps give the sender time to block in Send first.
 */
#include "lib/sync/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn::sync {
namespace {

using namespace std::chrono_literals;

TEST(ChanTest, UnbufferedSendWaitsForTheReceiver) {
  Chan<bool> ch;
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    ch.Send(true);
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  // Still false because capacity 0 keeps Send waiting until Take counts the value as received.
  EXPECT_FALSE(sent);
  auto got = ch.RecvFor(1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(ChanTest, TrySendWithoutReceiverIsDropped) {
  Chan<int> ch;
  // No receiver is waiting, so 0 waiting against 0 queued is not ready.
  EXPECT_FALSE(ch.TrySend(1));
  EXPECT_FALSE(ch.RecvFor(10ms).has_value());
}

TEST(ChanTest, CloseReleasesWaiters) {
  Chan<int> ch;
  std::atomic<bool> delivered{true};
  std::jthread sender([&] { delivered = ch.Send(1); });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  sender.join();
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(ch.Send(2));
  // The failed hand-over left nothing behind for a later receiver.
  EXPECT_FALSE(ch.Recv().has_value());
}

TEST(ChanTest, BufferedKeepsOrder) {
  Chan<int> ch(3);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_TRUE(ch.Send(3));
  // Three values fill capacity 3.
  EXPECT_FALSE(ch.TrySend(4));
  EXPECT_EQ(*ch.Recv(), 1);
  EXPECT_EQ(*ch.Recv(), 2);
  EXPECT_EQ(*ch.Recv(), 3);
}

}  // namespace
}  // namespace vorn::sync
