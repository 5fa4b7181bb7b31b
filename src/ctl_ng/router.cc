/*
 * Decides which handler answers a console request. Route first redirects unclean paths, then
 * serves the built-in files without any sign-in, then refuses form posts from other origins, and
 * only after that applies the sign-in rule of the path. The rules send a visitor on with a
 * redirect instead of running the handler. Router and Limits wrap this for the web server as
 * closures that hold their own copy of the context.
 */
#include "ctl_ng/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "ctl_ng/static.h"
#include "ctl_ng/views/views.h"
#include "util/restart.h"

namespace vorn::ctl_ng {
namespace {

using views::Call;

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 0x7F are where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Percent-encodes what may not stand in the path of a URL.
std::string EscapePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    // "%" is not in the list, so a literal percent sign becomes %25. A space becomes %20, and each
    // byte of a UTF-8 letter is written on its own: "я" gives %D1%8F.
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(c) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void Text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void NotFound(httplib::Response& res) { Text(res, 404, "404 page not found"); }

// The sign-in rules in front of the handlers.
void authRequired(const Call& call, void (*handler)(const Call&)) {
  if (views::SignedInUser(call.ctx, call.req).empty())
    return views::SeeOther(call.res, "/login");
  handler(call);
}

void userRequired(const Call& call, const std::string& name,
                  void (*handler)(const Call&)) {
  std::string user = views::SignedInUser(call.ctx, call.req);
  if (user.empty()) return views::SeeOther(call.res, "/login");
  // Someone signed in under another name goes to "/" and not to "/login", which would turn them
  // away again as already signed in.
  if (user != name) return views::SeeOther(call.res, "/");
  handler(call);
}

void unauthRequired(const Call& call, void (*handler)(const Call&)) {
  if (!views::SignedInUser(call.ctx, call.req).empty())
    return views::SeeOther(call.res, "/");
  handler(call);
}

// Sign-out happens only through the console's form.
void LogoutOnPost(const Call& call) {
  if (call.req.method != "POST") return views::SeeOther(call.res, "/");
  views::Logout(call);
}

struct StaticRoute {
  std::string_view prefix;
  void (*handler)(const std::string&, const httplib::Request&,
                  httplib::Response&);
};

constexpr StaticRoute kStaticRoutes[] = {
    {"/static/icons/", iconsHandler},
    {"/static/css/", cssHandler},
    {"/static/js/", jsHandler},
};

void Route(const context::Context& ctx, bool secure, const web::Request& req,
           httplib::Response& res) {
  const std::string& path = req.path;
  // Comes before every prefix test, so the routes below see clean paths only: "/static/css/../x"
  // is redirected to "/static/x" and never reaches the CSS handler.
  std::string clean = CleanPath(path);
  if (clean != path) {
    std::string location = EscapePath(clean);
    // The query is taken from the raw target and goes along as it was sent, so its escapes are not
    // encoded twice.
    if (auto q = req.target.find('?'); q != std::string::npos)
      location += req.target.substr(q);
    res.status = 301;
    res.set_header("Location", location);
    return;
  }
  for (const auto& route : kStaticRoutes) {
    if (!path.starts_with(route.prefix)) continue;
    std::string file = path.substr(route.prefix.size());
    // An empty name or one with a further slash leaves the loop and ends in the general 404 below,
    // since no form path starts with "/static/".
    if (file.empty() || file.find('/') != std::string::npos) break;
    return route.handler(file, req, res);
  }

  // A restart asked by this request waits for its answer.
  const context::Context asking =
      req.answered ? util::AfterAnswer(ctx, *req.answered) : ctx;
  Call call{asking, req, res, secure};
  bool forms = path == "/login" || path == "/logout" || path == "/ctl" ||
               path == "/user_ctl";
  // Checked before the sign-in rules, so a foreign post gets 403 whether or not its cookie is
  // valid. A new path that takes posts has to be added to `forms` to be covered.
  if (forms && req.method == "POST" && !SameOrigin(req, secure)) {
    return Text(res, 403, "Forbidden");
  }
  if (path == "/login") return unauthRequired(call, views::Login);
  if (path == "/logout") return authRequired(call, LogoutOnPost);
  if (path == "/") return authRequired(call, views::Index);
  if (path == "/ctl")
    return userRequired(call, views::kAdminName, views::MainCtl);
  if (path == "/user_ctl") return authRequired(call, views::UserCtl);
  NotFound(res);
}

}  // namespace

std::string CleanPath(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // Removes the segment before it; at the root there is nothing to remove and it is dropped, so
    // "/../.." ends as "/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) return "/";
  // Reached only with at least one segment left, so the root never becomes "//".
  if (path.ends_with('/')) out += '/';
  return out;
}

bool SameOrigin(const httplib::Request& req, bool secure) {
  std::string host = req.get_header_value("Host");
  if (host.empty()) return false;
  std::string want = Lower((secure ? "https://" : "http://") + host);
  // An Origin that is present decides alone, even when it is "null"; the Referer counts only
  // without one.
  if (req.has_header("Origin"))
    return Lower(req.get_header_value("Origin")) == want;
  std::string referer = req.get_header_value("Referer");
  // "scheme://host[:port]" ends at the path's slash, query or fragment.
  std::size_t scheme = referer.find("://");
  if (scheme == std::string::npos) return false;
  std::size_t end = referer.find_first_of("/?#", scheme + 3);
  return Lower(referer.substr(0, end)) == want;
}

web::Limits Limits(const context::Context& ctx) {
  web::Limits limits;
  // As the sign-in rules of Route decide it.
  limits.signed_in = [ctx](const httplib::Request& head) {
    return !views::SignedInUser(ctx, head).empty();
  };
  limits.kept_uploads = {views::kAttachment};
  return limits;
}

web::Handler Router(const context::Context& ctx, bool secure) {
  return [ctx, secure](const web::Request& req, httplib::Response& res) {
    Route(ctx, secure, req, res);
  };
}

}  // namespace vorn::ctl_ng
