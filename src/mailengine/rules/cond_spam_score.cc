// Spam-score conditions over the score a filter wrote into the header.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

Result<int64_t> headerSpamScoreToInt(const Context& ctx, ImapMessage& msg) {
  auto name =
      vornsettings::FromContext(ctx).SpamAV.SpamScoreMimeHeader.Get(ctx);
  if (!name) return commerr::Fail(commerr::Trace(name.error()));
  double score = 0;
  auto header = msg.GetHeader();
  if (name->empty() || !header) return 0;
  for (auto fields = header->FieldsByKey(*name); fields && fields->Next();) {
    std::string kept;
    for (char c : fields->Value()) {
      if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
    }
    double value = 0;
    auto [end, ec] =
        std::from_chars(kept.data(), kept.data() + kept.size(), value);
    // The message's own value: every delivery of it would fail here.
    if (ec != std::errc() || end != kept.data() + kept.size()) {
      return commerr::Fail(commerr::Trace(commerr::Wrap(
          fmt::format("parsing spam score \"{}\": invalid syntax", kept),
          vornerrors::ErrUnreadableMessage)));
    }
    score = value;
  }
  return static_cast<int64_t>(std::trunc(score));
}

Result<ruleCondFunc> rulesSpamScoreProcess(const Context&,
                                           const Values& values) {
  if (values.size() != 2) return commerr::Fail(commerr::Trace(errRulesNoArgs));
  auto n = parseInt64(values[1]);
  if (!n) return commerr::Fail(commerr::Trace(n.error()));
  bool (*test)(int64_t, int64_t);
  if (values[0] == "=") {
    test = [](int64_t score, int64_t n) { return score == n; };
  } else if (values[0] == "<=") {
    test = [](int64_t score, int64_t n) { return score <= n; };
  } else if (values[0] == ">=") {
    test = [](int64_t score, int64_t n) { return score >= n; };
  } else {
    return commerr::Fail(commerr::Trace(unknownOperator()));
  }
  return ruleCondFunc([n = *n, test](const Context& ctx, const DeliveryItem&,
                                     ImapMessage& msg) -> Result<bool> {
    auto score = headerSpamScoreToInt(ctx, msg);
    if (!score) return commerr::Fail(commerr::Trace(score.error()));
    return test(*score, n);
  });
}

}  // namespace vorn::rules
