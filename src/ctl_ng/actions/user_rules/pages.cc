/*
 * Binds the shared rule pages to the mailbox of the session's user. For a given session, owner
 * describes the paths, action names, titles and a Store of five operations on the rules. Each
 * operation goes through withBox, which opens a mailbox engine, runs one rules call on it and
 * closes it, so no open engine is kept between operations.
 */
#include <fmt/format.h>

#include <type_traits>

#include "ctl_ng/actions/rule_pages/rule_pages.h"
#include "ctl_ng/actions/user_rules/user_rules.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules.h"

namespace vorn::ctl_ng::actions::user_rules {
namespace {

using context::Context;

// Runs `use` on a mailbox engine of `user` opened for it alone, closed
// again on every way out.
template <class Use>
std::invoke_result_t<Use, mbox::MBox&> withBox(const Context& ctx,
                                               const std::string& user,
                                               Use use) {
  using Answer = std::invoke_result_t<Use, mbox::MBox&>;
  auto box = mbox::NewMBox(ctx, user);
  if (!box) {
    // Some operations answer with a plain Error and others with a Result that also carries a
    // value. A failed open has to be returned in the caller's own type, and the branch is chosen
    // at compile time because each return fits only one of them.
    if constexpr (std::is_same_v<Answer, commerr::Error>) {
      return commerr::Trace(box.error());
    } else {
      return commerr::Fail(commerr::Trace(box.error()));
    }
  }
  // The answer is kept in a local so that the engine can be closed before returning, whether the
  // operation succeeded or failed.
  Answer answer = use(**box);
  (*box)->Close(ctx);
  return answer;
}

// The rules of the session's User, for whom the dispatch vouched.
rule_pages::Owner owner(const Context& ctx, const structs::Session& session) {
  // The Store lambdas copy this string, so they do not depend on the session staying alive. They
  // hold ctx by reference, though, so the Owner must not outlive the context it was made with.
  const std::string user = session.User;
  return {
      .Path = "/user_ctl",
      .IdName = "user_email",
      .IdVal = user,
      .Actions = {.List = "rules",
                  .Edit = "rule_edit",
                  .Process = "rule_edit_process",
                  .Delete = "rule_delete",
                  .Move = "rule_move"},
      .ListTitle = fmt::format("Правила домена: {}", session.Domain),
      .NewTitle = "Новое правило",
      .EditTitle = "Редактирование правила",
      .FolderOwner = user,
      .Global = false,
      .Domain = session.Domain,
      .Admin = session.IsAdmin,
      .Store = {.Names =
                    [&ctx, user] {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::Names(ctx, box);
                      });
                    },
                .Get =
                    [&ctx, user](int64_t i) {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::GetRule(ctx, box, i);
                      });
                    },
                .Add =
                    [&ctx, user](const vorntypes::RuleStruct& rule) {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::AddRule(ctx, box, rule);
                      });
                    },
                .Update =
                    [&ctx, user](const vorntypes::RuleStruct& rule, int64_t i) {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::UpdateRule(ctx, box, rule, i);
                      });
                    },
                .Remove =
                    [&ctx, user](int64_t i) {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::RemoveRule(ctx, box, i);
                      });
                    },
                .Move =
                    [&ctx, user](int64_t i, const std::string& direction) {
                      return withBox(ctx, user, [&](mbox::MBox& box) {
                        return ::vorn::rules::MoveRule(ctx, box, i, direction);
                      });
                    }}};
}

}  // namespace

// Passes owner as a function, not its result: it needs a context and a session, and neither exists
// when the action table is built.
rule_pages::Pages Pages() { return rule_pages::PagesOf(owner); }

}  // namespace vorn::ctl_ng::actions::user_rules
