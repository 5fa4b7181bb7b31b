// The steps of reading a post back into a rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctl_ng/rules/form/form.h"
#include "lib/commerr/error.h"
#include "lib/commerr/refusal.h"

namespace vorn::ctl_ng::rules::form {

// The messages of a refused post.
inline constexpr char kFormError[] = "Ошибка формы";
inline constexpr char kNameError[] =
    "Имя правила должно содержать только буквы, цифры, \"_\" и пробелы";
inline constexpr char kEmptyError[] = "Все поля должны быть заполнены";

// What a rule may hold, far beyond any rule of real use. A refused post is
// refused by these before any of it is shown again: the form shows each
// value in its field and again in the names of its row's fields.
// The name, as any name: the rule list shows it on a button.
inline constexpr commerr::Length kRuleNameLength = commerr::kNameLength;
inline constexpr std::size_t kMaxRuleName = kRuleNameLength.most;
// The other fields of the post together, names and values, in bytes.
inline constexpr std::size_t kMaxRuleText = 1 << 20;
// The conditions, and the actions: each row comes back with its selectors.
inline constexpr std::size_t kMaxRuleRows = 100;
inline constexpr char kNameTooLong[] =
    "Поле «Название правила»: не длиннее 1000 знаков";
inline constexpr char kRuleTooLong[] =
    "Условия и действия правила не длиннее 1 МиБ";
inline constexpr char kTooManyRows[] =
    "В правиле не больше 100 условий и 100 действий";

// A row number of a service field and the value posted with it.
struct svcItem {
  int64_t num = 0;
  std::string val;
};

// The structural change a post asks for; at most one member is set.
struct svcActions {
  std::optional<svcItem> deleteCond;
  std::optional<svcItem> changeCond;
  bool addCond = false;
  std::optional<svcItem> deleteAct;
  std::optional<svcItem> changeAct;
  bool addAct = false;
};

// The schema entry (in Schema.Conditions or Schema.Actions) of the row's kind
// or keyword; end() for an empty row or one the schema lacks.
template <class Entries>
typename Entries::const_iterator schemaEntry(const Entries& entries,
                                             const structs::Row& row) {
  return row.empty() ? entries.end() : entries.find(row[0]);
}

// Whether an action of this value type needs a typed value.
bool typedValue(const std::string& value_type);

// The service request of the post, taking the fields it reads out of
// `params`; none when there is no service field. Fields are read in name
// order and the last one found wins. A row number that is no integer
// leaves its field in place and gives an empty request: the rule is shown
// again unchanged.
std::optional<svcActions> checkSvc(const context::Context& ctx,
                                   elements::Params& params);
// Makes the requested change; a row number naming no row changes nothing.
void svcApply(vorntypes::RuleStruct& rule, const svcActions& svc,
              const structs::Options& options);

// Rebuilds the rule's rows from the rule fields, in the positions their
// names carry, with the posted operators and values. A selector field
// whose row is empty or outside the schema refuses the post.
commerr::Error args2rule(const elements::Params& params,
                         vorntypes::RuleStruct& rule,
                         const structs::Options& options);
// The message for a rule that may not be stored; empty for a valid one.
std::string ruleValidate(const context::Context& ctx,
                         const vorntypes::RuleStruct& rule,
                         const structs::Options& options);

// The row of condition `row` at position `idx`: its selector, operator
// select, value input and, from the second row on, delete button; none for
// a kind the schema lacks.
elements::El buildCondRow(const context::Context& ctx, int64_t idx,
                          const structs::Row& row,
                          const structs::Options& options);
// The row of action `row` at position `idx` after the actions `earlier`
// (their keywords), or none for a keyword the schema lacks; and whether no
// action may follow it.
std::pair<elements::El, bool> buildActRow(
    const context::Context& ctx, int64_t idx, const structs::Row& row,
    const std::vector<std::string>& earlier, const structs::Options& options);
// The selectors; changing one posts the form with its service field.
elements::El condSelector(int64_t idx, const std::string& name,
                          const std::string& selected,
                          const structs::Options& options);
elements::El condOpSelector(const std::string& name, const std::string& kind,
                            const std::string& selected,
                            const structs::Options& options);
// Offers every action to a first row, else those allowed after `earlier`.
elements::El actSelector(int64_t idx, const std::string& name,
                         const std::string& selected,
                         const std::vector<std::string>& earlier,
                         const structs::Options& options);

}  // namespace vorn::ctl_ng::rules::form
