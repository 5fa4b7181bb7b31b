// The rule form: one table row per condition and per action, each field
// named by its row, and the service buttons that post structural changes.
#include <algorithm>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "panelkit/tk/inputs.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using elements::El;
using elements::Text;

constexpr char kTableClass[] = "table w-auto";
constexpr char kTableStyle[] = "margin-left: auto; margin-right: auto;";
constexpr char kAddClass[] = "btn btn-outline-primary btn-sm btn-block";
constexpr char kDeleteClass[] = "btn btn-outline-danger btn-sm btn-block";

El table(std::vector<El> parts) {
  return elements::Table({{"class", kTableClass}, {"style", kTableStyle}},
                         std::move(parts));
}

// Pads a row to the column count of its table: four columns for conditions, three for actions.
El emptyCell() { return elements::Td({Text("")}); }

El styledCell(El content) {
  return elements::Tag("td", {{"style", "min-width: 300px"}},
                       {std::move(content)});
}

// A header row: `title`, then `empty` empty cells.
El head(const std::string& title, int empty) {
  std::vector<El> cells = {elements::Th({}, {Text(title)})};
  for (int i = 0; i < empty; ++i) cells.push_back(elements::Th({}, {Text("")}));
  return elements::Thead({elements::Tr(std::move(cells))});
}

// A row holding one control, then `empty` empty cells.
El controlRow(El control, int empty) {
  std::vector<El> cells = {elements::Td({std::move(control)})};
  for (int i = 0; i < empty; ++i) cells.push_back(emptyCell());
  return elements::Tr(std::move(cells));
}

// The delete button of row `idx`; none for the first row.
El deleteButton(const std::string& prefix, int64_t idx) {
  // The first shown row gets an empty text instead of a button, so the form offers no way to
  // remove the only condition or action left. Row 1 gets a button named delete_cond_1 or
  // delete_act_1; a browser posts a submit button's name only when that button is pressed.
  if (idx == 0) return Text("");
  return tk::NamedSubmit(prefix + std::to_string(idx), "Удалить", kDeleteClass);
}

// Posts the form at once with the hidden field `field` holding the
// selector's new value.
std::string changeScript(const std::string& field) {
  // `this` is passed in as `sel`, the select that changed. form.submit() sends no submit button's
  // name, so the hidden field is what marks the post as a selector change. The id must match the
  // one Builder gives the form, and `field` lands as it is between single quotes, so it must hold
  // no quote; the callers pass a fixed prefix and a row number.
  return "(function(sel){var form=document.getElementById('rule_form');"
         "var field=document.createElement('input');field.type='hidden';"
         "field.name='" +
         field +
         "';field.value=sel.value;form.appendChild(field);form.submit();})"
         "(this);";
}

// Tolerates short rows: a negative index or one past the end gives the empty string. The result
// refers into `row` or to the static string, so it must not be used after `row` is gone.
const std::string& entry(const structs::Row& row, int index) {
  static const std::string kEmpty;
  return index >= 0 && static_cast<size_t>(index) < row.size() ? row[index]
                                                               : kEmpty;
}

// Both buttons share the name cond_op, so a browser lets only one be chosen and posts its value.
// `id` ties the label to its input.
El radio(const std::string& value, const std::string& id,
         const std::string& label, bool checked) {
  elements::Params input = {{"class", "form-check-input"},
                            {"name", "cond_op"},
                            {"value", value},
                            {"type", "radio"},
                            {"id", id}};
  // HTML treats the mere presence of `checked` as set, whatever its value, so the attribute is
  // added only for the chosen button.
  if (checked) input["checked"] = "checked";
  return elements::Div(
      {{"class", "form-check form-check-inline"}},
      {elements::Input(std::move(input)),
       elements::CompactTag("label",
                            {{"class", "form-check-label"}, {"for", id}},
                            {Text(label)})});
}

El nameTable(const std::string& name) {
  return table({elements::Tbody(
      {elements::Tr({elements::Td({Text("Название правила")}),
                     elements::Td({elements::Input({{"type", "text"},
                                                    {"class", "form-control"},
                                                    {"name", "rule_name"},
                                                    {"value", name}})})})})});
}

