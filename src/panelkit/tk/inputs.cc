/*
 * Builds form controls, taking simple inputs and labelled groups from htmlbuilder and assembling
 * the rest from elements. Select lists come from rows of strings read by position: label, value,
 * then the word "selected". The checkbox, file and textarea controls use the field name as the id
 * and "basic-" plus the name for aria-describedby. Scripts are passed as ordinary attributes, so
 * the tree escapes their quotes when it renders them.
 */
#include "panelkit/tk/inputs.h"

#include "lib/htmlbuilder/inputs.h"
#include "panelkit/tk/js.h"

namespace vorn::tk {
namespace {

// Lets rows be shorter than three cells: {"A"} gives the label "A", an empty value and no
// selection.
const std::string& RowText(const std::vector<std::string>& row, std::size_t i) {
  // Static because a reference is returned: an ordinary local string would be destroyed before the
  // caller could read it.
  static const std::string kEmpty;
  return i < row.size() ? row[i] : kEmpty;
}

El SelectOf(Params attrs, const Rows& rows) {
  std::vector<El> options;
  options.reserve(rows.size());
  for (const auto& row : rows) {
    // The comparison is exact, so "x" or a missing third cell leaves the option unselected.
    options.push_back(RowOption(row, RowText(row, 2) == "selected"));
  }
  return elements::Select(std::move(attrs), std::move(options));
}

}  // namespace

// The simple inputs and the labelled group are the older family's, which
// writes the same markup.
El Hidden(const std::string& name, const std::string& value) {
  return htmlbuilder::Hidden(name, value);
}

El Submit(const std::string& title, const std::string& cls) {
  return htmlbuilder::Submit(title, cls);
}

// A browser posts a submit input's name only when that button was pressed, which tells the handler
// which one was used. The posted value is the visible title: "save" titled "Save" sends save=Save.
El NamedSubmit(const std::string& name, const std::string& title,
               const std::string& cls) {
  return elements::Input(
      {{"type", "submit"}, {"class", cls}, {"name", name}, {"value", title}});
}

El ConfirmedSubmit(const std::string& title, const std::string& cls,
                   const std::string& warn) {
  return elements::Input({{"type", "submit"},
                          {"class", cls},
                          {"value", title},
                          {"onclick", ConfirmScript(warn, false)}});
}

// Validity is tested before the question, so nobody is asked to confirm a form the browser would
// refuse. reportValidity shows the browser's own messages, and "return false" then keeps the form
// from being sent.
El CheckedConfirmedSubmit(const std::string& title, const std::string& cls,
                          const std::string& warn) {
  return elements::Input(
      {{"type", "submit"},
       {"class", cls},
       {"value", title},
       {"onclick", "if (!this.form.reportValidity()) return false; " +
                       ConfirmScript(warn, false)}});
}

// Browsers post nothing for an unticked box, so a hidden field carries the name and posts "on" or
// "off", while the visible box has no name. The script finds the box by its id, which must
// therefore be unique on the page, and writes to the element just before it. The hidden field must
// stay directly ahead of the box inside the span.
El Checkbox(const std::string& name, const std::string& cls, bool checked) {
  Params box = {
      {"type", "checkbox"},
      {"class", cls},
      {"id", name},
      {"aria-describedby", "basic-" + name},
      {"onclick",
       "(function(){var cb_el = document.getElementById('" + name +
           "'); if(cb_el.checked){cb_el.previousElementSibling.value='on'} "
           "else {cb_el.previousElementSibling.value='off'}}());"}};
  if (checked) box["checked"] = "checked";
  return elements::Span(
      {}, {Hidden(name, checked ? "on" : "off"), elements::Input(box)});
}

El BsBaseInput(const std::string& name, const std::string& label,
               const std::string& value, const std::string& type,
               const Params& extra) {
  return htmlbuilder::BsBaseInput(name, label, value, type, extra);
}

El BsInput(const std::string& name, const std::string& label,
           const std::string& value) {
  return htmlbuilder::BsInput(name, label, value);
}

El BsPassword(const std::string& name, const std::string& label,
              const std::string& value) {
  return htmlbuilder::BsPassword(name, label, value);
}

El BsNumberMin(const std::string& name, const std::string& label, int64_t value,
               int64_t min) {
  return BsBaseInput(name, label, std::to_string(value), "number",
                     {{"min", std::to_string(min)}});
}

// The enclosing form must use the multipart/form-data encoding, or the browser posts just the
// file's name.
El BsFile(const std::string& name, const std::string& label) {
  return htmlbuilder::InputGroup(
      name, label,
      elements::Input({{"type", "file"},
                       {"class", "form-control"},
                       {"name", name},
                       {"id", name},
                       {"aria-describedby", "basic-" + name}}));
}

// Zero means the default size, 5 rows and 40 columns, each on its own: rows 3 with cols 0 gives 3
// by 40.
El BsTextarea(const std::string& name, const std::string& label,
              const std::string& value, int64_t rows, int64_t cols) {
  return htmlbuilder::InputGroup(
      name, label,
      elements::TextArea({{"class", "form-control"},
                          {"name", name},
                          {"id", name},
                          {"aria-describedby", "basic-" + name},
                          {"cols", std::to_string(cols == 0 ? 40 : cols)},
                          {"rows", std::to_string(rows == 0 ? 5 : rows)}},
                         value));
}

El BsSelect(const std::string& name, const Rows& rows) {
  return SelectOf({{"class", "form-control"}, {"name", name}}, rows);
}

El BsSelectOnChange(const std::string& name, const Rows& rows,
                    const std::string& script) {
  return SelectOf(
      {{"class", "form-control"}, {"name", name}, {"onchange", script}}, rows);
}

// The caller decides on `selected`, and the third cell is not read here; SelectOf is what derives
// it from the row.
El RowOption(const std::vector<std::string>& row, bool selected) {
  return elements::Option(RowText(row, 0), RowText(row, 1), selected);
}

}  // namespace vorn::tk
