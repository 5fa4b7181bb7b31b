/*
 * Turns rule records into ordered JSON and back through the to_json and from_json overloads that
 * nlohmann::json finds by argument-dependent lookup, so a whole vector of RuleStruct converts in
 * one assignment or get. A rule hands its condition and action to their own overloads, and both of
 * these pass their lists through the same two row helpers.
 */
#include "lib/vorntypes/rules_json.h"

namespace vorn::vorntypes {
namespace {

// A list of rows; null reads as no rows, as the writer of an empty list may
// have stored it.
std::vector<std::vector<std::string>> Rows(const nlohmann::ordered_json& j,
                                           const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : *it) {
    // A null row becomes an empty one, since get on null would throw and lose the whole list.
    rows.push_back(row.is_null() ? std::vector<std::string>{}
                                 : row.get<std::vector<std::string>>());
  }
  return rows;
}

nlohmann::ordered_json RowsJson(const std::vector<std::vector<std::string>>& rows) {
  // Starts as an array because a default ordered_json is null: no rows must give [], not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) out.push_back(row);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RuleConditionStruct& c) {
  j = nlohmann::ordered_json{{"Op", c.Op}, {"Conditions", RowsJson(c.Conditions)}};
}

void from_json(const nlohmann::ordered_json& j, RuleConditionStruct& c) {
  // A missing Op reads as empty, but one that is present and not a string throws.
  c.Op = j.value("Op", "");
  c.Conditions = Rows(j, "Conditions");
}

void to_json(nlohmann::ordered_json& j, const RuleActionStruct& a) {
  j = nlohmann::ordered_json{{"Actions", RowsJson(a.Actions)}};
}

void from_json(const nlohmann::ordered_json& j, RuleActionStruct& a) {
  a.Actions = Rows(j, "Actions");
}

void to_json(nlohmann::ordered_json& j, const RuleStruct& r) {
  j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  j["Name"] = r.Name;
  j["Condition"] = r.Condition ? nlohmann::ordered_json(*r.Condition) : nullptr;
  j["Action"] = r.Action ? nlohmann::ordered_json(*r.Action) : nullptr;
}

void from_json(const nlohmann::ordered_json& j, RuleStruct& r) {
  r.Name = j.value("Name", "");
  auto cond = j.find("Condition");
  // An absent or null key leaves the field as it was, which is nullopt in a freshly made rule.
  if (cond != j.end() && !cond->is_null()) r.Condition = cond->get<RuleConditionStruct>();
  auto act = j.find("Action");
  if (act != j.end() && !act->is_null()) r.Action = act->get<RuleActionStruct>();
}

}  // namespace vorn::vorntypes
