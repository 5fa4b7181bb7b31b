/*
 * Checks how errors gather call sites, how they are recognised afterwards, and how compiler
 * function names are shortened for the trace. Errors compare by identity, so the tests share two
 * sentinels and ask whether these can still be found under traces and wraps. Tracing wraps a plain
 * error once and then extends that same record, so every handle to the record sees the added
 * lines. The expected names follow GCC's spelling, such as {anonymous} and <lambda()>.
 */
#include "lib/commerr/commerr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace vorn::commerr {
namespace {

const Error ErrX = New("x failed");
const Error ErrY = New("y failed");

// The site is a default argument, evaluated where Trace is called, so each of these three
// functions adds a line with its own name.
Error Inner() { return Trace(ErrX); }
Error Middle() { return Trace(Inner()); }
Error Outer() { return Trace(Middle()); }

TEST(TraceTest, ThreeNestedCallsPrintTextAndThreeLinesInnermostFirst) {
  Error err = Outer();
  std::string text = err.Text();
  const std::string head = "x failed \n\nTRACE: \n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  std::string lines = text.substr(head.size());
  std::regex line_re(
      R"(vorn::commerr::\{anonymous\}::(Inner|Middle|Outer)\[\.\.\./commerr/commerr_test\.cc:\d+\])");
  std::vector<std::string> got;
  // Splits at the space and line feed that Text puts between lines. For the last line sep is npos,
  // and substr then takes all that remains.
  for (size_t start = 0;;) {
    size_t sep = lines.find(" \n", start);
    got.push_back(lines.substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  ASSERT_EQ(got.size(), 3u);
  std::smatch m;
  const char* want[] = {"Inner", "Middle", "Outer"};
  // Inner traced first, so its line comes first and Outer's last.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::regex_match(got[i], m, line_re)) << got[i];
    EXPECT_EQ(m[1], want[i]);
  }
}

TEST(TraceTest, TracingAgainExtendsTheSameRecord) {
  Error once = Trace(ErrX);
  Error twice = Trace(once);
  // Equality here means the same record, not the same text. The first handle therefore shows two
  // lines as well.
  EXPECT_TRUE(once == twice);
  auto* rec = dynamic_cast<TracedError*>(twice.node());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->trace().size(), 2u);
  EXPECT_TRUE(rec->OrigErr() == ErrX);
  EXPECT_FALSE(IsTracedError(rec->OrigErr()));
}

TEST(TraceTest, TracingASentinelLeavesTheSentinelUntouched) {
  // Trace puts a new record around the sentinel, so a shared constant does not collect call sites
  // from its users.
  Trace(ErrX);
  EXPECT_EQ(ErrX.Text(), "x failed");
  EXPECT_FALSE(IsTracedError(ErrX));
}

TEST(IsTest, MatchesByIdentityThroughTracesAndWraps) {
  struct Case {
    const char* name;
    Error err;
    Error target;
    bool want;
  };
  // Is follows Unwrap from the outside in: the traced wrap goes from trace to wrap to ErrX and
  // matches at the third step. An absent error matches only an absent target, so the last case is
  // false.
  Case cases[] = {
      {"traced sentinel", Trace(ErrX), ErrX, true},
      {"traced other", Trace(ErrY), ErrX, false},
      {"plain sentinel", ErrX, ErrX, true},
      {"same text, other identity", New("x failed"), ErrX, false},
      {"wrapped", Wrap("outer", ErrX), ErrX, true},
      {"traced wrap", Trace(Wrap("outer", ErrX)), ErrX, true},
      {"no error", Error(), ErrX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Is(c.err, c.target), c.want) << c.name;
}

TEST(UnTraceTest, ReturnsWrappedOrItself) {
  Error traced = Trace(ErrX);
  EXPECT_TRUE(UnTrace(traced) == ErrX);
  EXPECT_TRUE(UnTrace(ErrY) == ErrY);
}

TEST(ErrorKindsTest, TimeoutAndErrnoSurviveTracing) {
  Error t = Trace(NewTimeout("read timed out"));
  EXPECT_TRUE(UnTrace(t).Timeout());
  // The record passes the question on to its original error, so callers need not untrace first.
  EXPECT_TRUE(t.Timeout());
  Error e = Trace(FromErrno("open /x", ENOENT));
  EXPECT_EQ(Errno(e), ENOENT);
  // The text ends after the system's message because UnTrace returns the original error, without
  // the TRACE part.
  EXPECT_EQ(UnTrace(e).Text(), "open /x: No such file or directory");
  EXPECT_FALSE(ErrX.Timeout());
}

TEST(QualifiedNameTest, KeepsOnlyTheQualifiedName) {
  struct {
    const char* pretty;
    const char* want;
  } cases[] = {
      {"int vorn::x::Foo(int)", "vorn::x::Foo"},
      {"vorn::commerr::Result<std::vector<std::pair<int, int> > > vorn::x::F(const std::string&)",
       "vorn::x::F"},
      {"vorn::commerr::Error vorn::x::T1(F) [with F = std::function<void()>]", "vorn::x::T1"},
      {"vorn::x::L()::<lambda()>", "vorn::x::L()::<lambda()>"},
      {"vorn::x::L()::<lambda(int)>", "vorn::x::L()::<lambda(int)>"},
      {"bool vorn::x::operator<(const A&, const A&)", "vorn::x::operator<"},
      {"void vorn::x::C::operator()(int) const", "vorn::x::C::operator()"},
      {"vorn::commerr::Error vorn::x::C::M() const", "vorn::x::C::M"},
      {"main", "main"},
  };
  // For the call operator, " const" goes first, then "(int)", leaving "void
  // vorn::x::C::operator()". The symbol after "operator" is skipped, so its brackets do not count
  // and the cut falls after "void". The lambda names end in ">", so no parameter list is cut from
  // them.
  for (const auto& c : cases) EXPECT_EQ(QualifiedName(c.pretty), c.want) << c.pretty;
}

TEST(CallSiteLineTest, StripsReturnTypeAndParameters) {
  struct Local {
    static std::vector<std::pair<int, int>> Fn(const std::string&, int) {
      return {};
    }
  };
  auto site = std::source_location::current();
  std::string line = CallSiteLine(site);
  // Position 0 shows that the return type is gone. The name begins with the class that GoogleTest
  // generates from the suite and test names.
  EXPECT_EQ(line.find("vorn::commerr::{anonymous}::CallSiteLineTest_"), 0u)
      << line;
  // Only the last directory and the file name are kept, so the result does not depend on where the
  // sources were built.
  EXPECT_NE(line.find("[.../commerr/commerr_test.cc:"), std::string::npos);
}

}  // namespace
}  // namespace vorn::commerr
