/*
 * Lists, edits, saves, deletes and moves the mail rules of whichever Owner a request concerns,
 * reaching storage through owner.Store. Pages and forms carry a rule's number, its position
 * counted from 1, while the store counts from 0, so numbers are converted just before a store
 * call. EditProcess leaves a refused rule in session->Rule and calls Edit, which shows that rule
 * in preference to the stored one. Successful changes end in ListPage, which reads the names again
 * and so draws its buttons with the current numbers. PagesOf wraps these functions for the action
 * tables.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/rule_pages/rule_pages.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/rules/form/form.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "ctl_ng/tools/tools.h"
#include "ctl_ng/tools/user_folders.h"
#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::rule_pages {
namespace {

using elements::El;

constexpr char kMoveClass[] = "btn btn-outline-success btn-sm btn-block";

// The posted rule number, from 1; 0 names a rule not stored yet.
commerr::Result<int64_t> ruleNum(const Params& params) {
  auto posted = params.find("rule_num");
  if (posted == params.end()) {
    // A missing number is an error rather than 0, because 0 would open a new rule in Edit and add
    // one in EditProcess.
    return commerr::Fail(commerr::New("no such key: rule_num"));
  }
  return vornsettings::base::ParseInt64(posted->second);
}

// The index of rule `num` in the stored list; -1, which names no rule, for
// every number below 1.
int64_t indexOf(int64_t num) { return num > 0 ? num - 1 : -1; }

// Works on its own copy of the parameters and overwrites a field already named owner.IdName, so
// the owner's id is what gets sent.
Params withId(const Owner& owner, Params params) {
  params[owner.IdName] = owner.IdVal;
  return params;
}

// Fills the place of an arrow that is not shown, so that the ▲ and ▼ columns stay aligned across
// rows.
El emptyCell() { return elements::Td({elements::Text("")}); }

El ruleRow(const Owner& owner, const std::vector<std::string>& names,
           size_t i) {
  const tk::Menu menu = tk::NewMenu(owner.Path);
  // The row at index 0 posts rule_num 1, which indexOf turns back into 0.
  const std::string num = std::to_string(i + 1);
  std::vector<El> cells = {
      elements::Tag("td", {{"style", "min-width: 400px"}},
                    {menu.Item(owner.Actions.Edit, names[i],
                               "btn btn-outline-secondary btn-sm btn-block",
                               withId(owner, {{"rule_num", num}}))})};
  if (names.size() < 2) return elements::Tr(std::move(cells));
  auto arrow = [&](bool shown, const char* label, const char* direction) {
    if (!shown) return emptyCell();
    return elements::Td({menu.Item(
        owner.Actions.Move, label, kMoveClass,
        withId(owner, {{"direction", direction}, {"rule_num", num}}))});
  };
  // With three rules, row 0 gets an empty cell and ▼, row 1 both arrows, and row 2 ▲ and an empty
  // cell.
  cells.push_back(arrow(i > 0, "▲", "up"));
  cells.push_back(arrow(i + 1 < names.size(), "▼", "down"));
  return elements::Tr(std::move(cells));
}

// The page for a failure to reach the owner's rules or folders: a stored
// mail root that the server cannot use is the domain's mail storage not
// working, said as the storage's own pages say it, with where to mend it or,
// for a mailbox user, whom to tell; anything else is the error page.
tk::Result failedPage(const Context& ctx, const Owner& owner,
                      const commerr::Error& err) {
  auto refusal = commerr::RefusalText(err);
  if (!refusal) return tools::TracedServerError(ctx, err);
  tk::Result page =
      tk::MailStorageNotWorking(owner.Domain, *refusal, owner.Admin);
  // Copied out first, because the next statement moves `page` away.
  El content = page.Block;
  return macros::Block(owner.Path, std::move(page), std::move(content));
}

// The draft that Edit shows for number 0: one condition on the From header and one action into
// INBOX. It reaches the store only if it is posted back through EditProcess.
vorntypes::RuleStruct newRule() {
  return {
      .Condition =
          vorntypes::RuleConditionStruct{
              "and",
              {{"header", "From", "=", rules::rules_options::kSampleEmail}}},
      .Action = vorntypes::RuleActionStruct{{{"to_folder", "INBOX"}}}};
}

}  // namespace

tk::Result ListPage(const Context& ctx, const Owner& owner) {
  auto names = owner.Store.Names();
  if (!names) return failedPage(ctx, owner, names.error());
  El block;
  if (names->empty()) {
    block = elements::DivLine(
        {{"class", "alert alert-secondary"}, {"role", "alert"}},
        {elements::Text("Нет правил")});
  } else {
    std::vector<El> rows;
    for (size_t i = 0; i < names->size(); ++i) {
      rows.push_back(ruleRow(owner, *names, i));
    }
    block =
        elements::Table({{"class", "table w-auto"},
                         {"style", "margin-left: auto; margin-right: auto;"}},
                        {elements::Tbody(std::move(rows))});
  }
  tk::Result result = {.Title = owner.ListTitle,
                       .Controls = {macros::MenuLine(
                           tk::NewMenu(owner.Path)
                               .Item(owner.Actions.Edit, "Добавить правило",
                                     "btn btn-outline-primary btn-sm btn-block",
                                     withId(owner, {{"rule_num", "0"}})))}};
  return macros::Block(owner.Path, std::move(result), std::move(block));
}

tk::Result Edit(const Context& ctx, structs::Session* session,
                const Owner& owner, const Params& params) {
  auto num = ruleNum(params);
  if (!num) return tools::TracedServerError(ctx, num.error());
  // Declared outside the branches because `rule` may point into it until the form is built.
  vorntypes::RuleStruct stored;
  const vorntypes::RuleStruct* rule = session->Rule.get();
  // A rule in the session wins for any number. Only without one does 0 give the draft, and another
  // number the store's copy, such as index 2 for number 3.
  if (!rule && *num == 0) {
    stored = newRule();
    rule = &stored;
  } else if (!rule) {
    auto got = owner.Store.Get(indexOf(*num));
    if (!got) return failedPage(ctx, owner, got.error());
    stored = *std::move(got);
    rule = &stored;
  }
  // The form takes the owner's folders as its choices, so no editor is shown when they cannot be
  // read.
  auto folders = tools::UserFolders(ctx, owner.FolderOwner, owner.Global);
  if (!folders) return failedPage(ctx, owner, folders.error());

  std::vector<El> block;
  if (auto message = params.find("err_msg");
      message != params.end() && !message->second.empty()) {
    block.push_back(tools::Error(message->second));
  }
  block.push_back(rules::form::Builder(ctx, owner.Path, owner.Actions.Process,
                                       owner.IdName, owner.IdVal, *num, rule,
                                       *folders));
  tk::Result result = {
      .Title = *num == 0 ? owner.NewTitle : owner.EditTitle,
      .BackAction = tk::BackAction{.Action = owner.Actions.List,
                                   .Args = withId(owner, {})}};
  // A new rule has nothing stored to delete, so only other numbers get the button.
  if (*num != 0) {
    result.Controls.push_back(macros::MenuLine(
        tk::NewMenu(owner.Path)
            .ConfirmedMenuItem(
                owner.Actions.Delete, "Удалить",
                "btn btn-outline-danger btn-sm btn-block", "Удалить правило?",
                withId(owner, {{"rule_num", std::to_string(*num)}}))));
  }
  return macros::Block(owner.Path, std::move(result),
                       elements::Group(std::move(block)));
}

tk::Result EditProcess(const Context& ctx, structs::Session* session,
                       const Owner& owner, Params params) {
  auto num = ruleNum(params);
  if (!num) return tools::TracedServerError(ctx, num.error());
  rules::form::Parsed parsed = rules::form::Parse(ctx, params);
  // Only a complete rule is checked against the folders, which are read afresh since they may have
  // changed after the form was drawn.
  if (parsed.Complete) {
    auto folders = tools::UserFolders(ctx, owner.FolderOwner, owner.Global);
    if (!folders) return failedPage(ctx, owner, folders.error());
    parsed.Message = rules::form::checkFolders(*parsed.Rule, *folders);
  }
  // An incomplete post may carry no message, and the editor is then redrawn without an error. The
  // rule must be in the session before Edit runs, since `shown` passes on just the number and the
  // message.
  if (!parsed.Complete || !parsed.Message.empty()) {
    session->Rule = parsed.Rule;
    Params shown = {{"rule_num", std::to_string(*num)}};
    if (!parsed.Message.empty()) shown["err_msg"] = parsed.Message;
    return Edit(ctx, session, owner, shown);
  }
  // Number 3 updates index 2; 0 or below adds a rule.
  commerr::Error err = *num <= 0 ? owner.Store.Add(*parsed.Rule)
                                 : owner.Store.Update(*parsed.Rule, *num - 1);
  if (err) return failedPage(ctx, owner, err);
  return ListPage(ctx, owner);
}

tk::Result Delete(const Context& ctx, const Owner& owner,
                  const Params& params) {
  auto num = ruleNum(params);
  if (!num) return tools::TracedServerError(ctx, num.error());
  // A number of 0 or below reaches the store as -1, so it cannot be taken for the first rule.
  if (commerr::Error err = owner.Store.Remove(indexOf(*num))) {
    return failedPage(ctx, owner, err);
  }
  return ListPage(ctx, owner);
}

tk::Result Move(const Context& ctx, const Owner& owner, const Params& params) {
  auto num = ruleNum(params);
  if (!num) return tools::TracedServerError(ctx, num.error());
  auto direction = params.find("direction");
  // A missing direction goes on as an empty string, so judging it is left to Store.Move.
  if (commerr::Error err = owner.Store.Move(
          indexOf(*num), direction == params.end() ? "" : direction->second)) {
    return failedPage(ctx, owner, err);
  }
  return ListPage(ctx, owner);
}

// Each wrapper keeps its own copy of `owner` and calls it on every request, so the Owner is built
// from that request's context and session. The session pointer must not be null, as it is
// dereferenced for this.
Pages PagesOf(OwnerOf owner) {
  return {.ListPage =
              [owner](const Context& ctx, structs::Session* session, Params) {
                return ListPage(ctx, owner(ctx, *session));
              },
          .Edit =
              [owner](const Context& ctx, structs::Session* session,
                      Params params) {
                return Edit(ctx, session, owner(ctx, *session), params);
              },
          .EditProcess =
              [owner](const Context& ctx, structs::Session* session,
                      Params params) {
                return EditProcess(ctx, session, owner(ctx, *session),
                                   std::move(params));
              },
          .Delete =
              [owner](const Context& ctx, structs::Session* session,
                      Params params) {
                return Delete(ctx, owner(ctx, *session), params);
              },
          .Move =
              [owner](const Context& ctx, structs::Session* session,
                      Params params) {
                return Move(ctx, owner(ctx, *session), params);
              }};
}

}  // namespace vorn::ctl_ng::actions::rule_pages
