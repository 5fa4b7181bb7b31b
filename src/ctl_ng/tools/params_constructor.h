// The one renderer of settings forms: a settings description (see
// vorntypes::SettingsDesc) becomes the rows of a two-column table, a label
// on the left and one control on the right.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::tools {

// One "tr" for every item that shows something, in item order. Unknown
// integer codes show nothing; a malformed item fails the whole rendering
// with an error naming its position (and those of its enclosing groups).
commerr::Result<std::vector<elements::El>> ConstructParams(
    const vorntypes::SettingsDesc& desc);

// A text item (code 1) whose fifth value is this text names a directory:
// the browser asks for an absolute path before the form is sent, as the
// plugin does when it stores the value.
inline constexpr const char* kAbsoluteDirRule = "absolute_dir";

// The longest posted value typed back into a refused form, in bytes: no
// setting takes more (paths, names, addresses, filters, line lists), and a
// value's cost is paid again in the form and its page.
inline constexpr std::size_t kMaxTypedBack = commerr::kSettingLength.most;

// The refusal of the first field of `desc`, at any depth, whose value in
// `posted` is longer than kMaxTypedBack, naming the field by its label
// ("не длиннее 64 КиБ"); the value is let go, so that the form shown again
// never holds it. No error when every value fits. A save runs it before
// the plugin reads any of the form.
commerr::Error RefuseLongSettings(const vorntypes::SettingsDesc& desc,
                                  elements::Params* posted);

// The fields of `posted` whose values are no longer than kMaxTypedBack: once
// RefuseLongSettings has passed, every setting of the form and none of a
// long value the form does not have, so that a copy of them, or a page
// carrying them on, costs little.
elements::Params SettingsFields(const elements::Params& posted);

// `desc` showing the values of `posted` in place of its own, so that a
// refused form comes back as it was typed: texts, numbers, checkboxes (their
// hidden "on"/"off" twin), line lists and drop-down choices, at any depth;
// passwords and files stay empty, and so does a field whose value is longer
// than kMaxTypedBack. A number field whose posted text is not a whole
// number becomes a text field showing that text.
vorntypes::SettingsDesc WithPosted(vorntypes::SettingsDesc desc,
                                   const elements::Params& posted);

// The password items (code 2) at any depth, by name, with the value each
// holds (empty where it holds no text), so that a save step can keep a
// stored password whose field comes back empty. Malformed items are passed
// over.
std::map<std::string, std::string> Passwords(
    const vorntypes::SettingsDesc& desc);

}  // namespace vorn::ctl_ng::tools
