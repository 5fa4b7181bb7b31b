// The rule editor's vocabulary: the schema of condition kinds and actions,
// the choices the editor offers, and the description that names a rule
// field of the form.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ctl_ng/structs/folder_rows.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::rules::structs {

using ctl_ng::structs::FolderRows;
// A stored condition or action row.
using Row = std::vector<std::string>;

struct Options;

// Builds the input of one value: (context, field name, current value,
// options). No input reads the options, and the form passes none.
using ValInput = std::function<elements::El(
    const context::Context&, const std::string& name, const std::string& value,
    const Options* options)>;

struct SchemaOp {
  std::string Val;    // as stored in a condition row
  std::string Cname;  // shown in the operator select
};

struct SchemaCondition {
  std::string KW;
  // Positions in the row of the selection key, the operator and the value;
  // -1 when the kind has none.
  int KeyIdx = 0;
  int OpIdx = -1;
  int ValIdx = -1;
  std::vector<SchemaOp> OpList;  // in the order offered
  std::string InputType;         // "date", "text" or "none"
  ValInput ValFunc;              // empty when ValIdx is -1
};

struct SchemaAction {
  std::string KW;
  std::string ValueType;  // "list", "text", "textarea" or "none"
  std::string DefaultValue;
  FolderRows SelectOptions;  // the folder actions' choices
  // The keywords that may follow this action in a rule; the first is the
  // one an added action row starts with.
  std::vector<std::string> NextAllowedActions;
  ValInput ValFunc;
};

struct Schema {
  std::map<std::string, SchemaCondition> Conditions;  // by kind
  std::map<std::string, SchemaAction> Actions;        // by keyword
};

// An entry of the condition selector and the row choosing it inserts.
struct SelCondition {
  std::string Label;
  std::string Value;  // the selection key
  Row Args;
};

struct SelAction {
  std::string Label;
  std::string Value;  // the keyword
};

struct Selections {
  std::vector<SelCondition> Conditions;  // in the order offered
  std::vector<SelAction> Actions;        // in the order offered
};

struct Options {
  structs::Schema Schema;
  structs::Selections Selections;
};

// What a rule field's name says: its type (1 condition selector, 2
// operator, 3 condition value, 4 action selector, 5 action value), the
// row's position when the page was built and the row as it stood then.
struct InputDesc {
  int64_t Type = 0;
  int64_t Idx = 0;
  Row KwParams;

  bool operator==(const InputDesc&) const = default;
};

}  // namespace vorn::ctl_ng::rules::structs
