// The console's page skeleton: a page function's result becomes one whole
// document with the shared head, the left column with the menus and the
// page's buttons, the content and the footer.
#pragma once

#include <string>
#include <vector>

#include "ctl_ng/structs/session.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/menu.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::macros {

using elements::El;

// Finishes a page function's result: the title over `content`, and the
// "Назад" button posting to `path` under the page's own buttons.
tk::Result Block(const std::string& path, tk::Result result, El content);

// `script` and `style` (absent when not given) follow the console's own.
El Head(const std::string& title, const El& script, const El& style);
El Body(std::vector<El> parts);
// For the sign-in page.
El BodyWithoutFooter(std::vector<El> parts);
El Sidebar(std::vector<El> menu, std::vector<El> sub_menu,
           std::vector<El> buttons);
El SubMenu(const tk::Menu& target, const tk::SubMenu& entry);

// The administrator's menu, its entries posting to `target` ("/ctl").
std::vector<El> Menu(const std::string& target,
                     const structs::Session& session);
// The mailbox user's menu, its entries posting to `target` ("/user_ctl")
// with "user_email" = the session's User.
std::vector<El> UserMenu(const std::string& target,
                         const structs::Session& session);

// The whole document, "<!DOCTYPE html>" first.
std::string Page(const structs::Session& session, const tk::Result& result);
std::string UserPage(const structs::Session& session, const tk::Result& result);

// Pieces of the left column.
El Separator();
El MenuLine(El entry);

}  // namespace vorn::ctl_ng::macros
