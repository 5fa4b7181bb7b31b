// The condition kinds, where each keeps its key, operator and value in a
// stored row, and their value inputs.
#include <utility>

#include "ctl_ng/rules/rules_options/rules_options.h"

namespace vorn::ctl_ng::rules::rules_options {
namespace {

using elements::El;
using elements::Params;
using structs::SchemaCondition;
using structs::ValInput;

// An input of the form's style; `extra` adds to its attributes.
ValInput valueInput(Params extra) {
  return [extra = std::move(extra)](
             const context::Context&, const std::string& name,
             const std::string& value, const structs::Options*) {
    // The function is called once for each input it renders, so the common attributes go into a
    // copy and the captured ones stay unchanged.
    Params attrs = extra;
    attrs.insert({{"class", "form-control"}, {"name", name}, {"value", value}});
    return elements::Input(std::move(attrs));
  };
}

}  // namespace

std::map<std::string, SchemaCondition> GetSchemaConditions() {
  // Shared by the header and body kinds, which need no attributes beyond the type.
  const ValInput text = valueInput({{"type", "text"}});
  std::map<std::string, SchemaCondition> kinds;
  auto add = [&](SchemaCondition kind) {
    // Copied before the move, so that both the map key and the entry keep the keyword.
    std::string kw = kind.KW;
    kinds.emplace(std::move(kw), std::move(kind));
  };
  // For kinds with KeyIdx 0 the keyword itself is the key, as in {"date", "=", "2024-01-31"}.
  add({.KW = "date",
       .KeyIdx = 0,
       .OpIdx = 1,
       .ValIdx = 2,
       .OpList = {{"=", "равна"}, {">=", "начиная с"}, {"<=", "заканчивая"}},
       .InputType = "date",
       .ValFunc = valueInput({{"type", "date"}})});
  // The only kind whose key is not the keyword: cell 0 says "header" and cell 1 names the field,
  // which shifts operator and value by one. In {"header", "From", "=", "a@b"} the key is From, the
  // operator "=" and the value a@b.
  add({.KW = "header",
       .KeyIdx = 1,
       .OpIdx = 2,
       .ValIdx = 3,
       .OpList = {{"=", "содержит"},
                  {"!", "не содержит"},
                  {"==", "совпадает"},
                  {"!=", "не совпадает"},
                  {"^", "начинается с"},
                  {"$", "оканчивается на"}},
       .InputType = "text",
       .ValFunc = text});
  // The pattern only guides the browser; on the server a size the engine cannot read is answered
  // with the same title by ruleValidate.
  add({.KW = "size",
       .KeyIdx = 0,
       .OpIdx = 1,
       .ValIdx = 2,
       .OpList = {{"<", "менее"}, {">", "более"}, {"=", "равен"}},
       .InputType = "text",
       .ValFunc = valueInput({{"type", "text"},
                              {"pattern", "[0-9]+[KMkm]*"},
                              {"title", kSizeTitle}})});
  // The engine reads a whole number only, so the input asks for one.
  add({.KW = "spam_score",
       .KeyIdx = 0,
       .OpIdx = 1,
       .ValIdx = 2,
       .OpList = {{"<=", "менее или равно"},
                  {">=", "более или равно"},
                  {"=", "равно"}},
       .InputType = "text",
       .ValFunc = valueInput({{"type", "text"},
                              {"pattern", "-?[0-9]+"},
                              {"title", kScoreTitle}})});
  add({.KW = "body",
       .KeyIdx = 0,
       .OpIdx = 1,
       .ValIdx = 2,
       .OpList = {{"=", "содержит"}, {"!", "не содержит"}},
       .InputType = "text",
       .ValFunc = text});
  // The index -1 says that a row has no such cell, so {"all"} is complete and the check for empty
  // values passes it. ValFunc stays unset, and callers have to test it before calling.
  add({.KW = "all",
       .KeyIdx = 0,
       .OpIdx = -1,
       .ValIdx = -1,
       .InputType = "none"});
  return kinds;
}

}  // namespace vorn::ctl_ng::rules::rules_options
