// A mailbox user's own rule pages: the list and the rule editor, under
// "/user_ctl" for the session's User, which every button and form carries
// in "user_email".
#pragma once

#include "ctl_ng/actions/rule_pages/rule_pages.h"

namespace vorn::ctl_ng::actions::user_rules {

// "rules", "rule_edit", "rule_edit_process", "rule_delete" and "rule_move".
rule_pages::Pages Pages();

}  // namespace vorn::ctl_ng::actions::user_rules
