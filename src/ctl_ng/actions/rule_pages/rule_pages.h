// The rule pages that a mail domain's global rules and a mailbox user's
// own rules share: the list with its move buttons, the rule editor, the
// save cycle, deleting and moving. What sets the two apart is an Owner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/commerr.h"
#include "lib/vorntypes/records.h"

namespace vorn::ctl_ng::actions::rule_pages {

using context::Context;
using elements::Params;

// One owner's rule list; indexes count from 0, and every call reads or
// writes the storage afresh.
struct Store {
  std::function<commerr::Result<std::vector<std::string>>()> Names;
  std::function<commerr::Result<vorntypes::RuleStruct>(int64_t)> Get;
  std::function<commerr::Error(const vorntypes::RuleStruct&)> Add;
  std::function<commerr::Error(const vorntypes::RuleStruct&, int64_t)> Update;
  std::function<commerr::Error(int64_t)> Remove;
  // "up" or "down".
  std::function<commerr::Error(int64_t, const std::string&)> Move;
};

// The console actions of one kind of rule page.
struct Actions {
  std::string List, Edit, Process, Delete, Move;
};

// Whose rules the pages show, and how.
struct Owner {
  std::string Path;  // "/ctl" or "/user_ctl"
  // The field that every button and form carries, so that the next
  // request names the same owner.
  std::string IdName, IdVal;
  rule_pages::Actions Actions;
  std::string ListTitle, NewTitle, EditTitle;
  // For the folder choices: a mail domain with Global set, else a user's
  // address.
  std::string FolderOwner;
  bool Global = false;
  // The mail domain whose storage holds the rules, and whether the
  // administrator, who can mend that storage, is the one asking.
  std::string Domain;
  bool Admin = false;
  rule_pages::Store Store;
};

// The rule names, each opening the editor, with ▲ and ▼ to move a rule
// when there are two or more, and "Добавить правило".
tk::Result ListPage(const Context& ctx, const Owner& owner);
// The editor of rule "rule_num" (0: a new rule): the session's Rule when
// set, else the stored one; "err_msg" above the form when posted.
tk::Result Edit(const Context& ctx, structs::Session* session,
                const Owner& owner, const Params& params);
// Stores a complete posted rule and shows the list; any other post shows
// the editor again with the posted rule.
tk::Result EditProcess(const Context& ctx, structs::Session* session,
                       const Owner& owner, Params params);
tk::Result Delete(const Context& ctx, const Owner& owner, const Params& params);
// Moves rule "rule_num" one place in "direction".
tk::Result Move(const Context& ctx, const Owner& owner, const Params& params);

// The owner whose rules a request concerns.
using OwnerOf = std::function<Owner(const Context&, const structs::Session&)>;

// The page functions of one kind of rule page, for the action tables.
struct Pages {
  actFunc ListPage, Edit, EditProcess, Delete, Move;
};
Pages PagesOf(OwnerOf owner);

}  // namespace vorn::ctl_ng::actions::rule_pages
