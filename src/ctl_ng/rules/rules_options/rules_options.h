// The rule editor's vocabulary, built afresh on each call: the condition
// kinds with their operators and value inputs, the actions with the actions
// that may follow each, and the choices the editor's selectors offer. The
// keywords and operators are those the rules engine evaluates.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ctl_ng/rules/structs/structs.h"

namespace vorn::ctl_ng::rules::rules_options {

// The placeholder address of new To, From and Cc condition rows.
inline constexpr char kSampleEmail[] = "user@example.com";
// The titles of the size and the score inputs, which the form also answers
// to a value of theirs that the rules engine cannot read.
inline constexpr char kSizeTitle[] = "формат: 1048576, 1024K или 1M";
inline constexpr char kScoreTitle[] = "Формат: 5 или -5";

// The schema and the selections; `folders` fill the folder selects (none
// is allowed: the selects then have no options).
structs::Options GetOptions(const structs::FolderRows& folders);

// The six condition kinds.
std::map<std::string, structs::SchemaCondition> GetSchemaConditions();
// The nine actions; the two folder actions keep `folders`.
std::map<std::string, structs::SchemaAction> GetSchemaActions(
    const structs::FolderRows& folders);
// The entries of the condition selector, the date one carrying today's
// local date.
std::vector<structs::SelCondition> GetSelectionsConditions();

}  // namespace vorn::ctl_ng::rules::rules_options
