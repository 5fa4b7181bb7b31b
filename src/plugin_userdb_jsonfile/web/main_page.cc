/*
 * Builds the start page of the JSON user database: one entry each for users, groups and redirects,
 * where the first string of a pair names the page for MenuItem and the second is its label.
 */
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {

tk::Result pageMain(const Context&, LoadedJson& db, FormParams) {
  std::vector<El> entries;
  for (const auto& [page, label] :
       {std::pair{"user_list", "Пользователи"},
        std::pair{"group_list", "Группы"},
        std::pair{"redirect_list", "Перенаправления"}}) {
    entries.push_back(
        elements::Li({{"class", "list-group-item list-group-item-action"}},
                     {MenuItem(db, page, label, {}, "btn btn-link")}));
  }
  return {.Title = "Управление локальной базой пользователей и групп JSON",
          .Block = elements::Ul({{"class", "list-group"}}, std::move(entries))};
}

}  // namespace vorn::plugin_userdb_jsonfile::web
