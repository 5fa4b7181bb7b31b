/*
 * Builds small HTML forms that each post one action to the path held in uri_. The public methods
 * make the visible controls and hand them to form(), which puts the hidden fields in front and
 * wraps everything up. Two private helpers hold the layouts shared by the text input and drop-down
 * variants. The building methods are const and uri_ is the sole state, so one menu can make many
 * forms in whatever order.
 */
#include "panelkit/tk/menu.h"

#include "panelkit/tk/js.h"

namespace vorn::tk {

using elements::CompactTag;
using elements::Tag;

Menu NewMenu(std::string uri) { return Menu(std::move(uri)); }

// Hidden fields come first, the action ahead of the parameters. A parameter itself named "action"
// is not merged: action "main" with a parameter "action" of "other" posts both, "main" first.
El Menu::form(const std::string& action, const Params& params,
              std::vector<El> controls, const std::string& onsubmit) const {
  std::vector<El> children;
  children.reserve(1 + params.size() + controls.size());
  children.push_back(Hidden("action", action));
  for (const auto& [name, value] : params) {
    children.push_back(Hidden(name, value));
  }
  for (El& control : controls) children.push_back(std::move(control));
  // The "action" attribute here is the URL to post to; the operation's name travels in the hidden
  // field of the same name.
  Params attrs = {
      {"method", "post"}, {"accept-charset", "utf-8"}, {"action", uri_}};
  // Without a script the attribute is left out altogether, not written empty.
  if (!onsubmit.empty()) attrs["onsubmit"] = onsubmit;
  return elements::Form(std::move(attrs), std::move(children));
}

El Menu::Item(const std::string& action, const std::string& label,
              const std::string& cls, const Params& params) const {
  return form(action, params, {Submit(label, cls)});
}

// The label goes in as markup and is not escaped here, which is why it takes SafeMarkup and not a
// plain string. Text from elsewhere has to be escaped while that value is built.
El Menu::Button(const std::string& action, const elements::SafeMarkup& label,
                const std::string& cls, const Params& params) const {
  return form(action, params,
              {CompactTag("button", {{"type", "submit"}, {"class", cls}},
                          {elements::Markup(label)})});
}

El Menu::ConfirmedMenuItem(const std::string& action, const std::string& label,
                           const std::string& cls, const std::string& warn,
                           const Params& params) const {
  // The question hangs on the form's submission, not on the button's click. Returning the answer
  // of confirm lets Cancel stop the post.
  return form(action, params, {Submit(label, cls)}, ConfirmScript(warn, true));
}

El Menu::smallInput(const std::string& action, const std::string& label,
                    const std::string& name, const std::string& submit,
                    const std::string* value, const std::string& cls,
                    const Params& params) const {
  Params input = {{"class", "form-control"},
                  {"type", "text"},
                  {"placeholder", label},
                  {"name", name}};
  // A null pointer means no value attribute, while an empty string still writes one.
  if (value != nullptr) input["value"] = *value;
  return form(action, params,
              {CompactTag("div", {{"class", "input-group input-group-sm mb-3"}},
                          {elements::Input(std::move(input)),
                           Tag("div", {{"class", "input-group-append"}},
                               {Submit(submit, cls)})})});
}

El Menu::SmallInputItem(const std::string& action, const std::string& label,
                        const std::string& name, const std::string& submit,
                        const std::string& cls, const Params& params) const {
  return smallInput(action, label, name, submit, nullptr, cls, params);
}

El Menu::SmallInputValueItem(const std::string& action,
                             const std::string& label, const std::string& name,
                             const std::string& submit,
                             const std::string& value, const std::string& cls,
                             const Params& params) const {
  // The pointer is used only during the call; the text is copied into the attributes.
  return smallInput(action, label, name, submit, &value, cls, params);
}

// Lays out the optional caption, the drop-down and the submit in one group; group_class is all
// that sets the normal and small variants apart.
El Menu::dropList(const std::string& group_class, const std::string& action,
                  const std::string& label, const std::string& name,
                  const std::string& submit, const std::string& cls,
                  const Params& params, const Rows& rows) const {
  std::vector<El> group;
  if (!label.empty()) {
    group.push_back(Tag(
        "div", {{"class", "input-group-prepend"}},
        {CompactTag("span",
                    {{"class", "input-group-text"}, {"id", "basic-" + name}},
                    {elements::Text(label)})}));
  }
  std::vector<El> options;
  options.reserve(rows.size());
  for (const auto& row : rows) {
    // The size test must come first, as rows may have fewer than three texts. A flag such as "yes"
    // selects the row here, whereas BsSelect accepts just "selected".
    options.push_back(RowOption(row, row.size() > 2 && !row[2].empty()));
  }
  group.push_back(elements::Select({{"class", "form-control"}, {"name", name}},
                                   std::move(options)));
  group.push_back(
      Tag("div", {{"class", "input-group-append"}}, {Submit(submit, cls)}));
  return form(action, params,
              {CompactTag("div", {{"class", group_class}}, std::move(group))});
}

El Menu::DropListItem(const std::string& action, const std::string& label,
                      const std::string& name, const std::string& submit,
                      const std::string& cls, const Params& params,
                      const Rows& rows) const {
  return dropList("input-group mb-3", action, label, name, submit, cls, params,
                  rows);
}

El Menu::SmallDropListItem(const std::string& action, const std::string& label,
                           const std::string& name, const std::string& submit,
                           const std::string& cls, const Params& params,
                           const Rows& rows) const {
  return dropList("input-group input-group-sm mb-3", action, label, name,
                  submit, cls, params, rows);
}

}  // namespace vorn::tk
