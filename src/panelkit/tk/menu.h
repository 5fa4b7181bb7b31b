// Buttons that post one console action: each operation builds a small form
// of its own, posting to the menu's path.
#pragma once

#include <string>

#include "panelkit/elements/elements.h"
#include "panelkit/tk/inputs.h"

namespace vorn::tk {

class Menu {
 public:
  // `uri`: "/ctl", "/user_ctl" or "/logout".
  explicit Menu(std::string uri) : uri_(std::move(uri)) {}

  // Every form holds the hidden "action", one hidden field per entry of
  // `params`, then the controls named below.

  // A submit showing `label`.
  El Item(const std::string& action, const std::string& label,
          const std::string& cls, const Params& params) const;
  // A button whose content is `label`, markup of the program's own.
  El Button(const std::string& action, const elements::SafeMarkup& label,
            const std::string& cls, const Params& params) const;
  // As Item; the form asks `warn`, without its quotes, before it is sent.
  El ConfirmedMenuItem(const std::string& action, const std::string& label,
                       const std::string& cls, const std::string& warn,
                       const Params& params) const;
  // A small text input `name` with the placeholder `label`, and a submit.
  El SmallInputItem(const std::string& action, const std::string& label,
                    const std::string& name, const std::string& submit,
                    const std::string& cls, const Params& params) const;
  El SmallInputValueItem(const std::string& action, const std::string& label,
                         const std::string& name, const std::string& submit,
                         const std::string& value, const std::string& cls,
                         const Params& params) const;
  // A drop-down `name` captioned by `label` (none when empty), and a
  // submit; a row is selected when its flag is not empty.
  El DropListItem(const std::string& action, const std::string& label,
                  const std::string& name, const std::string& submit,
                  const std::string& cls, const Params& params,
                  const Rows& rows) const;
  El SmallDropListItem(const std::string& action, const std::string& label,
                       const std::string& name, const std::string& submit,
                       const std::string& cls, const Params& params,
                       const Rows& rows) const;

 private:
  El form(const std::string& action, const Params& params,
          std::vector<El> controls, const std::string& onsubmit = "") const;
  El smallInput(const std::string& action, const std::string& label,
                const std::string& name, const std::string& submit,
                const std::string* value, const std::string& cls,
                const Params& params) const;
  El dropList(const std::string& group_class, const std::string& action,
              const std::string& label, const std::string& name,
              const std::string& submit, const std::string& cls,
              const Params& params, const Rows& rows) const;

  std::string uri_;
};

Menu NewMenu(std::string uri);

}  // namespace vorn::tk
