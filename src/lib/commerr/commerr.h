// Traced errors: an error that keeps the failed operation's error and the
// call sites it travelled through, innermost first. Tracing a traced error
// extends the same record instead of nesting a new one.
#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::commerr {

class TracedError final : public ErrorNode {
 public:
  explicit TracedError(Error original) : original_(std::move(original)) {}

  // "<original> \n\nTRACE: \n<line> \n<line>..."
  std::string Text() const override;
  Error Unwrap() const override { return original_; }
  bool Timeout() const override { return original_.Timeout(); }

  // Adds the call-site line of `site`.
  void Append(const std::source_location& site);
  const Error& OrigErr() const { return original_; }
  const std::vector<std::string>& trace() const { return trace_; }

 private:
  Error original_;
  std::vector<std::string> trace_;
};

// Stamps `err` (which must be present) with the caller's site and returns the
// traced record: the same record when `err` is already traced.
Error Trace(Error err,
            const std::source_location& site = std::source_location::current());

// Whether `err` is `target` or wraps it, seeing through a traced error.
bool Is(const Error& err, const Error& target);

bool IsTracedError(const Error& err);

// The wrapped error of a traced error, otherwise `err` itself.
Error UnTrace(const Error& err);

// The call-site line for `site`: "<function>[.../<dir>/<file>:<line>]".
std::string CallSiteLine(const std::source_location& site);

// The qualified name in a compiler's full function name.
std::string_view QualifiedName(std::string_view pretty);

}  // namespace vorn::commerr
