// Pieces of the pages that bind a plugin and edit its settings (the
// settings database, the mail storages, the user-database providers, the
// SMTP queue): their centred tables, the plugin-type choice, the settings
// form with its style, and the passwords a save keeps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/vorntypes/plugin.h"
#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::tools {

using elements::El;
using elements::Params;

// A centred content table holding `rows`.
El ContentTable(std::vector<El> rows);

// A table cell of class `cls`.
El Cell(const std::string& cls, std::vector<El> children);

// A form row: `label` on the left, `field` on the right.
El LabelRow(const std::string& label, El field);

// The content of a plugin-type choice: `label` beside a drop-down named
// `select` with one option per plugin (its description shown, its name
// posted, the first one selected), posting `action` with `params` on
// "Далее".
El TypeChoice(const std::string& label, const std::string& action,
              const std::string& select, const Params& params,
              const std::vector<vorntypes::NameDesc>& plugins);

// The form around a settings table: posted to "/ctl", URL-encoded, UTF-8.
El SettingsForm(std::vector<El> children);

// The style of a settings form's page: table cells padded by one character
// on either side, text inputs at least 40 characters wide.
El SettingsFormStyle();

// Puts the stored value of every password of `stored` (tools::Passwords)
// that `options` lacks or holds empty into `options`, so that a form whose
// password fields are always shown empty does not wipe them.
void KeepPasswords(const std::map<std::string, std::string>& stored,
                   Params* options);

}  // namespace vorn::ctl_ng::tools
