// The checks of a rule about to be stored.
#include <algorithm>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/rules/rules.h"

namespace vorn::ctl_ng::rules::form {
namespace {

// Decides whether a rule may be stored and answers with the message to show, an empty string
// meaning no objection. ruleValidate goes from the name over empty values to the engine's own
// check of the conditions, and conditionMessage then narrows an engine refusal down to one row.
// checkFolders is a separate check against a given folder list. The helper here serves the value
// checks: a cell counts as missing when the row is too short or the cell is empty, but a negative
// index means the kind has no such cell and is never missing.
bool missing(const structs::Row& row, int index) {
  return index >= 0 &&
         (static_cast<size_t>(index) >= row.size() || row[index].empty());
}

// Why the rules engine refuses the condition part: the title of the size
// or the score input when that value is what it cannot read, else the
// form's own message.
std::string conditionMessage(const context::Context& ctx,
                             const vorntypes::RuleConditionStruct& part,
                             const structs::Options& options) {
  for (const structs::Row& row : part.Conditions) {
    // Each row is checked alone, wrapped in its own "and" part, to find the first one the engine
    // refuses.
    if (!::vorn::rules::CheckConditions(ctx, {"and", {row}})) continue;
    auto kind = schemaEntry(options.Schema.Conditions, row);
    if (kind == options.Schema.Conditions.end()) return kFormError;
    const structs::SchemaCondition& schema = kind->second;
    // The title speaks of the value, so it is used only if the operator is one the schema offers;
    // otherwise the operator may be the cause.
    const bool offered_op =
        !missing(row, schema.OpIdx) &&
        std::ranges::find(schema.OpList, row[schema.OpIdx],
                          &structs::SchemaOp::Val) != schema.OpList.end();
    if (offered_op && schema.KW == "size") return rules_options::kSizeTitle;
    if (offered_op && schema.KW == "spam_score") {
      return rules_options::kScoreTitle;
    }
    return kFormError;
  }
  // Every row passed alone, so the refusal concerns the part as a whole.
  return kFormError;
}

}  // namespace

// The first check that fails decides the message. A part the rule does not have is skipped.
std::string ruleValidate(const context::Context& ctx,
                         const vorntypes::RuleStruct& rule,
                         const structs::Options& options) {
  if (rule.Name.empty()) return kNameError;
  const auto& schema = options.Schema;
  if (rule.Condition) {
    for (const structs::Row& row : rule.Condition->Conditions) {
      auto kind = schemaEntry(schema.Conditions, row);
      // A row of unknown kind has no known value cell, so it is left to the engine's check below.
      if (kind != schema.Conditions.end() &&
          missing(row, kind->second.ValIdx)) {
        return kEmptyError;
      }
    }
  }
  if (rule.Action) {
    for (const structs::Row& row : rule.Action->Actions) {
      // An action row is the keyword followed by its value, hence index 1.
      auto action = schemaEntry(schema.Actions, row);
      if (action != schema.Actions.end() &&
          typedValue(action->second.ValueType) && missing(row, 1)) {
        return kEmptyError;
      }
    }
  }
  // A stored rule that the engine cannot compile would be skipped at every
  // delivery.
  if (rule.Condition) {
    if (commerr::Error err =
            ::vorn::rules::CheckConditions(ctx, *rule.Condition)) {
      // The engine's own error goes to the journal only; the caller gets the form's message.
      journal::Debug(ctx, commerr::Trace(err));
      return conditionMessage(ctx, *rule.Condition, options);
    }
  }
  return "";
}

std::string checkFolders(const vorntypes::RuleStruct& rule,
                         const structs::FolderRows& folders) {
  if (!rule.Action) return "";
  // Only ValueType is read from this schema, so it can be built without folders.
  const auto schema = rules_options::GetSchemaActions({});
  for (const structs::Row& row : rule.Action->Actions) {
    auto action = schemaEntry(schema, row);
    if (action == schema.end() || action->second.ValueType != "list") continue;
    // The stored value is compared with the folder name in the second cell, not with the label:
    // "INBOX" matches {"Входящие", "INBOX"}. With no folders at all, any folder action is refused.
    const bool listed =
        row.size() > 1 && std::ranges::any_of(folders, [&](const auto& f) {
          return f[1] == row[1];
        });
    if (!listed) return kFormError;
  }
  return "";
}

}  // namespace vorn::ctl_ng::rules::form
