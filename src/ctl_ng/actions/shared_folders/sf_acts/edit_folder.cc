/*
 * Serves as the crossing point for one folder: it links to the two access lists, and it handles
 * the folder's deletion. EditFolder is also what HandleAddFolder shows after creating a folder,
 * called directly with parameters it has prepared. Both functions take the folder from "base_dir"
 * and "dir" together.
 */
#include "ctl_ng/actions/shared_folders/sf_acts/pieces.h"
#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

namespace E = elements;

tk::Result EditFolder(const Context& ctx, Session* session, Params params) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  std::string path = ctl_ng::tools::ConsolePath(*session);
  tk::Menu menu(path);
  // The position goes on, and nothing else that was posted.
  const Params carried = Carried(*session, params, {"base_dir", "dir"});
  std::vector<El> items;
  // std::pair deduces `const char*` for both members, so literals of different lengths give one
  // type, which the braced list requires.
  for (const auto& [action, label] :
       {std::pair{"sf_email_access", "Доступ для пользователей"},
        std::pair{"sf_group_access", "Доступ для групп"}}) {
    items.push_back(E::Li({{"class", "list-group-item list-group-item-action"}},
                          {menu.Item(action, label, "btn btn-link", carried)}));
  }
  return macros::Block(
      path,
      {.Title =
           "Редактирование папки: " + tools::U7Dir2Path(PostedFolder(params)),
       .BackAction =
           tk::BackAction{.Action = "sf_folder_list",
                          .Args = Carried(*session, params, {"base_dir"})}},
      E::Ul({{"class", "list-group"}}, std::move(items)));
}

// Deletes and then lists the level that held the folder. The page reads that level again, so it
// shows whether the folder is gone; no message is added here.
tk::Result HandleDeleteFolder(const Context& ctx, Session* session,
                              Params params) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  tools::DeleteFolder(ctx, *session, PostedFolder(params));
  // "dir" is left behind because it names the folder just deleted; "base_dir" alone is the level
  // to return to.
  return FolderList(ctx, session, Carried(*session, params, {"base_dir"}));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
