// The actions, the actions that may follow each, and their value inputs.
#include <utility>

#include "ctl_ng/rules/rules_options/rules_options.h"
#include "panelkit/tk/inputs.h"

namespace vorn::ctl_ng::rules::rules_options {
namespace {

using elements::El;
using structs::SchemaAction;
using structs::ValInput;

// The folder rows as options; a stored folder no longer listed marks none.
ValInput folderSelect(const structs::FolderRows& folders) {
  // The folders are captured by value because the returned function outlives this call and its
  // reference parameter.
  return [folders](const context::Context&, const std::string& name,
                   const std::string& value, const structs::Options*) {
    tk::Rows rows;
    for (const auto& [label, folder] : folders) {
      // The stored value is matched against the folder name, not the label: for "INBOX" the row
      // {"Входящие", "INBOX"} gets "selected" as its third cell.
      rows.push_back({label, folder, folder == value ? "selected" : ""});
    }
    return tk::BsSelect(name, rows);
  };
}

// The options parameter is unused, but the signature has to fit ValInput; the same holds for the
// other inputs here.
El textInput(const context::Context&, const std::string& name,
             const std::string& value, const structs::Options*) {
  return elements::Input({{"class", "form-control"},
                          {"type", "text"},
                          {"name", name},
                          {"value", value}});
}

El textArea(const context::Context&, const std::string& name,
            const std::string& value, const structs::Options*) {
  return elements::TextArea({{"class", "form-control"}, {"name", name}}, value);
}

// Gives actions without a value a callable input that renders as empty text, so ValFunc is set for
// every action of the schema.
El nothing(const context::Context&, const std::string&, const std::string&,
           const structs::Options*) {
  return elements::Text("");
}

}  // namespace

std::map<std::string, SchemaAction> GetSchemaActions(
    const structs::FolderRows& folders) {
  // One function serves both folder actions.
  const ValInput select = folderSelect(folders);
  std::map<std::string, SchemaAction> actions;
  auto add = [&](SchemaAction action) {
    // The keyword is copied before the action is moved, so the map key and the entry's own KW are
    // both kept. A second action with the same keyword would be ignored, as emplace keeps the
    // first.
    std::string kw = action.KW;
    actions.emplace(std::move(kw), std::move(action));
  };
  // Order matters in NextAllowedActions: the first entry is what an add request appends, here
  // copy_to. The list leaves out to_folder itself, so it does not offer a second move right after
  // the first.
  add({.KW = "to_folder",
       .ValueType = "list",
       .DefaultValue = "INBOX",
       .SelectOptions = folders,
       .NextAllowedActions = {"copy_to", "reply_msg", "stop", "copy_to_folder",
                              "mark_as_seen", "mark_as_flagged"},
       .ValFunc = select});
  // Lists itself, unlike to_folder, so several copies may follow one another.
  add({.KW = "copy_to_folder",
       .ValueType = "list",
       .DefaultValue = "INBOX",
       .SelectOptions = folders,
       .NextAllowedActions = {"to_folder", "copy_to_folder", "mark_as_seen",
                              "mark_as_flagged", "copy_to", "reply_msg",
                              "stop"},
       .ValFunc = select});
  // DefaultValue is left empty here and in the entries below; a new row then carries an empty
  // value.
  add({.KW = "mark_as_seen",
       .ValueType = "none",
       .NextAllowedActions = {"to_folder", "copy_to", "reply_msg", "stop",
                              "copy_to_folder", "mark_as_flagged"},
       .ValFunc = nothing});
  add({.KW = "mark_as_flagged",
       .ValueType = "none",
       .NextAllowedActions = {"to_folder", "copy_to", "reply_msg", "stop",
                              "copy_to_folder", "mark_as_seen"},
       .ValFunc = nothing});
  // The shortest list that is not empty. As the shortest list among a rule's actions decides, a
  // redirect leaves only copy_to and reply_msg unless a reject or stop is present too.
  add({.KW = "redirect_to",
       .ValueType = "text",
       .NextAllowedActions = {"copy_to", "reply_msg"},
       .ValFunc = textInput});
  add({.KW = "copy_to",
       .ValueType = "text",
       .NextAllowedActions = {"redirect_to", "to_folder", "copy_to_folder",
                              "mark_as_seen", "mark_as_flagged", "reply_msg",
                              "copy_to", "stop"},
       .ValFunc = textInput});
  // The only list that offers reject.
  add({.KW = "reply_msg",
       .ValueType = "textarea",
       .NextAllowedActions = {"redirect_to", "to_folder", "copy_to_folder",
                              "mark_as_seen", "mark_as_flagged", "copy_to",
                              "reply_msg", "reject", "stop"},
       .ValFunc = textArea});
  // Without followers the list is empty, and since the shortest list decides, nothing can be added
  // to a rule containing this action; the same goes for stop.
  add({.KW = "reject", .ValueType = "none", .ValFunc = nothing});
  add({.KW = "stop", .ValueType = "none", .ValFunc = nothing});
  return actions;
}

}  // namespace vorn::ctl_ng::rules::rules_options
