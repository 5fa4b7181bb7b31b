// Compiling a condition part: the kinds, the "and"/"or" combinators.
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/rules/rules.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

// Turns the rows of a rule's condition part into one predicate. The first cell of a row picks a
// compiler from condProc, the remaining cells are its arguments, and ruleCondOp joins the results
// under "and" or "or". Mistakes in a rule surface while compiling, before a message is involved.
// CheckConditions takes the same path and drops the predicate, so both accept the same rules. The
// errors and parseInt64 are shared with the condition compilers.
const Error errRulesNoArgs = commerr::New("no arguments");
const Error errRulesInvalidEmail = commerr::New("invalid email");
const Error errRulesUnknownCond = commerr::New("unknown condition");

Error unknownOperator() { return commerr::New("unknown compare operator"); }

Result<int64_t> parseInt64(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Without the first test "+-1" would pass as -1. The end test rejects trailing text, as in
  // "5.0", and comes before the range check, so an overlong number followed by letters is a syntax
  // error.
  if ((text.starts_with('+') && digits.starts_with('-')) ||
      ec == std::errc::invalid_argument ||
      end != digits.data() + digits.size()) {
    return commerr::Fail(commerr::New(
        fmt::format("parsing \"{}\": invalid syntax", std::string(text))));
  }
  if (ec == std::errc::result_out_of_range) {
    return commerr::Fail(commerr::New(
        fmt::format("parsing \"{}\": value out of range", std::string(text))));
  }
  return value;
}

Result<ruleCondFunc> allMessages(const Context&, const Values&) {
  return ruleCondFunc([](const Context&, const DeliveryItem&,
                         ImapMessage&) -> Result<bool> { return true; });
}

namespace {

// Keys are lower case because the kind is lowered before the lookup.
const std::map<std::string, ruleCondProcessFunc>& condProc() {
  static const auto* table = new std::map<std::string, ruleCondProcessFunc>{
      {"all", allMessages},
      {"date", rulesCondDateProcess},
      {"header", rulesCondHeaderProcess},
      {"size", rulesCondSizeProcess},
      {"body", rulesCondBodyProcess},
      {"spam_score", rulesSpamScoreProcess},
  };
  return *table;
}

using Conditions = std::vector<ruleCondFunc>;

// Evaluates in order and stops at the first result equal to `decisive`;
// with none it answers !decisive.
ruleCondFunc ruleCondOp(Conditions conditions, bool decisive) {
  return [conditions = std::move(conditions), decisive](
             const Context& ctx, const DeliveryItem& item,
             ImapMessage& msg) -> Result<bool> {
    for (const ruleCondFunc& cond : conditions) {
      auto result = cond(ctx, item, msg);
      // A failure ends the evaluation under either operator, but a condition after a decisive
      // result is not run, so its failure goes unseen.
      if (!result) return commerr::Fail(commerr::Trace(result.error()));
      if (*result == decisive) return decisive;
    }
    // With no conditions at all "and" gives true and "or" gives false.
    return !decisive;
  };
}

ruleCondFunc ruleCondOpAnd(Conditions conditions) {
  return ruleCondOp(std::move(conditions), false);
}
ruleCondFunc ruleCondOpOr(Conditions conditions) {
  return ruleCondOp(std::move(conditions), true);
}

const std::map<std::string, ruleCondFunc (*)(Conditions)>& ruleCondOps() {
  static const auto* table =
      new std::map<std::string, ruleCondFunc (*)(Conditions)>{
          {"and", ruleCondOpAnd}, {"or", ruleCondOpOr}};
  return *table;
}

}  // namespace

Result<ruleCondFunc> rulesProcessConditions(
    const Context& ctx, const vorntypes::RuleConditionStruct& cond) {
  Conditions conditions;
  for (const Values& row : cond.Conditions) {
    // Skipping empty rows keeps row[0] below valid.
    if (row.empty()) continue;
    auto proc = condProc().find(uc::ToLower(row[0]));
    if (proc == condProc().end()) {
      return commerr::Fail(commerr::Trace(errRulesUnknownCond));
    }
    // The kind is cut off, so the compilers find their first argument at index 0.
    auto compiled = proc->second(ctx, Values(row.begin() + 1, row.end()));
    if (!compiled) return commerr::Fail(commerr::Trace(compiled.error()));
    conditions.push_back(std::move(*compiled));
  }
  // Looked up after the rows, so a bad row is reported ahead of a bad operator. Even a single row
  // needs a known one.
  auto op = ruleCondOps().find(uc::ToLower(cond.Op));
  if (op == ruleCondOps().end()) {
    return commerr::Fail(commerr::Trace(commerr::New(
        fmt::format("unknown condition operator \"{}\"", cond.Op))));
  }
  return op->second(std::move(conditions));
}

Error CheckConditions(const Context& ctx,
                      const vorntypes::RuleConditionStruct& cond) {
  auto compiled = rulesProcessConditions(ctx, cond);
  if (!compiled) return commerr::Trace(compiled.error());
  return {};
}

}  // namespace vorn::rules
