// Sender Policy Framework evaluation of a client address against the
// domain of a sender (or of the HELO name when the sender is empty).
#pragma once

#include <optional>
#include <string>

#include "spf/addr.h"
#include "spf/lookup.h"

namespace vorn::spf {

enum class Result {
  kNone,
  kNeutral,
  kPass,
  kFail,
  kSoftFail,
  kTempError,
  kPermError
};

// "pass", "fail", "softfail", "neutral", "none", "temperror", "permerror".
const char* ResultWord(Result r);

struct Outcome {
  Result result = Result::kNone;
  // The result is the neutral a record gives when none of its terms
  // matched (also when reached through a redirect), not the result of a
  // matching mechanism, a missing record or an error.
  bool by_default = false;
};

// Evaluates the policy for a message from `ip` (none when the client
// address is unknown) greeting with `helo`, with envelope sender `sender`
// (empty for a bounce: the HELO name is checked then).
Outcome CheckHost(Lookup& dns, const std::optional<Addr>& ip,
                  const std::string& helo, const std::string& sender);

}  // namespace vorn::spf
