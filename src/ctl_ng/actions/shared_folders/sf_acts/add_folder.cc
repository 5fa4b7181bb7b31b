/*
 * Draws the form for a new shared folder and handles its post. A refused or failed post goes back
 * to the same form with the reason in "err_msg", while a successful one goes straight to
 * EditFolder for the folder just made. Both ways build fresh parameters from the position, so the
 * typed name does not return with the error.
 */
#include <algorithm>

#include "ctl_ng/actions/shared_folders/sf_acts/pieces.h"
#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/folders.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

namespace E = elements;

tk::Result AddFolderPage(const Context& ctx, Session* session, Params params) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  std::string path = ctl_ng::tools::ConsolePath(*session);
  std::vector<El> content;
  AddMessage(params, &content);
  // The form posts to the console's one path, so the action and the position have to travel as
  // hidden fields; Carried adds the domain and, if posted, "user_email".
  std::vector<El> fields = {tk::Hidden("action", "sf_add_folder")};
  for (const auto& [name, value] : Carried(*session, params, {"base_dir"})) {
    fields.push_back(tk::Hidden(name, value));
  }
  fields.push_back(ctl_ng::tools::ContentTable(
      {E::Tr({E::Td({E::Input({{"type", "text"},
                               {"name", "cname"},
                               {"class", "form-control"},
                               {"placeholder", "Имя папки"}})}),
              E::Td({tk::Submit("Добавить", "btn btn-outline-primary")})})}));
  content.push_back(E::Form({{"method", "post"},
                             {"accept-charset", "utf-8"},
                             {"enctype", "application/x-www-form-urlencoded"},
                             {"action", path}},
                            std::move(fields)));
  return macros::Block(
      path,
      {.Title = "Новая общая папка",
       .BackAction =
           tk::BackAction{.Action = "sf_folder_list",
                          .Args = Carried(*session, params, {"base_dir"})}},
      E::Group(std::move(content)));
}

tk::Result HandleAddFolder(const Context& ctx, Session* session,
                           Params params) {
  if (auto refused = LongPosition(ctx, params)) return *std::move(refused);
  Params next = Carried(*session, params, {"base_dir"});
  // Refused before it is copied or encoded: a name may be a whole post.
  if (commerr::Longer(ctl_ng::tools::PostedRef(params, "cname"),
                      commerr::kNameLength)) {
    next["err_msg"] =
        commerr::Refuse("Имя папки", commerr::kNameLength.need).Text();
    return AddFolderPage(ctx, session, std::move(next));
  }
  // Each '.' and '/' becomes '_', so "a.b/c" is created as the single level "a_b_c". Working byte
  // by byte is fine for UTF-8, where neither byte occurs inside a longer character.
  std::string typed = ctl_ng::tools::Posted(params, "cname");
  // A level name must not split into levels nor look like a path.
  std::replace_if(
      typed.begin(), typed.end(), [](char c) { return c == '.' || c == '/'; },
      '_');
  // Encoding after the replacement brings no '/' back: IMAP's modified UTF-7 writes ',' where
  // base64 has '/'.
  std::string name = helpers::ToImap4Utf7(typed);
  // An empty message means success. An empty name gets its own message and never reaches
  // tools::AddFolder.
  std::string message =
      name.empty()
          ? "Имя папки не может быть пустым"
          : tools::AddFolder(ctx, *session,
                             ctl_ng::tools::Posted(params, "base_dir"), name);
  if (!message.empty()) {
    next["err_msg"] = message;
    return AddFolderPage(ctx, session, std::move(next));
  }
  // The encoded name, not the typed one: EditFolder joins "dir" to "base_dir" to get the folder's
  // path and decodes it only for the title.
  next["dir"] = name;
  return EditFolder(ctx, session, std::move(next));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
