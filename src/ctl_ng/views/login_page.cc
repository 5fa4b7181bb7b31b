/*
 * Builds the whole sign-in page as one string: the form, below a notice if there is one, goes into
 * a container, and that into a body without footer.
 */
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/views/views.h"
#include "lib/htmlbuilder/htmlbuilder.h"
#include "lib/htmlbuilder/inputs.h"

namespace vorn::ctl_ng::views {

std::string constructLoginPage(const std::string& rurl,
                               const std::string& notice) {
  using namespace htmlbuilder;
  // SignIn looks the posted values up by these field names, and a name it does not find reads as
  // empty. It checks the returned rurl again with RedirectTarget, since a browser can send back
  // any value.
  El form = Tag("form",
                {{"action", "/login"},
                 {"method", "post"},
                 {"accept-charset", "utf-8"},
                 {"enctype", "application/x-www-form-urlencoded"}},
                {BsInput("username", "Username", ""),
                 BsPassword("password", "Password", ""), Hidden("rurl", rurl),
                 Submit("Login", "btn btn-outline-primary btn-block")});
  Children content;
  if (!notice.empty()) {
    content.push_back(Div({{"class", "alert alert-danger"}, {"role", "alert"}},
                          {Text(notice)}));
  }
  content.push_back(std::move(form));
  El body = macros::BodyWithoutFooter(
      {Div({{"class", "container p-3"}}, std::move(content))});
  return "<!DOCTYPE html>\n" +
         Html({{"lang", "ru"}}, {macros::Head("Авторизация", El(), El()), body})
             .Html(0);
}

}  // namespace vorn::ctl_ng::views
