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

// The rule form of `rule` for the owner named by the hidden field `idName`
// = `idVal`, posting `processAction` with "rule_num" = `ruleNum` (0 for a
// rule not stored yet) to `ctlURI`; `folders` fill the folder selects. A
// missing rule, or one without its condition or its action part, gives
// the alert "ошибка сервера" instead.
elements::El Builder(const context::Context& ctx, const std::string& ctlURI,
                     const std::string& processAction,
                     const std::string& idName, const std::string& idVal,
                     int64_t ruleNum, const vorntypes::RuleStruct* rule,
                     const structs::FolderRows& folders);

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

// The message for a rule whose folder actions name a folder that is not
// one of `folders` (the owner's own); empty when each is one of them. The
// folder comes from the client and reaches the storage as a path.
std::string checkFolders(const vorntypes::RuleStruct& rule,
                         const structs::FolderRows& folders);

}  // namespace vorn::ctl_ng::rules::form
