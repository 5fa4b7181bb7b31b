// The filtering rules of local delivery: the domain's global rules and the
// user's own rules decide where one delivered message goes, and the
// console's operations on both rule lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::mbox {
class MBox;
}

namespace vorn::rules {

using commerr::Error;
using commerr::Result;
using context::Context;

// Runs the global rules of `mail_domain` over the delivery, from the
// starting state. A rule whose conditions do not compile is skipped with a
// warning line; a failing condition or action ends the run with its error.
Result<vorntypes::DeliveryState> GlobalRulesProcess(
    const Context& ctx, const std::string& mail_domain,
    const vorntypes::DeliveryItem& item);

// Runs the rules of the mailbox's owner, continuing `state`; nothing at all
// when an earlier rule stopped the processing.
Error Process(const Context& ctx, mbox::MBox& box,
              const vorntypes::DeliveryItem& item,
              vorntypes::DeliveryState& state);

// Whether a condition part compiles as every delivery compiles it: nil, or
// the error for which each run would skip the rule (an unknown kind, header
// or operator, a value its kind cannot read). The console checks a rule
// with it before storing it.
Error CheckConditions(const Context& ctx,
                      const vorntypes::RuleConditionStruct& cond);

// "no rule with this index"
extern const Error ErrNoRuleWithIndex;

// The user's list, through the mailbox engine.
Result<std::vector<std::string>> Names(const Context& ctx, mbox::MBox& box);
Result<vorntypes::RuleStruct> GetRule(const Context& ctx, mbox::MBox& box,
                                      int64_t index);
Error AddRule(const Context& ctx, mbox::MBox& box,
              const vorntypes::RuleStruct& rule);
Error UpdateRule(const Context& ctx, mbox::MBox& box,
                 const vorntypes::RuleStruct& rule, int64_t index);
Error RemoveRule(const Context& ctx, mbox::MBox& box, int64_t index);
// Swaps the rule at `index` with the one before it ("up") or after it
// ("down"); "wrong direction" when there is no such neighbour, "unknown
// direction: <direction>" for any other direction. Nothing is saved then.
Error MoveRule(const Context& ctx, mbox::MBox& box, int64_t index,
               const std::string& direction);

// The domain's global list, through the storage bound to the domain.
Result<std::vector<std::string>> GlobalRulesNames(
    const Context& ctx, const std::string& mail_domain);
Result<vorntypes::RuleStruct> GetGlobalRule(const Context& ctx,
                                            const std::string& mail_domain,
                                            int64_t index);
Error AddGlobalRule(const Context& ctx, const std::string& mail_domain,
                    const vorntypes::RuleStruct& rule);
Error UpdateGlobalRule(const Context& ctx, const std::string& mail_domain,
                       const vorntypes::RuleStruct& rule, int64_t index);
Error RemoveGlobalRule(const Context& ctx, const std::string& mail_domain,
                       int64_t index);
Error MoveGlobalRule(const Context& ctx, const std::string& mail_domain,
                     int64_t index, const std::string& direction);

}  // namespace vorn::rules
