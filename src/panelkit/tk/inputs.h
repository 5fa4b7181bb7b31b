// Form controls in the console's Bootstrap style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panelkit/elements/elements.h"

namespace vorn::tk {

using elements::El;
using elements::Params;

// Drop-down rows: [label, value, flag]; a missing text reads as empty.
using Rows = std::vector<std::vector<std::string>>;

El Hidden(const std::string& name, const std::string& value);
El Submit(const std::string& title, const std::string& cls);
El NamedSubmit(const std::string& name, const std::string& title,
               const std::string& cls);
// A submit that asks `warn` first; Cancel keeps the form from being sent.
El ConfirmedSubmit(const std::string& title, const std::string& cls,
                   const std::string& warn);
// The same, but the browser checks the form's fields first: a value it
// refuses is shown, and nothing asked, before anything is sent.
El CheckedConfirmedSubmit(const std::string& title, const std::string& cls,
                          const std::string& warn);
// A checkbox that always posts `name`: a hidden twin before the box holds
// "on" or "off" and follows every click. The box itself has no name.
El Checkbox(const std::string& name, const std::string& cls, bool checked);

El BsBaseInput(const std::string& name, const std::string& label,
               const std::string& value, const std::string& type,
               const Params& extra);
El BsInput(const std::string& name, const std::string& label,
           const std::string& value);
El BsPassword(const std::string& name, const std::string& label,
              const std::string& value);
El BsNumberMin(const std::string& name, const std::string& label, int64_t value,
               int64_t min);
El BsFile(const std::string& name, const std::string& label);
// rows 0 means 5, cols 0 means 40.
El BsTextarea(const std::string& name, const std::string& label,
              const std::string& value, int64_t rows, int64_t cols);

// A row is selected when its flag is exactly "selected".
El BsSelect(const std::string& name, const Rows& rows);
El BsSelectOnChange(const std::string& name, const Rows& rows,
                    const std::string& script);

// The option of a drop-down row, selected when `selected`.
El RowOption(const std::vector<std::string>& row, bool selected);

}  // namespace vorn::tk
