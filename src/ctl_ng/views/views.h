// The console's sign-in, sign-out and entry pages.
#pragma once

#include <httplib.h>

#include <string>

#include "lib/context/context.h"

namespace vorn::ctl_ng::views {

// The signed-in name of the console's administrator.
inline constexpr char kAdminName[] = "qelvo";

// What a handler knows of the request besides the HTTP message.
struct Call {
  const context::Context& ctx;
  const httplib::Request& req;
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

// The sign-in page that posts to "/login" with `rurl` as the redirect target.
std::string constructLoginPage(const std::string& rurl);

// The signed-in name of the request's session; empty when there is none.
std::string SessionUser(const httplib::Request& req);

// The client's IP address as the ban list and the journal name it.
std::string ClientAddress(const httplib::Request& req);

// Answers 303 See Other to `location`.
void SeeOther(httplib::Response& res, const std::string& location);

// The first posted value of each field: url-encoded body first, then the
// query of the target.
httplib::Params FormValues(const httplib::Request& req);
std::string FirstValue(const httplib::Params& form, const std::string& key);

}  // namespace vorn::ctl_ng::views
