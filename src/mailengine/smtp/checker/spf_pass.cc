/*
 * Runs the SPF check for the client address, HELO name and sender, and reduces the outcome to
 * pass, fail or temporary error. The outcome goes to the debug journal, and one that does not pass
 * also gives a session warning.
 */
#include <fmt/format.h>

#include "lib/journal/journal.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/checker/checker.h"
#include "spf/spf.h"

namespace vorn::smtp::checker {

SpfVerdict checker::SpfPass(const Context& ctx,
                            bool allow_none_or_neutral) const {
  std::shared_ptr<spf::Lookup> lookup = dns ? dns : DefaultLookup(ctx);
  spf::Outcome out =
      spf::CheckHost(*lookup, spf::ParseAddr(ip), helo, Sender());
  const char* word = spf::ResultWord(out.result);
  journal::Debug(ctx, fmt::format("SPF check for host({}) and sender({}). "
                                  "Helo: ({}) result: {}",
                                  ip, Sender(), helo, word));
  bool pass = out.result == spf::Result::kPass;
  if (allow_none_or_neutral) {
    pass = pass || out.result == spf::Result::kNone ||
           (out.result == spf::Result::kNeutral && out.by_default);
  }
  if (!pass) {
    logutils::SMTPSessionWarn(
        sid, fmt::format("SPF check failed. Host: ({}), sender: ({}), "
                         "helo: ({}), result: ({})",
                         ip, Sender(), helo, word));
  }
  if (pass) return SpfVerdict::kPass;
  if (out.result == spf::Result::kTempError) return SpfVerdict::kTempError;
  return SpfVerdict::kFail;
}

}  // namespace vorn::smtp::checker
