// The named actions that the maildir storage answers through Do, for one
// mail domain each: its global filter rules, system folders, settings
// record, quota warning threshold and deleted-message counts.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::plugin_mailstorage_maildir::actions {

// Every action reads the plugin's settings root from "sdb_plugin_root",
// which the plugin face adds; a missing or mistyped parameter fails it.
using ActionFunc = std::function<commerr::Result<std::any>(
    const context::Context&, const vorntypes::Params&)>;

// "get_parsed_global_rules" ("mail_domain"): the domain's rules
//   (std::vector<vorntypes::RuleStruct>).
// "save_global_rules" ("mail_domain", "rules" as
//   std::vector<vorntypes::RuleStruct>): replaces them; no value.
// "get_system_folders" ("mail_domain"): "INBOX" and the five default
//   folders in modified UTF-7 (std::vector<std::string>).
// "get_config" ("mail_domain"): the domain's settings record as JSON
//   (gojson::Json) with the relay's password empty.
// "have_shared_folders": false (bool).
// "get_quota_threshold_percents" ("mail_domain"): int64_t, 90 for 0.
// "get_deleted_msg_count" ("mail_domain", "local_part", "path"): the
//   messages flagged \Deleted in one folder (uint64_t).
// "get_check_block": one table row whose button posts the console form
//   with the id "form" as "mailstor_check" (std::vector<elements::El>).
// "check" ("mail_domain"): no value; proves that the root directory takes
//   a file.
const std::map<std::string, ActionFunc>& ActionMap();

// The domain's rules file, "vorn_rules.json" in the domain's directory
// below its "MailDirRoot"; the directory (0750) and a file holding "[]"
// (0640) are made when missing.
commerr::Result<std::string> GetGlobalRulesPath(const context::Context& ctx,
                                                const std::string& root,
                                                const std::string& domain);

}  // namespace vorn::plugin_mailstorage_maildir::actions
