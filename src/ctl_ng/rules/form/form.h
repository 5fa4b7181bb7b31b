// The rule editor's form as the server reads it back: every field of a
// rule row is named by a description of the row, structural changes come
// as service fields, and a post becomes a rule, complete or to be shown
// again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl_ng/rules/structs/structs.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"
#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::rules::form {

// The types of the rule fields, as their names carry them.
enum FieldType : int64_t {
  kCondSelector = 1,
  kCondOperator = 2,
  kCondValue = 3,
  kActSelector = 4,
  kActValue = 5,
};

// The name of the field of `type` for the row at `idx`: URL-safe, padded
// Base64 of {"type":..,"idx":..,"kw":[..]}.
std::string encodeName(int64_t idx, int64_t type, const structs::Row& row);
// The description a field name carries; none for a name that is not a
// rule field.
std::optional<structs::InputDesc> decodeName(const std::string& name);

// The keywords that may follow the earlier actions (their keywords in rule
// order): the shortest of their NextAllowedActions, the earliest of equal
// ones; a keyword the schema lacks allows nothing. None with no earlier
// actions: the first action may be any.
std::vector<std::string> AllowedActions(const std::vector<std::string>& earlier,
                                        const structs::Options& options);

// What a post of the form comes to.
struct Parsed {
  // The rebuilt rule; null when the form itself was refused.
  std::shared_ptr<vorntypes::RuleStruct> Rule;
  // The rule may be stored: no service field was posted and it is valid.
  bool Complete = false;
  // For the form shown again; empty when there is none.
  std::string Message;
};

// Turns the posted parameters into a rule. Takes "rule_name" and the
// service fields out of `params`. A rule it calls complete runs at every
// delivery: its conditions passed the rules engine's own check.
Parsed Parse(const context::Context& ctx, elements::Params& params);

}  // namespace vorn::ctl_ng::rules::form
