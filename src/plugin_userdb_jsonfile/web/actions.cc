#include <memory>

#include "plugin_userdb_jsonfile/web/pages.h"
#include "plugin_userdb_jsonfile/web/web.h"

namespace vorn::jsonudb::web {
namespace {

// A table entry: the page's result as the console expects it.
PageFunc asWebPage(tk::Result (*page)(const Context&, LoadedJson&,
                                      FormParams)) {
  return [page](const Context& ctx, LoadedJson& db, const FormParams& params) {
    return std::any(vorntypes::WebPage(
        std::make_shared<tk::Result>(page(ctx, db, params))));
  };
}

}  // namespace

PageTable Actions() {
  return {
      {"main", asWebPage(pageMain)},
      {"user_list", asWebPage(pageUserList)},
      {"add_user", asWebPage(pageAddUser)},
      {"save_new_user", asWebPage(handleSaveNewUser)},
      {"edit_user", asWebPage(pageEditUser)},
      {"update_user", asWebPage(handleUpdateUser)},
      {"reset_user_password", asWebPage(pageResetUserPassword)},
      {"save_new_password", asWebPage(handleSaveNewPassword)},
      {"delete_user", asWebPage(handleDeleteUser)},
  };
}

}  // namespace vorn::jsonudb::web
