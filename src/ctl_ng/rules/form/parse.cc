// A post of the rule form back into a rule.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/uc/words.h"
#include "lib/journal/journal.h"

namespace vorn::ctl_ng::rules::form {
namespace {

// The words of the posted name (letters, decimal digits and "_") joined by
// single spaces; every other character only separates words.
std::string ruleName(const std::string& posted) {
  // "_" is exempted from the separators because the alphanumeric test alone would split on it:
  // "Раз--два  три!!" becomes "Раз два три", while "___" stays one word. A name made only of
  // separators comes out empty and is left for ruleValidate to refuse.
  auto words = uc::Words(
      posted, [](char32_t c) { return c != U'_' && uc::SepIsNotAlphaNum(c); });
  return fmt::format("{}", fmt::join(words, " "));
}

// Why the post is refused by its length, before anything of it is read
// or shown again; empty when it is not.
std::string tooLong(const elements::Params& params) {
  std::size_t text = 0;
  for (const auto& [name, value] : params) {
    if (name == "rule_name") {
      if (commerr::Longer(value, kRuleNameLength)) return kNameTooLong;
      continue;
    }
    // Names count as well as values, since each field name of a row carries the whole row in
    // Base64. A header condition with a 131072-byte value has three such names of about 174800
    // bytes each, so it weighs about 655400 bytes, still under the limit of 1048576.
    text += name.size() + value.size();
  }
  return text > kMaxRuleText ? kRuleTooLong : "";
}

// The value posted for a position, empty when none was.
std::string posted(const std::map<int64_t, std::string>& values, int64_t idx) {
  auto it = values.find(idx);
  return it == values.end() ? std::string() : it->second;
}

// A negative index marks an entry the kind does not have, and an index past the end is ignored as
// well. A row never grows here: a one-entry action row {"stop"} stays at one entry.
void place(structs::Row& row, int index, const std::string& value) {
  if (index >= 0 && static_cast<size_t>(index) < row.size()) {
    row[index] = value;
  }
}

}  // namespace

commerr::Error args2rule(const elements::Params& params,
                         vorntypes::RuleStruct& rule,
                         const structs::Options& options) {
  std::vector<structs::InputDesc> conditions, actions;
  std::map<int64_t, std::string> operators, values, action_values;
  for (const auto& [name, value] : params) {
    auto desc = decodeName(name);
    if (!desc) continue;
    switch (desc->Type) {
      case kCondSelector:
        // The selector's posted value is not read: the kind comes from the row inside the field's
        // name. Switching a selector therefore changes the rule only through its service field, in
        // svcApply.
        conditions.push_back(std::move(*desc));
        break;
      case kCondOperator:
        operators[desc->Idx] = value;
        break;
      case kCondValue:
        values[desc->Idx] = value;
        break;
      case kActSelector:
        actions.push_back(std::move(*desc));
        break;
      case kActValue:
        action_values[desc->Idx] = value;
        break;
      default:
        break;
    }
  }
  // Params come in the order of their encoded names, which is not the order of the rows, so the
  // rows are sorted by decoded position. Positions may have gaps or repeat; the sort closes the
  // gaps and keeps both rows of a repeated position.
  std::ranges::stable_sort(conditions, {}, &structs::InputDesc::Idx);
  std::ranges::stable_sort(actions, {}, &structs::InputDesc::Idx);

  if (!rule.Condition) rule.Condition.emplace();
  if (!rule.Action) rule.Action.emplace();
  rule.Condition->Conditions.clear();
  for (const auto& desc : conditions) {
    structs::Row row = desc.KwParams;
    // The lookup comes before any placing because OpIdx and ValIdx, which say where the posted
    // entries go, are known only for a kind in the schema.
    auto kind = schemaEntry(options.Schema.Conditions, row);
    if (kind == options.Schema.Conditions.end()) {
      return commerr::New(fmt::format("condition row outside the schema: [{}]",
                                      fmt::join(row, ",")));
    }
    // The posted entry replaces the one from the name even when no such field came: without its
    // operator field, {"header","From","=","x"} becomes {"header","From","","x"}.
    place(row, kind->second.OpIdx, posted(operators, desc.Idx));
    place(row, kind->second.ValIdx, posted(values, desc.Idx));
    rule.Condition->Conditions.push_back(std::move(row));
  }
  rule.Action->Actions.clear();
  for (const auto& desc : actions) {
    structs::Row row = desc.KwParams;
    if (schemaEntry(options.Schema.Actions, row) ==
        options.Schema.Actions.end()) {
      return commerr::New(fmt::format("action row outside the schema: [{}]",
                                      fmt::join(row, ",")));
    }
    place(row, 1, posted(action_values, desc.Idx));
    rule.Action->Actions.push_back(std::move(row));
  }
  return {};
}

Parsed Parse(const context::Context& ctx, elements::Params& params) {
  // The length check must stay first: a refusal here leaves `params` untouched and returns no
  // rule.
  if (std::string refused = tooLong(params); !refused.empty()) {
    return {.Message = refused};
  }
  auto rule = std::make_shared<vorntypes::RuleStruct>();
  rule->Condition.emplace();
  rule->Action.emplace();
  if (auto name = params.find("rule_name"); name != params.end()) {
    rule->Name = ruleName(name->second);
    params.erase(name);
  }
  // The form posts one of the two; anything else is no form of ours.
  auto op = params.find("cond_op");
  if (op == params.end() || (op->second != "and" && op->second != "or")) {
    journal::Debug(ctx, commerr::Trace(commerr::New(fmt::format(
                            "invalid condition operator: {}",
                            op == params.end() ? "" : op->second))));
    return {.Message = kFormError};
  }
  rule->Condition->Op = op->second;

  const structs::Options options = rules_options::GetOptions({});
  // Service fields are taken out before the rows are read, but their change is applied only after
  // args2rule succeeds. A bad row therefore refuses the post even when a button was pressed.
  std::optional<svcActions> svc = checkSvc(ctx, params);
  if (commerr::Error err = args2rule(params, *rule, options)) {
    journal::Debug(ctx, commerr::Trace(err));
    return {.Message = kFormError};
  }
  // The rows are within kMaxRuleText: counting them after they are built
  // costs little.
  if (rule->Condition->Conditions.size() > kMaxRuleRows ||
      rule->Action->Actions.size() > kMaxRuleRows) {
    return {.Message = kTooManyRows};
  }
  // Any service request, even an empty one, skips validation, so a half-filled rule can be edited
  // without a message. Complete keeps its default of false, which stops such a rule from being
  // stored.
  if (svc) {
    svcApply(*rule, *svc, options);
    return {.Rule = rule};
  }
  std::string message = ruleValidate(ctx, *rule, options);
  // The rule goes back along with the message, so that what the user typed can be shown again next
  // to it.
  return {.Rule = rule, .Complete = message.empty(), .Message = message};
}

}  // namespace vorn::ctl_ng::rules::form
