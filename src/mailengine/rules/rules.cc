// The two rule runs of one delivery.
#include "mailengine/rules/rules.h"

#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/journal/journal.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules_internal.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "util/delivery_state.h"

namespace vorn::rules {

namespace {

// A null `box` marks the domain's run and is handed on to the actions and the journal lines.
// `state` is changed in place, so what earlier actions did remains there when a later one fails.
Error runRules(const Context& ctx, mbox::MBox* box,
               const vorntypes::DeliveryItem& item,
               const std::vector<vorntypes::RuleStruct>& rules,
               vorntypes::DeliveryState& state) {
  auto parsed = smtpqueue::GetAsImapMessage(
      ctx, helpers::NewBytesReaderWriter(ctx, item.Body));
  if (!parsed) return commerr::Trace(parsed.error());
  // The parser can succeed and still hand back a null message, which must not be dereferenced
  // below.
  if (!*parsed) return commerr::Trace(commerr::New("message is nil"));
  ImapMessage& msg = **parsed;
  // Closes the message on every way out of the function, before `parsed` is destroyed. A failing
  // close is only journaled and does not change the run's result.
  struct Closer {
    const Context& ctx;
    ImapMessage& msg;
    ~Closer() {
      if (Error err = msg.Close()) journal::Debug(ctx, err);
    }
  } closer{ctx, msg};

  for (const vorntypes::RuleStruct& rule : rules) {
    // A rule that cannot be compiled is passed over: failing here would
    // fail every delivery to the mailbox until its retries ran out.
    auto skip = [&](const Error& err) {
      rulesWarn(box, item,
                fmt::format("Rule \"{}\" skipped: {}", rule.Name,
                            commerr::UnTrace(err).Text()));
    };
    // Without a condition part the rule is skipped, unlike one with an empty "and", which always
    // matches.
    if (!rule.Condition) {
      skip(commerr::New("no condition part"));
      continue;
    }
    auto predicate = rulesProcessConditions(ctx, *rule.Condition);
    if (!predicate) {
      skip(predicate.error());
      continue;
    }
    auto matched = (*predicate)(ctx, item, msg);
    // Unlike a compile error, a failure while evaluating ends the run.
    if (!matched) return commerr::Trace(matched.error());
    if (*matched && rule.Action) {
      if (Error err =
              rulesProcessActions(ctx, box, item, msg, state, *rule.Action)) {
        return commerr::Trace(err);
      }
    }
    // Tested only after the rule's actions have returned; the rules behind it are not even
    // compiled.
    if (state.StopProcess) break;
  }
  return {};
}

}  // namespace

Result<vorntypes::DeliveryState> GlobalRulesProcess(
    const Context& ctx, const std::string& mail_domain,
    const vorntypes::DeliveryItem& item) {
  auto rules = mailstorage::GetParsedGlobalRules(ctx, mail_domain);
  if (!rules) return commerr::Fail(commerr::Trace(rules.error()));
  vorntypes::DeliveryState state = util::NewDeliveryState();
  // On failure the caller gets only the error, and the partly changed state is dropped.
  if (Error err = runRules(ctx, nullptr, item, *rules, state)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return state;
}

Error Process(const Context& ctx, mbox::MBox& box,
              const vorntypes::DeliveryItem& item,
              vorntypes::DeliveryState& state) {
  // Tested before loading, so a stopped delivery does not read the user's rules.
  if (state.StopProcess) return {};
  auto rules = box.GetParsedRules(ctx);
  if (!rules) return commerr::Trace(rules.error());
  if (Error err = runRules(ctx, &box, item, *rules, state)) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::rules
