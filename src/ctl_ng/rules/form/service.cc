// Service fields: the structural changes a post asks for, and which
// actions may follow which.
#include <algorithm>
#include <string_view>
#include <utility>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/base/form_text.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using Rows = std::vector<structs::Row>;

// Fields named by a prefix and a row number.
const std::pair<std::string_view, std::optional<svcItem> svcActions::*>
    kRowFields[] = {{"change_cond_", &svcActions::changeCond},
                    {"delete_cond_", &svcActions::deleteCond},
                    {"change_act_", &svcActions::changeAct},
                    {"delete_act_", &svcActions::deleteAct}};
// The add buttons.
const std::pair<std::string_view, bool svcActions::*> kAddFields[] = {
    {"add_condition", &svcActions::addCond},
    {"add_action", &svcActions::addAct}};

// The third "_"-separated piece of the name.
std::string_view thirdPiece(std::string_view name) {
  // Each prefix in kRowFields holds two "_", so the third piece is the row number:
  // "delete_cond_12" gives "12", and "change_act_3_x" gives "3". A bare "delete_cond_" gives an
  // empty piece.
  for (int i = 0; i < 2; ++i) {
    size_t cut = name.find('_');
    if (cut == std::string_view::npos) return {};
    name.remove_prefix(cut + 1);
  }
  return name.substr(0, name.find('_'));
}

bool inRange(const Rows& rows, int64_t n) {
  // The sign is tested before the cast: -1 as unsigned would be a huge number. Row numbers come
  // from the post, so every use of one as an index passes through this check.
  return n >= 0 && static_cast<uint64_t>(n) < rows.size();
}

void erase(Rows& rows, int64_t n) {
  if (inRange(rows, n)) rows.erase(rows.begin() + n);
}

// The row an added action starts with; none when no action may follow.
std::optional<structs::Row> addedAction(const Rows& actions,
                                        const structs::Options& options) {
  std::vector<std::string> earlier;
  // A row without entries still counts as an earlier action, with an empty keyword, so the list
  // stays as long as the rule's actions.
  for (const auto& row : actions) earlier.push_back(row.empty() ? "" : row[0]);
  std::vector<std::string> allowed = AllowedActions(earlier, options);
  // The first action may be any: it starts as the first one offered.
  const auto& offered = options.Selections.Actions;
  // AllowedActions returns nothing both for "no earlier actions" and for "nothing may follow";
  // this line separates the two before the empty check below.
  if (earlier.empty() && !offered.empty()) allowed = {offered.front().Value};
  if (allowed.empty()) return std::nullopt;
  auto action = options.Schema.Actions.find(allowed.front());
  if (action == options.Schema.Actions.end()) return std::nullopt;
  const structs::SchemaAction& schema = action->second;
  // The second entry is added only when there is something to hold: a default, or a value the user
  // will type. Otherwise the row is the keyword alone.
  if (!schema.DefaultValue.empty() || typedValue(schema.ValueType)) {
    return structs::Row{schema.KW, schema.DefaultValue};
  }
  return structs::Row{schema.KW};
}

}  // namespace

bool typedValue(const std::string& value_type) {
  return value_type == "text" || value_type == "textarea" ||
         value_type == "number" || value_type == "date" ||
         value_type == "password";
}

std::vector<std::string> AllowedActions(const std::vector<std::string>& earlier,
                                        const structs::Options& options) {
  // Static because `shortest` may point at it after the loop step that chose it. The other
  // candidates live in `options`, so no pointer outlasts its list.
  static const std::vector<std::string> kNone;
  const std::vector<std::string>* shortest = nullptr;
  for (const std::string& kw : earlier) {
    auto action = options.Schema.Actions.find(kw);
    const auto& next = action == options.Schema.Actions.end()
                           ? kNone
                           : action->second.NextAllowedActions;
    // The strict "<" keeps the earliest of equal lists: with sizes 3, 2, 2 the second is chosen.
    // An unknown keyword counts as size 0, so nothing may follow it.
    if (!shortest || next.size() < shortest->size()) shortest = &next;
  }
  return shortest ? *shortest : kNone;
}

std::optional<svcActions> checkSvc(const context::Context& ctx,
                                   elements::Params& params) {
  std::optional<svcActions> found;
  for (auto it = params.begin(); it != params.end();) {
    const std::string& name = it->first;
    bool taken = false;
    for (const auto& [prefix, member] : kRowFields) {
      if (!name.starts_with(prefix)) continue;
      // Starts afresh for each service field, which keeps at most one member set. An unreadable
      // number therefore also discards a request found earlier, although that earlier field has
      // already been taken out.
      found = svcActions();
      auto num = vornsettings::base::ParseInt64(thirdPiece(name));
      if (!num) {
        journal::Debug(ctx, commerr::Trace(num.error()));
        // Leaves only the prefix loop, with `taken` still false, so the field stays in `params`
        // and `found` remains an empty request.
        break;
      }
      (*found).*member = svcItem{.num = *num, .val = it->second};
      taken = true;
    }
    for (const auto& [field, member] : kAddFields) {
      if (name != field) continue;
      found = svcActions();
      (*found).*member = true;
      taken = true;
    }
    // Erasing invalidates the iterator and the `name` reference, so the loop goes on from the
    // iterator erase returns and does not use `name` again.
    it = taken ? params.erase(it) : std::next(it);
  }
  return found;
}

void svcApply(vorntypes::RuleStruct& rule, const svcActions& svc,
              const structs::Options& options) {
  if (!rule.Condition) rule.Condition.emplace();
  if (!rule.Action) rule.Action.emplace();
  Rows& conditions = rule.Condition->Conditions;
  Rows& actions = rule.Action->Actions;
  if (svc.addCond) {
    // A complete, ready-filled row: args2rule fills operator and value by index on the next post,
    // so the entries they replace must already exist.
    conditions.push_back({"header", "From", "=", rules_options::kSampleEmail});
  }
  if (svc.addAct) {
    if (auto row = addedAction(actions, options)) actions.push_back(*row);
  }
  if (svc.deleteCond) erase(conditions, svc.deleteCond->num);
  if (svc.deleteAct) erase(actions, svc.deleteAct->num);
  if (svc.changeCond && inRange(conditions, svc.changeCond->num)) {
    const auto& offered = options.Selections.Conditions;
    auto sel = std::ranges::find(offered, svc.changeCond->val,
                                 &structs::SelCondition::Value);
    // Replaces the whole row with the sample of the selected entry, so an operator or value typed
    // for the old kind is not carried over. A value that is not offered leaves the row alone.
    if (sel != offered.end()) conditions[svc.changeCond->num] = sel->Args;
  }
  if (svc.changeAct && inRange(actions, svc.changeAct->num)) {
    auto action = options.Schema.Actions.find(svc.changeAct->val);
    if (action != options.Schema.Actions.end()) {
      // Always two entries, unlike addedAction, so even a keyword without a value gets an empty
      // second one.
      actions[svc.changeAct->num] = {action->second.KW,
                                     action->second.DefaultValue};
    }
  }
}

}  // namespace vorn::ctl_ng::rules::form
