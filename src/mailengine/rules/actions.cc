// Running an action part: the keyword table and the journal lines.
#include "mailengine/rules/actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "logutils/logutils.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules_internal.h"

namespace vorn::rules {

// A mailbox gives the line its user and domain. Global rules have none, so the line names the
// recipient address and goes to the global journal form.
void rulesInfo(const mbox::MBox* box, const DeliveryItem& item,
               std::string_view text) {
  if (box) {
    logutils::RulesProcessInfo(item.MID, box->Lp, box->Dom, text);
  } else {
    logutils::GlobalRulesProcessInfo(item.MID, item.Rcpt, text);
  }
}

void rulesWarn(const mbox::MBox* box, const DeliveryItem& item,
               std::string_view text) {
  if (box) {
    logutils::RulesProcessWarn(item.MID, box->Lp, box->Dom, text);
  } else {
    logutils::GlobalRulesProcessWarn(item.MID, item.Rcpt, text);
  }
}

namespace {

// Keys must be lower case, because rulesProcessActions lower-cases the keyword before the lookup.
// The table is built on first use and never destroyed, so it stays valid even while static objects
// are torn down at exit.
const std::map<std::string, ruleActProcessFunc>& actProc() {
  static const auto* table = new std::map<std::string, ruleActProcessFunc>{
      {"to_folder", rulesActProcessToFolder},
      {"copy_to_folder", rulesActProcessCopyToFolder},
      {"mark_as_seen", rulesActProcessMarkAsSeen},
      {"mark_as_flagged", rulesActProcessMarkAsFlagged},
      {"redirect_to", rulesActProcessRedirectTo},
      {"copy_to", rulesActProcessCopyTo},
      {"reply_msg", rulesActProcessReplyMsg},
      {"reject", rulesActProcessReject},
      {"stop", rulesActProcessStop},
  };
  return *table;
}

}  // namespace

// Runs the rows in order on one shared state, so later rows see what earlier ones did. StopProcess
// is not consulted here: the rows after a "reject" or "stop" in the same rule still run, and the
// flag is left for the caller. The first failing row ends the run with its error, but mail that
// earlier rows have queued stays queued.
Error rulesProcessActions(const Context& ctx, mbox::MBox* box,
                          const DeliveryItem& item, ImapMessage& msg,
                          DeliveryState& state,
                          const vorntypes::RuleActionStruct& actions) {
  for (const Values& row : actions.Actions) {
    // An empty row has no keyword, and row[0] below would be out of range.
    if (row.empty()) continue;
    auto act = actProc().find(uc::ToLower(row[0]));
    if (act == actProc().end()) {
      // Only a hand-edited rule file holds one; failing would make every
      // delivery to the mailbox fail until its retries run out.
      rulesWarn(box, item,
                fmt::format("Unknown action \"{}\" skipped.", row[0]));
      continue;
    }
    // The keyword is dropped and the action gets just its values. {"copy_to", "a@b"} passes one
    // value, while {"copy_to"} passes none, which that action reports as an error.
    if (Error err = act->second(ctx, box, item, msg, state,
                                Values(row.begin() + 1, row.end()))) {
      return commerr::Trace(err);
    }
  }
  return {};
}

Error rulesActProcessMarkAsSeen(const Context&, mbox::MBox* box,
                                const DeliveryItem& item, ImapMessage&,
                                DeliveryState& state, const Values&) {
  // A flag is added and logged once, however many rules ask for it.
  if (std::ranges::find(state.AddFlags, "\\Seen") != state.AddFlags.end()) {
    return {};
  }
  state.AddFlags.push_back("\\Seen");
  rulesInfo(box, item, "Mark message as seen.");
  return {};
}

Error rulesActProcessMarkAsFlagged(const Context&, mbox::MBox* box,
                                   const DeliveryItem& item, ImapMessage&,
                                   DeliveryState& state, const Values&) {
  if (std::ranges::find(state.AddFlags, "\\Flagged") != state.AddFlags.end()) {
    return {};
  }
  state.AddFlags.push_back("\\Flagged");
  rulesInfo(box, item, "Mark message as flagged.");
  return {};
}

// Clears Store and ends the rules, but leaves Redirected as it is, so the caller can tell a
// refused message from one passed on elsewhere.
Error rulesActProcessReject(const Context&, mbox::MBox* box,
                            const DeliveryItem& item, ImapMessage&,
                            DeliveryState& state, const Values&) {
  state.Store = false;
  state.StopProcess = true;
  rulesInfo(box, item, "Message rejected.");
  return {};
}

// Store stays as it is: the message is still delivered with the folder and flags chosen so far.
Error rulesActProcessStop(const Context&, mbox::MBox* box,
                          const DeliveryItem& item, ImapMessage&,
                          DeliveryState& state, const Values&) {
  state.StopProcess = true;
  rulesInfo(box, item, "Process rules finished.");
  return {};
}

}  // namespace vorn::rules