El conditionTable(const context::Context& ctx,
                  const vorntypes::RuleConditionStruct& part,
                  const structs::Options& options) {
  // Any operator but "and" selects the second button, so a stored "xor" is shown, and posted back,
  // as "or".
  const bool all = part.Op == "and";
  std::vector<El> rows = {
      elements::Tr({elements::Td({radio("and", "condOpAnd", "Все", all),
                                  radio("or", "condOpOr", "Любые", !all)}),
                    emptyCell(), emptyCell(), emptyCell()})};
  // Rows are numbered as shown: the next post holds only these.
  int64_t shown = 0;
  for (const structs::Row& row : part.Conditions) {
    // A row whose kind the schema lacks comes back null and uses up no number: of the stored rows
    // bogus, header and size, header is shown as 0 and size as 1.
    if (El el = buildCondRow(ctx, shown, row, options)) {
      rows.push_back(std::move(el));
      ++shown;
    }
  }
  rows.push_back(controlRow(
      tk::NamedSubmit("add_condition", "Добавить условие", kAddClass), 3));
  return table({head("Условия", 3), elements::Tbody(std::move(rows))});
}

El actionTable(const context::Context& ctx,
               const vorntypes::RuleActionStruct& part,
               const structs::Options& options) {
  std::vector<El> rows;
  // The first elements of the actions shown so far. The size gives the next row its number and the
  // contents limit what its selector offers, so this grows only after a row has been added.
  std::vector<std::string> earlier;
  bool last = false;
  for (const structs::Row& row : part.Actions) {
    auto [el, final_row] =
        buildActRow(ctx, earlier.size(), row, earlier, options);
    // Assigned before the null check, so an unknown action at the end sets it back to false:
    // "stop" alone hides the add button, "stop" followed by an unknown row brings it back. With no
    // actions stored it stays false and the button is shown.
    last = final_row;
    if (!el) continue;
    rows.push_back(std::move(el));
    earlier.push_back(row[0]);
  }
  if (!last) {
    rows.push_back(controlRow(
        tk::NamedSubmit("add_action", "Добавить действие", kAddClass), 2));
  }
  // The save button has no name, so pressing it adds no field to the post, unlike the add, delete
  // and change controls. The two empty cells put it in the third column, under the delete buttons.
  rows.push_back(elements::Tr(
      {emptyCell(), emptyCell(),
       elements::Td(
           {tk::Submit("Сохранить", "btn btn-outline-success btn-block")})}));
  return table({head("Действия", 2), elements::Tbody(std::move(rows))});
}

}  // namespace

// Marks the option whose value equals `selected`; a stored value that is not among the selections
// leaves none marked. Choosing another option posts the form at once, because the operator and
// value cells of the row are built from the schema of its kind.
El condSelector(int64_t idx, const std::string& name,
                const std::string& selected, const structs::Options& options) {
  tk::Rows rows;
  for (const structs::SelCondition& sel : options.Selections.Conditions) {
    rows.push_back(
        {sel.Label, sel.Value, sel.Value == selected ? "selected" : ""});
  }
  return tk::BsSelectOnChange(
      name, rows, changeScript("change_cond_" + std::to_string(idx)));
}

El condOpSelector(const std::string& name, const std::string& kind,
                  const std::string& selected,
                  const structs::Options& options) {
  auto schema = options.Schema.Conditions.find(kind);
  if (schema == options.Schema.Conditions.end()) return Text("");
  tk::Rows rows;
  for (const structs::SchemaOp& op : schema->second.OpList) {
    rows.push_back({op.Cname, op.Val, op.Val == selected ? "selected" : ""});
  }
  return tk::BsSelect(name, rows);
}

El actSelector(int64_t idx, const std::string& name,
               const std::string& selected,
               const std::vector<std::string>& earlier,
               const structs::Options& options) {
  const std::vector<std::string> allowed = AllowedActions(earlier, options);
  tk::Rows rows;
  for (const structs::SelAction& sel : options.Selections.Actions) {
    // The first row offers every action; later rows only those AllowedActions gives for the rows
    // above. After redirect_to that leaves copy_to and reply_msg. A stored action that is filtered
    // out here stays in its row, but no option is marked for it.
    if (!earlier.empty() &&
        std::ranges::find(allowed, sel.Value) == allowed.end()) {
      continue;
    }
    rows.push_back(
        {sel.Label, sel.Value, sel.Value == selected ? "selected" : ""});
  }
  return tk::BsSelectOnChange(
      name, rows, changeScript("change_act_" + std::to_string(idx)));
}

