// The console's sign-in, sign-out and entry pages.
#pragma once

#include <httplib.h>

#include <string>

#include "ctl_ng/structs/session.h"
#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "web/web.h"

namespace vorn::ctl_ng::views {

// The signed-in name of the console's administrator.
using structs::kAdminName;

// The one file of a posted form that the consoles read, in the first part
// of this name: a page gets it in Base64 under the same name.
inline constexpr char kAttachment[] = "attachment";

// What a handler knows of the request besides the HTTP message.
struct Call {
  const context::Context& ctx;
  const web::Request& req;
  httplib::Response& res;
  // The request came over HTTPS: the session cookie is Secure.
  bool secure = false;
};

// "/login": GET shows the sign-in page, POST checks the sign-in.
void Login(const Call& call);
// "/logout": ends the session.
void Logout(const Call& call);
// "/": sends the signed-in person to their console.
void Index(const Call& call);
// "/ctl": the administrator's console.
void MainCtl(const Call& call);
// "/user_ctl": the users' console, where the administrator may also act
// for a user named in "user_email".
void UserCtl(const Call& call);

// Fills the users' console flags from the mail domains whose storage has
// shared folders or calendars; nothing without a settings database.
commerr::Error setUserCtlSession(const context::Context& ctx,
                                 structs::Session* session);

// The sign-in page that posts to "/login" with `rurl` as the redirect
// target, with `notice`, when not empty, in red above the form.
std::string constructLoginPage(const std::string& rurl,
                               const std::string& notice = "");

// The signed-in name of the request's session; empty when there is none.
std::string SessionUser(const httplib::Request& req);
// The same, but empty also for a mailbox user whom the user databases no
// longer know (their answer is kept for a few seconds).
std::string SignedInUser(const context::Context& ctx,
                         const httplib::Request& req);

// The client's IP address as the ban list and the journal name it.
std::string ClientAddress(const httplib::Request& req);

// Answers 303 See Other to `location`.
void SeeOther(httplib::Response& res, const std::string& location);

// Every value of every field: the text fields of the body first (of a
// url-encoded or a multipart form), then the query of the target. The
// body's fields are moved out of the request: they are there for the
// first call.
httplib::Params FormValues(const web::Request& req);
std::string FirstValue(const httplib::Params& form, const std::string& key);

}  // namespace vorn::ctl_ng::views
