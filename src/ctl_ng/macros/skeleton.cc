/*
 * Puts the parts of a page together into one HTML document. Page and UserPage differ only in their
 * menu and target path; both hand over to Document, which turns the result's sub menu into forms,
 * lets Sidebar stack the left column, sets the content beside it and wraps all of it with Head and
 * Body. The pieces are element trees held by value, and text is produced once, at the end, when
 * the finished tree is appended after the doctype.
 */
#include <fmt/format.h>

#include "cfg/conf.h"
#include "ctl_ng/macros/macros.h"

namespace vorn::ctl_ng::macros {

using elements::Div;
using elements::Li;
using elements::Link;
using elements::Meta;
using elements::ScriptRemote;
using elements::Text;

// An empty list item whose top border draws the line; it has to be an li because it stands among
// the items of the sidebar's ul.
El Separator() { return Li({{"class", "border-top my-3"}}, {Text("")}); }

El MenuLine(El entry) { return Li({{"class", "mb-1"}}, {std::move(entry)}); }

// The content column fits beside the menu from a 1,024-pixel window up:
// cells give up the least widths that forms set on them, and text boxes
// (the DNS records of the dashboard) take the room of their cell and wrap
// long lines instead of cutting them.
constexpr char kColumnStyle[] =
    "body > .row > .col td {\n"
    "\tmin-width: 0 !important;\n"
    "}\n"
    "body > .row > .col td, body > .row > .col th {\n"
    "\toverflow-wrap: break-word;\n"
    "}\n"
    "body > .row > .col textarea {\n"
    "\twidth: 100%;\n"
    "\tmin-width: 18em;\n"
    "\twhite-space: pre-wrap;\n"
    "\toverflow-wrap: anywhere;\n"
    "}";

El Head(const std::string& title, const El& script, const El& style) {
  std::vector<El> children = {
      Meta({{"charset", "utf-8"}}),
      Meta({{"http-equiv", "content-type"},
            {"content", "text/html; charset=utf-8"}}),
      elements::Title(fmt::format("Панель управления Vorn | {}", title)),
      Link({{"rel", "stylesheet"}, {"href", "/static/css/bootstrap.min.css"}}),
      Link({{"rel", "icon"},
            {"href", "/static/icons/favicon-32x32.png"},
            {"sizes", "32x32"}}),
      Link({{"rel", "icon"},
            {"href", "/static/icons/favicon-192x192.png"},
            {"sizes", "192x192"}}),
      Link({{"rel", "apple-touch-icon"},
            {"href", "/static/icons/favicon-180x180.png"},
            {"sizes", "180x180"}}),
      Meta({{"name", "msapplication-TileImage"},
            {"content", "/static/icons/favicon-270x270.png"}}),
      ScriptRemote({{"src", "/static/js/jquery-3.6.1.min.js"}}),
      ScriptRemote({{"src", "/static/js/bootstrap.bundle.min.js"}}),
  };
  // An element that was not given tests false and leaves no trace in the head. The given script
  // comes after jQuery and Bootstrap, so it can use both.
  if (script) children.push_back(script);
  if (style) children.push_back(style);
  // Added last, so at equal specificity these rules win over Bootstrap's and the page's own.
  // Markup keeps the ">" of the selectors as it is; browsers do not decode entities inside a style
  // element, so an escaped one would break the rules.
  children.push_back(
      elements::Tag("style", {}, {elements::Markup(kColumnStyle)}));
  return elements::Head(std::move(children));
}

El Body(std::vector<El> parts) {
  return elements::Tag(
      "body", {{"style", "padding-bottom: 70px; overflow-x: hidden;"}},
      // Without its gutters' negative margins the row is exactly as wide
      // as the window.
      {Div({{"class", "row flex-nowrap mx-0"}}, std::move(parts)),
       elements::Tag(
           "footer",
           {{"class", "text-center text-lg-start text-muted text-white"}},
           {Div({{"class", "fixed-bottom opacity-100 text-center p-2"},
                 {"style", "background-color: rgba(0, 0, 0, 1);"}},
                {Text(fmt::format("Почтовый сервер Vorn {}",
                                  cfg::kVersion))})})});
}

// Calls elements::Body, not the Body above, and so gets neither the footer nor the flex row and
// the bottom padding that go with it.
El BodyWithoutFooter(std::vector<El> parts) {
  return elements::Body({Div({{"class", "container p-3"}}, std::move(parts))});
}

El Sidebar(std::vector<El> menu, std::vector<El> sub_menu,
           std::vector<El> buttons) {
  std::vector<El> lines = std::move(menu);
  // The separator belongs to the sub menu and is left out with it; otherwise two lines would
  // follow each other before the buttons.
  if (!sub_menu.empty()) {
    lines.push_back(Separator());
    for (El& entry : sub_menu) lines.push_back(std::move(entry));
  }
  // No separator is added here: the buttons are expected to bring their own, as Block's controls
  // do. A caller passing plain buttons gets them right under the menu.
  for (El& button : buttons) lines.push_back(std::move(button));
  lines.push_back(Separator());
  // Sign-out is a form like the menu entries because the router signs out on POST only; a plain
  // link would just lead back to "/".
  lines.push_back(MenuLine(tk::NewMenu("/logout").Item(
      "logout", "Выход", "btn btn-outline-danger btn-sm btn-block", {})));
  return Div({{"class", "flex-shrink-0 p-3 bg-white border-right sticky-top"},
              {"style", "width: auto; align-self: flex-start;"}},
             {elements::Ul({{"class", "list-unstyled ps-0"}, {"id", "menu"}},
                           std::move(lines))});
}

El SubMenu(const tk::Menu& target, const tk::SubMenu& entry) {
  // A copy, since the entry is const and "sub_action" has to be added. It is set after the copy,
  // so SubAction wins over a "sub_action" among SubParams.
  elements::Params params = entry.SubParams;
  params["sub_action"] = entry.SubAction;
  return target.Item(entry.Action, entry.Title, "btn btn-link btn-sm btn-block",
                     params);
}

namespace {

// `target` serves the sub menu only. The main menu comes already built with its own target, so
// callers must name the same path in both places.
std::string Document(const std::string& target, std::vector<El> menu,
                     const tk::Result& result) {
  tk::Menu form_target = tk::NewMenu(target);
  std::vector<El> sub_menu;
  sub_menu.reserve(result.SubMenu.size());
  for (const tk::SubMenu& entry : result.SubMenu) {
    sub_menu.push_back(SubMenu(form_target, entry));
  }
  El html = elements::Html(
      {{"lang", "ru"}},
      {Head(result.Title, result.Script, result.CSS),
       Body({Sidebar(std::move(menu), std::move(sub_menu), result.Controls),
             // The content column takes what the menu leaves of the window;
             // content that cannot be that narrow scrolls inside it rather
             // than widening the page.
             Div({{"class", "col py-3"},
                  {"style", "min-width: 0; overflow-x: auto;"}},
                 {result.Block})})});
  std::string out = "<!DOCTYPE html>\n";
  // Appends to the string that already holds the doctype, starting at indent 0.
  html.AppendHtml(out, 0);
  return out;
}

}  // namespace

std::string Page(const structs::Session& session, const tk::Result& result) {
  return Document("/ctl", Menu("/ctl", session), result);
}

std::string UserPage(const structs::Session& session,
                     const tk::Result& result) {
  return Document("/user_ctl", UserMenu("/user_ctl", session), result);
}

}  // namespace vorn::ctl_ng::macros
