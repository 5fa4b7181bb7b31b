/*
 * Shows and changes who has access to one shared folder, with the same code serving the list of
 * addresses and the list of groups. A Kind record supplies what differs: texts, console actions,
 * the posted field, and pointers to the functions that read and change the storage. The exported
 * handlers pick a Kind and go either to AccessList, which draws the page, or to ChangeAccess,
 * which makes the change and ends in AccessList. The folder is found again on each request from
 * the posted "base_dir" and "dir", so these travel in the page's links.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ctl_ng/actions/shared_folders/sf_acts/pieces.h"
#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {
namespace {

namespace E = elements;

// What the two access lists of a folder differ in.
struct Kind {
  const char* field;       // the posted address or group
  commerr::Length length;  // the longest value it takes
  // The console action behind the delete button of each row; it gets the entry back under the name
  // in `field`.
  const char* delete_action;
  const char* title;           // followed by the folder's readable path
  // A fmt pattern taking one argument, the entry. It is parsed at run time, so a pattern that asks
  // for a second argument compiles and then throws while the page is drawn.
  const char* delete_warning;  // of an address or group
  // Used twice: as the header of the first table column, and as the name of the field in the text
  // that refuses an overlong value.
  const char* column;
  const char* empty_text;
  std::vector<std::string> (*list)(const Context&, const Session&,
                                   const std::string&);
  // Neither `add` nor `del` returns anything, so the caller learns the outcome only by reading the
  // list again.
  void (*add)(const Context&, const Session&, const std::string&,
              const std::string&);
  void (*del)(const Context&, const Session&, const std::string&,
              const std::string&);
  // The control that grants access, none when nothing can be added.
  std::optional<El> (*add_control)(const Context&, const Session&,
                                   const tk::Menu&, const Params&,
                                   const std::vector<std::string>& listed);
};

// Needs none of the context, session or current list, but keeps the parameters so that its type
// fits Kind::add_control. An address is typed freely, so this control is offered whatever the list
// holds.
std::optional<El> AddEmail(const Context&, const Session&, const tk::Menu& menu,
                           const Params& carried,
                           const std::vector<std::string>&) {
  return menu.SmallInputItem(
      "sf_add_email_access", "email", "email", "Новый email",
      "btn btn-outline-primary btn-sm btn-block", carried);
}

// The domain's groups that have no access yet, the first one chosen.
std::optional<El> AddGroup(const Context& ctx, const Session& session,
                           const tk::Menu& menu, const Params& carried,
                           const std::vector<std::string>& listed) {
  tk::Rows rows;
  for (const std::string& group : tools::GetGroups(ctx, session)) {
    if (std::find(listed.begin(), listed.end(), group) != listed.end()) {
      continue;
    }
    // `rows.empty()` is evaluated before the row goes in, so the mark falls on the first group
    // that survives the filter. With groups a, b, c and a already listed, a is skipped, b is
    // selected and c is not.
    rows.push_back({group, group, rows.empty() ? "selected" : ""});
  }
  // Reached when the domain has no groups, when they could not be read, or when each already has
  // access; the page then has no add control at all.
  if (rows.empty()) return std::nullopt;
  return menu.SmallDropListItem("sf_add_group_access", "Группа", "group",
                                "Добавить", "btn btn-outline-primary", carried,
                                rows);
}

// Designated initializers have to follow the order in which Kind declares its fields.
const Kind kEmails = {
    .field = "email",
    .length = commerr::kAddressLength,
    .delete_action = "sf_delete_email_access",
    .title = "Список доступа для адресов email на папку: ",
    .delete_warning = "Удалить доступ для email \"{}\"?",
    .column = "email",
    .empty_text = "Адреса email отсутствуют",
    .list = tools::ListFolderAccessEmails,
    .add = tools::AddFolderAccessForEmail,
    .del = tools::DelFolderAccessForEmail,
    .add_control = AddEmail,
};

const Kind kGroups = {
    .field = "group",
    .length = commerr::kNameLength,
    .delete_action = "sf_delete_group_access",
    .title = "Список доступа для групп на папку: ",
    .delete_warning = "Удалить доступ для группы \"{}\"?",
    .column = "Группа",
    .empty_text = "Группы отсутствуют",
    .list = tools::ListFolderAccessGroups,
    .add = tools::AddFolderAccessForGroup,
    .del = tools::DelFolderAccessForGroup,
    .add_control = AddGroup,
};

// Draws the list as the storage holds it now. `params` supplies the position and perhaps an
// "err_msg" from ChangeAccess; the links are built from `carried`, which leaves the message out,
// so it is shown once and not sent on with the next click.
tk::Result AccessList(const Context& ctx, Session* session,
                      const Params& params, const Kind& kind) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  std::string path = ctl_ng::tools::ConsolePath(*session);
  std::string folder = PostedFolder(params);
  tk::Menu menu(path);
  Params carried = Carried(*session, params, {"base_dir", "dir"});
  std::vector<std::string> listed = kind.list(ctx, *session, folder);
  std::vector<El> rows;
  for (const std::string& entry : listed) {
    // A copy for each row, since each delete button needs its own entry beside the shared
    // position. Writing into `carried` would leak the last entry into the back link and the add
    // control.
    Params at = carried;
    at[kind.field] = entry;
    // Two cells, matching the two header names given to ListOrEmpty below.
    rows.push_back(E::Tr(
        {E::Td({E::Text(entry)}),
         E::Td({menu.ConfirmedMenuItem(
             kind.delete_action, "Удалить", "btn btn-outline-danger",
             fmt::format(fmt::runtime(kind.delete_warning), entry), at)})}));
  }
  std::vector<El> content;
  AddMessage(params, &content);
  content.push_back(
      ListOrEmpty({kind.column, "Действие"}, std::move(rows), kind.empty_text));
  tk::Result result = {.Title = kind.title + tools::U7Dir2Path(folder),
                       .BackAction = tk::BackAction{.Action = "sf_edit_folder",
                                                    .Args = carried}};
  // An empty optional leaves the page without controls; the list itself is still shown.
  if (auto control = kind.add_control(ctx, *session, menu, carried, listed)) {
    result.Controls.push_back(macros::MenuLine(std::move(*control)));
  }
  return macros::Block(path, std::move(result), E::Group(std::move(content)));
}

enum class Change { kAdd, kDelete };

// Makes one change and answers with the list page. A change that the user has no right to make is
// dropped inside `add` or `del` without a message, and shows only as an unchanged list.
tk::Result ChangeAccess(const Context& ctx, Session* session,
                        const Params& params, const Kind& kind, Change change) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  // Taken without the entry, so the page that follows starts from the position alone.
  Params carried = Carried(*session, params, {"base_dir", "dir"});
  const std::string& entry = ctl_ng::tools::PostedRef(params, kind.field);
  // No address or group is longer: one would be listed and shown on every
  // page of the list. Refused before anything reads it.
  if (commerr::Longer(entry, kind.length)) {
    // The refusal reaches the page through the same "err_msg" field that AddMessage reads. The
    // storage is not touched on this path.
    carried["err_msg"] = commerr::Refuse(kind.column, kind.length.need).Text();
    return AccessList(ctx, session, std::move(carried), kind);
  }
  (change == Change::kAdd ? kind.add : kind.del)(ctx, *session,
                                                 PostedFolder(params), entry);
  // Runs after the change, because AccessList reads the list anew and so shows its effect.
  return AccessList(ctx, session, std::move(carried), kind);
}

}  // namespace

tk::Result EmailAccess(const Context& ctx, Session* session, Params params) {
  return AccessList(ctx, session, params, kEmails);
}
tk::Result HandleAddEmailAccess(const Context& ctx, Session* session,
                                Params params) {
  return ChangeAccess(ctx, session, params, kEmails, Change::kAdd);
}
tk::Result HandleDeleteEmailAccess(const Context& ctx, Session* session,
                                   Params params) {
  return ChangeAccess(ctx, session, params, kEmails, Change::kDelete);
}

tk::Result GroupAccess(const Context& ctx, Session* session, Params params) {
  return AccessList(ctx, session, params, kGroups);
}
tk::Result HandleAddGroupAccess(const Context& ctx, Session* session,
                                Params params) {
  return ChangeAccess(ctx, session, params, kGroups, Change::kAdd);
}
tk::Result HandleDeleteGroupAccess(const Context& ctx, Session* session,
                                   Params params) {
  return ChangeAccess(ctx, session, params, kGroups, Change::kDelete);
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
