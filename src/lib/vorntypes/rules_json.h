// Rules files: a JSON array of rules whose keys are exactly the field names,
// in field order.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/vorntypes/records.h"

namespace vorn::vorntypes {

void to_json(nlohmann::ordered_json& j, const RuleConditionStruct& c);
void from_json(const nlohmann::ordered_json& j, RuleConditionStruct& c);
void to_json(nlohmann::ordered_json& j, const RuleActionStruct& a);
void from_json(const nlohmann::ordered_json& j, RuleActionStruct& a);
// An absent Condition or Action is written and read as null.
void to_json(nlohmann::ordered_json& j, const RuleStruct& r);
void from_json(const nlohmann::ordered_json& j, RuleStruct& r);

}  // namespace vorn::vorntypes
