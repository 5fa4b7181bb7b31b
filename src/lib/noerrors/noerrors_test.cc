/*
 * Checks that PanicToError maps each kind of thrown value to its error text, hands a raised error
 * back as the same record, and stops the function at the first failure.
 */
#include "lib/noerrors/noerrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/commerr/commerr.h"

namespace vorn::noerrors {
namespace {

struct Odd {};

TEST(PanicToErrorTest, ConvertsEveryKindOfRaisedFailure) {
  EXPECT_FALSE(PanicToError([] {}));
  EXPECT_EQ(PanicToError([] { throw std::runtime_error("x"); }).Text(), "x");
  EXPECT_EQ(PanicToError([] { throw std::string("x"); }).Text(), "x");
  EXPECT_EQ(PanicToError([] { throw "x"; }).Text(), "x");
  EXPECT_EQ(PanicToError([] { throw 7; }).Text(),
            "error type: int; error value: 7");
  // A position of 0 from rfind with start 0 means the text begins with this prefix; the value
  // after the type name is left open.
  EXPECT_EQ(PanicToError([] { throw Odd{}; }).Text().rfind(
                "error type: vorn::noerrors::(anonymous namespace)::Odd", 0),
            0u);
}

TEST(PanicToErrorTest, RaisedTracedErrorComesBackAsTheSameRecord) {
  commerr::Error traced = commerr::Trace(commerr::New("boom"));
  commerr::Error got = PanicToError([&] { Raise(traced); });
  EXPECT_TRUE(got == traced);
}

TEST(PanicToErrorTest, FirstFailureEndsTheGroupAndEarlierStepsStay) {
  int done = 0;
  commerr::Error first = commerr::New("first");
  commerr::Error got = PanicToError([&] {
    ++done;
    Raise(first);
    // Not reached, because Raise throws; done therefore stays at 1.
    ++done;
  });
  EXPECT_TRUE(got == first);
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace vorn::noerrors
