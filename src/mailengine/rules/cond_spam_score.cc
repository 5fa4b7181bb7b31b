// Spam-score conditions over the score a filter wrote into the header.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/journal/text.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first number written in a field value, with the minus sign right
// before it: filters write the score among other text ("Yes, score=7.1",
// "4.2/5.0", "-0.1 (required 5.0)"), and the first number is the score.
// Digits are not taken from across other characters, so the threshold a
// filter writes beside the score never joins it.
std::optional<double> FirstNumber(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const bool starts =
        IsDigit(value[i]) ||
        (value[i] == '.' && i + 1 < value.size() && IsDigit(value[i + 1]));
    if (!starts) continue;
    const size_t from = i > 0 && value[i - 1] == '-' ? i - 1 : i;
    double number = 0;
    auto [end, ec] =
        std::from_chars(value.data() + from, value.data() + value.size(),
                        number, std::chars_format::fixed);
    if (ec == std::errc()) return number;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Too large for a double, or too close to zero: the digits before the
    // point tell which.
    std::string_view whole(value.data() + from, end - (value.data() + from));
    whole = whole.substr(0, whole.find('.'));
    if (whole.find_first_of("123456789") == std::string_view::npos) return 0.0;
    return value[from] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  return std::nullopt;
}

// Whether no warning about the field `name` of the message `mid` was
// written yet, noting it now: the global and the user's rules of every
// recipient, and each of their rules that tests the score, read the same
// fields again. The last few thousand are kept, far more messages than a
// delivery pass has under way at once.
bool FirstWarning(std::string_view mid, std::string_view name) {
  constexpr size_t kKept = 4096;
  struct Warned {
    std::mutex mu;
    std::set<std::string> keys;
    std::deque<std::string> order;  // oldest first
  };
  static Warned* warned = new Warned();  // used until the last thread ends
  std::string key = fmt::format("{}\n{}", mid, name);
  std::lock_guard lock(warned->mu);
  if (!warned->keys.insert(key).second) return false;
  warned->order.push_back(std::move(key));
  if (warned->order.size() > kKept) {
    warned->keys.erase(warned->order.front());
    warned->order.pop_front();
  }
  return true;
}

int64_t Truncated(double score) {
  constexpr double kMax = 9.2e18;  // within int64_t, far above any rule
  return static_cast<int64_t>(std::trunc(std::clamp(score, -kMax, kMax)));
}

}  // namespace

Result<int64_t> headerSpamScoreToInt(const Context& ctx,
                                     const DeliveryItem& item,
                                     ImapMessage& msg) {
  auto name =
      vornsettings::FromContext(ctx).SpamAV.SpamScoreMimeHeader.Get(ctx);
  if (!name) return commerr::Fail(commerr::Trace(name.error()));
  auto header = msg.GetHeader();
  if (name->empty() || !header) return 0;
  // A field that gives no number is some other filter's verdict: it is
  // passed over, never a reason to fail the delivery of the message, and
  // told of once for the message, with the first such value.
  std::optional<double> score;
  bool told = false;
  for (auto fields = header->FieldsByKey(*name); fields && fields->Next();) {
    const std::string value = fields->Value();
    if (auto number = FirstNumber(value)) {
      score = std::max(score.value_or(*number), *number);
      continue;
    }
    if (told || !FirstWarning(item.MID, *name)) continue;
    told = true;
    logutils::QueueMessageWarn(
        item.MID, fmt::format("spam score field {} gives no number: {}", *name,
                              journal::Quoted(value)));
  }
  return Truncated(score.value_or(0));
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
  return ruleCondFunc([n = *n, test](const Context& ctx,
                                     const DeliveryItem& item,
                                     ImapMessage& msg) -> Result<bool> {
    auto score = headerSpamScoreToInt(ctx, item, msg);
    if (!score) return commerr::Fail(commerr::Trace(score.error()));
    return test(*score, n);
  });
}

}  // namespace vorn::rules
