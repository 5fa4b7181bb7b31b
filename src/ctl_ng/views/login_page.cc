#include "ctl_ng/views/views.h"
#include "lib/htmlbuilder/htmlbuilder.h"
#include "lib/htmlbuilder/inputs.h"

namespace vorn::ctl_ng::views {
namespace {

using namespace htmlbuilder;

// The head of the sign-in page: title, style sheet, scripts and icon.
El LoginHead(const std::string& title) {
  return Tag(
      "head", {},
      {Tag("meta", {{"charset", "utf-8"}}, {}),
       Tag("meta",
           {{"name", "viewport"},
            {"content",
             "width=device-width, initial-scale=1, shrink-to-fit=no"}},
           {}),
       Tag("link",
           {{"rel", "icon"},
            {"type", "image/png"},
            {"href", "/static/icons/favicon-32x32.png"}},
           {}),
       Tag("link",
           {{"rel", "stylesheet"}, {"href", "/static/css/bootstrap.min.css"}},
           {}),
       Tag("script", {{"src", "/static/js/jquery-3.6.1.min.js"}}, {}),
       Tag("script", {{"src", "/static/js/bootstrap.bundle.min.js"}}, {}),
       CompactTag("title", {}, {Text("Панель управления Vorn | " + title)})});
}

}  // namespace

std::string constructLoginPage(const std::string& rurl) {
  El form = Tag("form",
                {{"action", "/login"},
                 {"method", "post"},
                 {"accept-charset", "utf-8"},
                 {"enctype", "application/x-www-form-urlencoded"}},
                {BsInput("username", "Username", ""),
                 BsPassword("password", "Password", ""), Hidden("rurl", rurl),
                 Submit("Login", "btn btn-outline-primary btn-block")});
  El body = Tag("body", {},
                {Div({{"class", "container p-3"}},
                     {Div({{"class", "container p-3"}}, {form})})});
  return "<!DOCTYPE html>\n" +
         Html({{"lang", "ru"}}, {LoginHead("Авторизация"), body}).Html(0);
}

}  // namespace vorn::ctl_ng::views