El buildCondRow(const context::Context& ctx, int64_t idx,
                const structs::Row& row, const structs::Options& options) {
  auto kind = schemaEntry(options.Schema.Conditions, row);
  // Null tells conditionTable to skip the row without counting it.
  if (kind == options.Schema.Conditions.end()) return nullptr;
  const structs::SchemaCondition& schema = kind->second;
  // There are four cells whatever the kind, so the columns line up; "all" has neither operator nor
  // value and gets two empty ones. KeyIdx picks the element the selector matches: for {"header",
  // "From", "=", ...} that is "From", not "header".
  return elements::Tr(
      {styledCell(condSelector(idx, encodeName(idx, kCondSelector, row),
                               entry(row, schema.KeyIdx), options)),
       styledCell(schema.OpIdx >= 0
                      ? condOpSelector(encodeName(idx, kCondOperator, row),
                                       schema.KW, entry(row, schema.OpIdx),
                                       options)
                      : Text("")),
       styledCell(schema.ValIdx >= 0 && schema.ValFunc
                      ? schema.ValFunc(ctx, encodeName(idx, kCondValue, row),
                                       entry(row, schema.ValIdx), nullptr)
                      : Text("")),
       styledCell(deleteButton("delete_cond_", idx))});
}

// Returns the table row and whether it must be the last one. An action missing from the schema
// gives a null row and false.
std::pair<El, bool> buildActRow(const context::Context& ctx, int64_t idx,
                                const structs::Row& stored,
                                const std::vector<std::string>& earlier,
                                const structs::Options& options) {
  structs::Row row = stored;
  // An action stored without a value, such as {"mark_as_seen"}, is padded to two elements, so that
  // row[1] exists below and the field names are encoded from the padded row.
  if (row.size() == 1) row.emplace_back();
  auto action = schemaEntry(options.Schema.Actions, row);
  if (action == options.Schema.Actions.end()) return {nullptr, false};
  const structs::SchemaAction& schema = action->second;
  std::vector<std::string> then = earlier;
  then.push_back(schema.KW);
  El el = elements::Tr(
      {styledCell(actSelector(idx, encodeName(idx, kActSelector, row),
                              schema.KW, earlier, options)),
       styledCell(schema.ValFunc
                      ? schema.ValFunc(ctx, encodeName(idx, kActValue, row),
                                       row[1], &options)
                      : Text("")),
       styledCell(deleteButton("delete_act_", idx))});
  // `then` is the earlier actions plus this one; if nothing may follow that sequence, as after
  // "stop", actionTable leaves out the add button.
  return {std::move(el), AllowedActions(then, options).empty()};
}

El Builder(const context::Context& ctx, const std::string& ctlURI,
           const std::string& processAction, const std::string& idName,
           const std::string& idVal, int64_t ruleNum,
           const vorntypes::RuleStruct* rule,
           const structs::FolderRows& folders) {
  // Both halves are dereferenced below, so a missing one ends here: the page shows only a general
  // error, and the cause goes to the debug journal. Empty lists of conditions or actions are
  // accepted.
  if (!rule || !rule->Condition || !rule->Action) {
    journal::Debug(ctx, commerr::Trace(commerr::New("invalid rule")));
    return tools::Error("ошибка сервера");
  }
  const structs::Options options = rules_options::GetOptions(folders);
  // changeScript finds the form by the id "rule_form", so the two must stay the same. The hidden
  // fields carry what the tables do not: the action to run, the rule's number, and its owner under
  // a name the caller chooses, such as mail_domain.
  return elements::Form(
      {{"method", "post"},
       {"accept-charset", "utf-8"},
       {"enctype", "application/x-www-form-urlencoded"},
       {"id", "rule_form"},
       {"action", ctlURI}},
      {nameTable(rule->Name), conditionTable(ctx, *rule->Condition, options),
       actionTable(ctx, *rule->Action, options),
       tk::Hidden("action", processAction),
       tk::Hidden("rule_num", std::to_string(ruleNum)),
       tk::Hidden(idName, idVal)});
}

}  // namespace vorn::ctl_ng::rules::form
