// Reading and editing a rule list by zero-based index.
#include <fmt/format.h>

#include <functional>
#include <utility>

#include "lib/commerr/commerr.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules.h"
#include "plugins/mailstorage/actions.h"

namespace vorn::rules {

// Returned by get, update and remove when the index lies outside the list. commerr::Is still
// recognises it after the Trace calls on the way out, so callers test for it that way. move
// answers a bad index with "wrong direction" instead.
const Error ErrNoRuleWithIndex = commerr::New("no rule with this index");

namespace {

using Rules = std::vector<vorntypes::RuleStruct>;
using Load = std::function<Result<Rules>()>;
using Save = std::function<Error(const Rules&)>;

// With two rules, 0 and 1 pass while 2 and -1 fail; an empty list has no valid index. The sign is
// tested before the cast, so the unsigned comparison only sees non-negative values.
bool inRange(const Rules& rules, int64_t index) {
  return index >= 0 && static_cast<uint64_t>(index) < rules.size();
}

// A name's position in the result is the index the other operations take. Duplicate names are
// kept, so a name alone does not identify a rule.
Result<std::vector<std::string>> names(const Load& load) {
  auto rules = load();
  if (!rules) return commerr::Fail(commerr::Trace(rules.error()));
  std::vector<std::string> out;
  for (const auto& rule : *rules) out.push_back(rule.Name);
  return out;
}

Result<vorntypes::RuleStruct> get(const Load& load, int64_t index) {
  auto rules = load();
  if (!rules) return commerr::Fail(commerr::Trace(rules.error()));
  if (!inRange(*rules, index)) {
    return commerr::Fail(commerr::Trace(ErrNoRuleWithIndex));
  }
  // The loaded list is local to this call, so the element is copied into the result.
  return (*rules)[index];
}

// Loads the list, lets `edit` change it (an error saves nothing) and saves.
Error edit(const Load& load, const Save& save,
           const std::function<Error(Rules&)>& change) {
  // The index given to an edit refers to the list as loaded here, not to one the caller read
  // earlier.
  auto rules = load();
  if (!rules) return commerr::Trace(rules.error());
  // The change works on the loaded list in memory, so returning early here leaves the stored list
  // as it was even if the change had already altered something.
  if (Error err = change(*rules)) return commerr::Trace(err);
  if (Error err = save(*rules)) return commerr::Trace(err);
  return {};
}

// The new rule goes last, and since a run takes the rules in list order, it is also tried last.
// Its conditions are not compiled here; CheckConditions does that for callers that want it.
Error add(const Load& load, const Save& save,
          const vorntypes::RuleStruct& rule) {
  return edit(load, save, [&](Rules& rules) {
    rules.push_back(rule);
    return Error();
  });
}

// Replaces the whole rule and keeps its position, hence its turn in a run.
Error update(const Load& load, const Save& save,
             const vorntypes::RuleStruct& rule, int64_t index) {
  return edit(load, save, [&](Rules& rules) {
    if (!inRange(rules, index)) return ErrNoRuleWithIndex;
    rules[index] = rule;
    return Error();
  });
}

Error remove(const Load& load, const Save& save, int64_t index) {
  return edit(load, save, [&](Rules& rules) {
    if (!inRange(rules, index)) return ErrNoRuleWithIndex;
    // The rules behind the removed one move down by one: after removing index 0 from a, b, c, rule
    // b has index 0.
    rules.erase(rules.begin() + index);
    return Error();
  });
}

Error move(const Load& load, const Save& save, int64_t index,
           const std::string& direction) {
  return edit(load, save, [&](Rules& rules) {
    int64_t other;
    // The direction is compared exactly, so "UP" is unknown, and it is judged before the index is
    // looked at.
    if (direction == "up") {
      other = index - 1;
    } else if (direction == "down") {
      other = index + 1;
    } else {
      return commerr::New(fmt::format("unknown direction: {}", direction));
    }
    // Both positions need the test. Index -1 with "down" gives the valid neighbour 0, and index 3
    // with "up" in a list of three gives the valid neighbour 2, yet neither index names a rule.
    if (!inRange(rules, index) || !inRange(rules, other)) {
      return commerr::New("wrong direction");
    }
    std::swap(rules[index], rules[other]);
    return Error();
  });
}

// The lambda holds references to the context and the mailbox, so the Load must not outlive them.
// The wrappers below build it and use it up within one call; the same holds for the other three
// factories.
Load userLoad(const Context& ctx, mbox::MBox& box) {
  return [&] { return box.GetParsedRules(ctx); };
}
Save userSave(const Context& ctx, mbox::MBox& box) {
  return [&](const Rules& rules) { return box.SaveRules(ctx, rules); };
}
Load domainLoad(const Context& ctx, const std::string& domain) {
  return [&] { return mailstorage::GetParsedGlobalRules(ctx, domain); };
}
Save domainSave(const Context& ctx, const std::string& domain) {
  return [&](const Rules& rules) {
    return mailstorage::SaveGlobalRules(ctx, domain, rules);
  };
}

}  // namespace

Result<std::vector<std::string>> Names(const Context& ctx, mbox::MBox& box) {
  return names(userLoad(ctx, box));
}
Result<vorntypes::RuleStruct> GetRule(const Context& ctx, mbox::MBox& box,
                                      int64_t index) {
  return get(userLoad(ctx, box), index);
}
Error AddRule(const Context& ctx, mbox::MBox& box,
              const vorntypes::RuleStruct& rule) {
  return add(userLoad(ctx, box), userSave(ctx, box), rule);
}
Error UpdateRule(const Context& ctx, mbox::MBox& box,
                 const vorntypes::RuleStruct& rule, int64_t index) {
  return update(userLoad(ctx, box), userSave(ctx, box), rule, index);
}
Error RemoveRule(const Context& ctx, mbox::MBox& box, int64_t index) {
  return remove(userLoad(ctx, box), userSave(ctx, box), index);
}
Error MoveRule(const Context& ctx, mbox::MBox& box, int64_t index,
               const std::string& direction) {
  return move(userLoad(ctx, box), userSave(ctx, box), index, direction);
}

Result<std::vector<std::string>> GlobalRulesNames(
    const Context& ctx, const std::string& mail_domain) {
  return names(domainLoad(ctx, mail_domain));
}
Result<vorntypes::RuleStruct> GetGlobalRule(const Context& ctx,
                                            const std::string& mail_domain,
                                            int64_t index) {
  return get(domainLoad(ctx, mail_domain), index);
}
Error AddGlobalRule(const Context& ctx, const std::string& mail_domain,
                    const vorntypes::RuleStruct& rule) {
  return add(domainLoad(ctx, mail_domain), domainSave(ctx, mail_domain), rule);
}
Error UpdateGlobalRule(const Context& ctx, const std::string& mail_domain,
                       const vorntypes::RuleStruct& rule, int64_t index) {
  return update(domainLoad(ctx, mail_domain), domainSave(ctx, mail_domain),
                rule, index);
}
Error RemoveGlobalRule(const Context& ctx, const std::string& mail_domain,
                       int64_t index) {
  return remove(domainLoad(ctx, mail_domain), domainSave(ctx, mail_domain),
                index);
}
Error MoveGlobalRule(const Context& ctx, const std::string& mail_domain,
                     int64_t index, const std::string& direction) {
  return move(domainLoad(ctx, mail_domain), domainSave(ctx, mail_domain), index,
              direction);
}

}  // namespace vorn::rules
