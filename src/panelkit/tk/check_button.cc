/*
 * Renders a button whose inline script replaces the form's action field and submits the form, and
 * a table row to hold that button.
 */
#include "panelkit/tk/check_button.h"

#include "panelkit/tk/js.h"

namespace vorn::tk {

El CheckButton(const std::string& action, const std::string& title) {
  // Existing action fields are removed first, or the form would post two of them. The closing
  // "return false" cancels the button's own submit, which would otherwise follow f.submit().
  std::string script =
      "(function(){var f = document.getElementById('form'); "
      "f.querySelectorAll('[name=action]').forEach(function(el){el.remove()});"
      " var a = document.createElement('input'); a.type = 'hidden'; "
      "a.name = 'action'; a.value = '" +
      JsStringContents(action, false) +
      "'; f.appendChild(a); f.submit();}()); return false;";
  return elements::CompactTag(
      "button",
      {{"class", "btn btn-outline-success btn-block"}, {"onclick", script}},
      {elements::Text(title)});
}

El CheckRow(const std::string& action, const std::string& title) {
  return elements::Tr({elements::Td({elements::Text("")}),
                       elements::Td({CheckButton(action, title)})});
}

}  // namespace vorn::tk
