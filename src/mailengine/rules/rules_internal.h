// The pieces of the filtering rules shared by the runs, the condition
// compilers and the actions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/records.h"

namespace vorn::mbox {
class MBox;
}

namespace vorn::rules {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::DeliveryItem;
using vorntypes::DeliveryState;
using vorntypes::ImapMessage;
using Values = std::vector<std::string>;

extern const Error errRulesNoArgs;        // "no arguments"
extern const Error errRulesInvalidEmail;  // "invalid email"
extern const Error errRulesUnknownCond;   // "unknown condition"

// A compiled condition: does it hold for this delivery.
using ruleCondFunc = std::function<Result<bool>(
    const Context&, const DeliveryItem&, ImapMessage&)>;
// Compiles the values of one condition row.
using ruleCondProcessFunc = Result<ruleCondFunc> (*)(const Context&,
                                                     const Values&);
// One action; `box` is the user's mailbox engine, or null during the
// domain's global rules.
using ruleActProcessFunc = Error (*)(const Context&, mbox::MBox* box,
                                     const DeliveryItem&, ImapMessage&,
                                     DeliveryState&, const Values&);

// "unknown compare operator", made where it occurs.
Error unknownOperator();

// A decimal integer with an optional sign and nothing else.
Result<int64_t> parseInt64(std::string_view text);

// The condition compilers, by kind.
Result<ruleCondFunc> allMessages(const Context& ctx, const Values& values);
Result<ruleCondFunc> rulesCondHeaderProcess(const Context& ctx,
                                            const Values& values);
Result<ruleCondFunc> rulesCondBodyProcess(const Context& ctx,
                                          const Values& values);
Result<ruleCondFunc> rulesCondDateProcess(const Context& ctx,
                                          const Values& values);
Result<ruleCondFunc> rulesCondSizeProcess(const Context& ctx,
                                          const Values& values);
Result<ruleCondFunc> rulesSpamScoreProcess(const Context& ctx,
                                           const Values& values);

// 00:00:00 UTC of a day written "YYYY-MM-DD" (the day in one or two
// digits, after at most one blank), in Unix seconds.
Result<int64_t> parseRuleDate(std::string_view text);
// A byte count, with an optional "k"/"K" (1024) or "m"/"M" (1048576)
// multiplier; a product outside 64 bits is an error.
Result<int64_t> parseRuleSize(std::string_view text);
// The spam score of the message from the fields named by the setting
// "SpamScoreMimeHeader": the highest first number of such a field,
// truncated toward zero; 0 when no field gives a number. A field without
// one gets a warning line about the message of the delivery `item`, once
// for the message and field name however often its score is read.
Result<int64_t> headerSpamScoreToInt(const Context& ctx,
                                     const DeliveryItem& item,
                                     ImapMessage& msg);
// Whether the phrase is found in a decoded text of the raw message.
bool rulesBodyMatch(const Context& ctx, const std::string& phrase,
                    const std::string& body);

// Compiles one condition part into one predicate.
Result<ruleCondFunc> rulesProcessConditions(
    const Context& ctx, const vorntypes::RuleConditionStruct& cond);

// Runs the action rows in order; the first failing action ends them.
Error rulesProcessActions(const Context& ctx, mbox::MBox* box,
                          const DeliveryItem& item, ImapMessage& msg,
                          DeliveryState& state,
                          const vorntypes::RuleActionStruct& actions);

// Journal lines of a run: the user's lines when `box` is given, the
// domain's global lines otherwise.
void rulesInfo(const mbox::MBox* box, const DeliveryItem& item,
               std::string_view text);
void rulesWarn(const mbox::MBox* box, const DeliveryItem& item,
               std::string_view text);

}  // namespace vorn::rules
