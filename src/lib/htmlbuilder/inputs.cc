/*
 * Composes form inputs from the basic elements. The labelled ones all pass through BsBaseInput,
 * which collects the attributes, and InputGroup, which puts the caption before the control.
 */
#include "lib/htmlbuilder/inputs.h"

namespace vorn::htmlbuilder {

El Hidden(const std::string& name, const std::string& value) {
  return Input({{"type", "hidden"}, {"name", name}, {"value", value}});
}

El Submit(const std::string& label, const std::string& cls) {
  return Input({{"type", "submit"}, {"class", cls}, {"value", label}});
}

// The caption's id has to match the aria-describedby of the control, which the caller sets: for
// "login" both are "basic-login".
El InputGroup(const std::string& name, const std::string& label, El control) {
  El caption = SpanLine(
      {{"class", "input-group-text"}, {"id", "basic-" + name}}, {Text(label)});
  return Div({{"class", "input-group mb-3"}},
             {Div({{"class", "input-group-prepend"}}, {caption}), control});
}

El BsBaseInput(const std::string& name, const std::string& label,
               const std::string& value, const std::string& type,
               const Params& extra) {
  Params attrs = {{"class", "form-control"},
                  {"name", name},
                  {"type", type},
                  {"id", name},
                  {"aria-describedby", "basic-" + name},
                  {"value", value}};
  // Assigning through the index replaces a default of the same name, where insert would keep it.
  // This must run before the map is moved into Input.
  for (const auto& [key, val] : extra) attrs[key] = val;
  return InputGroup(name, label, Input(std::move(attrs)));
}

El BsInput(const std::string& name, const std::string& label,
           const std::string& value) {
  return BsBaseInput(name, label, value, "text", {});
}

El BsPassword(const std::string& name, const std::string& label,
              const std::string& value) {
  return BsBaseInput(name, label, value, "password", {});
}

}  // namespace vorn::htmlbuilder
