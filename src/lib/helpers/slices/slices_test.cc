/*
 * Checks the generic list helpers, the parallel GoMap and the counting UniqueSlice on small fixed
 * inputs. The GoMap tests use sleeps and larger lists to make threads overlap, then check result
 * order, separate result slots, the thread bound and the passing on of exceptions. The UniqueSlice
 * tests chain calls on one object, so each expectation depends on the calls before it.
 */
#include "lib/helpers/slices/slices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/helpers/slices/unique_slice.h"

namespace vorn::slices {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

TEST(SlicesTest, EmptyListsNeverCallTheFunction) {
  int calls = 0;
  auto f = [&](size_t, const std::string& s) {
    ++calls;
    return s;
  };
  EXPECT_TRUE(Map(Strings{}, f).empty());
  EXPECT_TRUE(GoMap(Strings{}, 4, f).empty());
  EXPECT_TRUE(Filter(Strings{}, [&](size_t, const std::string&) {
                ++calls;
                return true;
              }).empty());
  EXPECT_EQ(calls, 0);
}

TEST(SlicesTest, SetOperationsKeepOrderAndDuplicatesOfTheFirstList) {
  EXPECT_THAT(Intersect(Strings{"a", "b", "a"}, Strings{"b"}, Strings{"a", "c"}),
              ElementsAre("a", "b", "a"));
  // With no other lists the merged set is empty, so Intersect keeps nothing, and Difference below
  // keeps everything.
  EXPECT_TRUE(Intersect(Strings{"a"}).empty());
  EXPECT_THAT(Difference(Strings{"a", "b", "c"}, Strings{"b"}),
              ElementsAre("a", "c"));
  EXPECT_THAT(Difference(Strings{"a", "b", "c"}), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Unique(Strings{"b", "a", "b", "c", "a"}),
              ElementsAre("b", "a", "c"));
}

TEST(SlicesTest, PositionalHelpers) {
  Strings list = {"a", "b", "c"};
  EXPECT_THAT(Remove(list, 1), ElementsAre("a", "c"));
  // Remove works in place, so the list already holds two elements here and position 5 is past its
  // end. The Index checks below also see the shortened list, which puts "c" at 1.
  EXPECT_THAT(Remove(list, 5), ElementsAre("a", "c"));
  EXPECT_EQ(Index(list, std::string("z")), -1);
  EXPECT_EQ(Index(list, std::string("c")), 1);
  EXPECT_TRUE(Contains(list, std::string("a")));
  // Letters outside ASCII show that the lowering follows Unicode.
  EXPECT_THAT(Map(Strings{"ÄB", "Привет"}, LowerMapFunc),
              ElementsAre("äb", "привет"));
}

TEST(SlicesTest, TryEachStopsAtTheFirstFailure) {
  int calls = 0;
  commerr::Error boom = commerr::New("boom");
  commerr::Error got = TryEach(Strings{"a", "b", "c"}, [&](size_t i, auto&) {
    ++calls;
    return i == 1 ? boom : commerr::Error();
  });
  EXPECT_TRUE(got == boom);
  // The failure comes at position 1, so "c" is never visited.
  EXPECT_EQ(calls, 2);
}

TEST(GoMapTest, ResultIComesFromElementIWithAnyBound) {
  std::vector<int> input(200);
  for (int i = 0; i < 200; ++i) input[i] = i;
  // A bound of 0 asks for one thread per processor.
  for (int tasks : {1, 3, 0}) {
    auto out = GoMap(input, tasks, [](size_t pos, const int& v) {
      // Later elements finish first, to shuffle completion order.
      std::this_thread::sleep_for(std::chrono::microseconds(200 - v));
      return std::to_string(pos) + ":" + std::to_string(v * 2);
    });
    ASSERT_EQ(out.size(), 200u);
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(out[i], std::to_string(i) + ":" + std::to_string(i * 2));
    }
  }
}

// GoMap returns a std::vector<bool> here, which packs its elements. Neighbouring inputs give
// opposite results, so a write lost between threads would show up as a wrong value.
TEST(GoMapTest, BooleanResultsKeepTheirSlots) {
  std::vector<int> input(10000);
  for (int i = 0; i < 10000; ++i) input[i] = i;
  for (int round = 0; round < 5; ++round) {
    auto out = GoMap(input, 8, [](size_t, const int& v) { return v % 2 == 0; });
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(out[i], i % 2 == 0) << i;
  }
}

TEST(GoMapTest, NeverRunsMoreThanTheBound) {
  std::atomic<int> running{0}, peak{0};
  std::vector<int> input(40);
  GoMap(input, 3, [&](size_t, const int&) {
    int now = ++running;
    int seen = peak.load();
    // Raises peak to now unless another thread has already stored a higher value. A failed
    // exchange reloads seen, so the comparison is repeated against the current peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    return 0;
  });
  EXPECT_LE(peak.load(), 3);
  // At least 1 proves that the function ran and was counted.
  EXPECT_GE(peak.load(), 1);
}

TEST(GoMapTest, RaisedFailureReachesTheCaller) {
  std::vector<int> input = {1, 2, 3};
  EXPECT_THROW(GoMap(input, 2,
                     [](size_t, const int& v) -> int {
                       // Thrown on a worker thread, where GoMap catches it; it is raised again in
                       // the caller after the threads have ended.
                       if (v == 2) throw std::runtime_error("bad");
                       return v;
                     }),
               std::runtime_error);
}

TEST(UniqueSliceTest, CountsSortsAndRemoves) {
  UniqueSlice us = NewUniqSlice();
  us.Add("x").Add("y").Add("x");
  EXPECT_THAT(us.Get(), ElementsAre("x", "y"));
  EXPECT_EQ(us.Freq("x"), 2);
  EXPECT_EQ(us.Freq("y"), 1);
  // The ratings equal the counts, x 2 and y 1, so ascending order puts y first.
  EXPECT_THAT(us.SortAsc().Get(), ElementsAre("y", "x"));
  EXPECT_THAT(us.SortDesc().Get(), ElementsAre("x", "y"));
  us.Remove("x");
  EXPECT_THAT(us.Get(), ElementsAre("y"));
  // A removed value loses its count as well, so adding it again would start from 1.
  EXPECT_EQ(us.Freq("x"), 0);
  EXPECT_FALSE(us.Contains("x"));
}

// The counts are a 2 and b 1. The new function gives -2 and -1, which reverses the descending
// order, but only after RenewRating has replaced the stored ratings.
TEST(UniqueSliceTest, RateFunctionAppliesAtNextAddOrRenew) {
  UniqueSlice us;
  us.Extend({"a", "a", "b"});
  us.SetRateFunc([](int64_t f) { return -f; });
  EXPECT_THAT(us.SortDesc().Get(), ElementsAre("a", "b"));  // old ratings
  us.RenewRating();
  EXPECT_THAT(us.SortDesc().Get(), ElementsAre("b", "a"));
}

}  // namespace
}  // namespace vorn::slices
