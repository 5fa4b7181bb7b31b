/*
 * Shows one level of the domain's shared-folder tree, with a row for each entry, a control to add
 * a folder, and a way back up. FolderList reads the level named by "base_dir" and LevelRow turns
 * each entry into links. Moving through the tree only changes "base_dir", while editing or
 * deleting names the entry in "dir". Names stay in their encoded form in the links and are decoded
 * just for display.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/shared_folders/sf_acts/pieces.h"
#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/helpers/folders.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {
namespace {

namespace E = elements;
using vorntypes::SharedFolderMeta;

// Whether the viewer gets the edit and delete buttons of the level `path`:
// also a level that is no folder of its own, whose removal changes nothing.
bool ShowChanges(const Context& ctx, const Session& session,
                 const std::string& path) {
  // The order matters for cost: an administrator is answered without a storage query, and the
  // right to change is checked only for a folder that exists.
  return session.IsAdmin ||
         !mailstorage::SharedFolderExists(ctx, session.Domain, path) ||
         tools::MayChange(ctx, session, path);
}

// Two positions are built from one entry. For level L seen in base B, opening it posts "base_dir"
// = B joined with L and no "dir", while the edit and delete buttons post "base_dir" = B and "dir"
// = L.
El LevelRow(const Context& ctx, const Session& session, const tk::Menu& menu,
            const Params& params, const SharedFolderMeta& level) {
  std::string base = ctl_ng::tools::Posted(params, "base_dir");
  std::string path = tools::JoinPath(base, level.Name);
  std::string name = helpers::FromImap4Utf7(level.Name);
  Params open = Carried(session, params, {});
  open["base_dir"] = path;
  std::vector<El> cells = {
      E::Td({menu.Item("sf_folder_list", name, "btn btn-outline-dark", open)})};
  // Has to match the owner column that FolderList adds to the header for an administrator, or the
  // cells shift against their titles.
  if (session.IsAdmin) cells.push_back(E::Td({E::Text(level.Creator)}));
  if (ShowChanges(ctx, session, path)) {
    Params at = Carried(session, params, {"base_dir"});
    at["dir"] = level.Name;
    cells.push_back(E::Td({E::Div(
        {{"class", "btn-group btn-lg btn-block px-0"}, {"role", "group"}},
        {menu.Item("sf_edit_folder", "Редактировать доступ",
                   "btn btn-outline-primary", at),
         menu.ConfirmedMenuItem(
             "sf_delete_folder", "Удалить", "btn btn-outline-danger",
             fmt::format("Удалить папку \"{}\"?", name), at)})}));
  } else {
    // Fills the action column so that the row keeps as many cells as the header.
    cells.push_back(E::Td({E::Text("Создана другим пользователем")}));
  }
  return E::Tr(std::move(cells));
}

}  // namespace

tk::Result FolderList(const Context& ctx, Session* session, Params params) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  std::string base = ctl_ng::tools::Posted(params, "base_dir");
  std::string path = ctl_ng::tools::ConsolePath(*session);
  tk::Menu menu(path);
  std::vector<El> rows;
  for (const SharedFolderMeta& level : tools::ListFolder(ctx, *session, base)) {
    rows.push_back(LevelRow(ctx, *session, menu, params, level));
  }
  std::vector<std::string> header = {"Папка"};
  if (session->IsAdmin) header.push_back("Владелец");
  header.push_back("Действие");

  // Empty for the root level, which then gets its own wording in the title.
  std::string readable = tools::U7Dir2Path(base);
  tk::Result result = {
      .Title = "Содержимое " +
               (readable.empty() ? "корневой папки" : "папки: " + readable),
      .Controls = {macros::MenuLine(
          menu.Item("sf_add_folder_page", "Добавить папку",
                    "btn btn-outline-primary btn-sm btn-block",
                    Carried(*session, params, {"base_dir"})))}};
  // The root has no level above it, so its page gets no back action.
  if (!base.empty()) {
    Params up = Carried(*session, params, {});
    up["base_dir"] = tools::BaseDirParent(base);
    result.BackAction = tk::BackAction{.Action = "sf_folder_list", .Args = up};
  }
  return macros::Block(
      path, std::move(result),
      ListOrEmpty(header, std::move(rows), "Папки отсутствуют"));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
