#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <optional>

#include "cfg/conf.h"
#include "ctl_ng/session/store.h"
#include "ctl_ng/views/views.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "plugins/userdb/users.h"
#include "security/security.h"
#include "util/auth_helper.h"

namespace vorn::ctl_ng::views {
namespace {

// Compares digests, so that neither the contents nor the length of the
// configured password shows in the time taken.
bool SamePassword(const std::string& a, const std::string& b) {
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof(da)) == 0;
}

bool IsAdmin(const std::string& login, const std::string& password) {
  const std::string& configured = cfg::Ini.WEB.AdminPassword;
  return login == kAdminName && !configured.empty() &&
         SamePassword(password, configured);
}

// A path on this console: one leading "/" not followed by "/" or "\", and
// no control character anywhere, since browsers drop tabs and line breaks
// from a location before they follow it ("/\t/host" leads to "//host").
std::string RedirectTarget(const std::string& rurl) {
  if (rurl.empty() || rurl[0] != '/') return "/";
  if (rurl.size() > 1 && (rurl[1] == '/' || rurl[1] == '\\')) return "/";
  for (unsigned char c : rurl) {
    if (c < 0x20 || c == 0x7f) return "/";
  }
  return rurl;
}

// What the sign-in page says when the password cannot be checked.
constexpr char kCannotCheck[] =
    "Пароль сейчас не проверить: база пользователей недоступна. Попробуйте "
    "войти позже.";

// The signed-in name, or empty when the sign-in fails; nullopt when a user
// database that could not be read may know the login, which then counts
// as no failure.
std::optional<std::string> Check(const context::Context& ctx,
                                 const std::string& login,
                                 const std::string& password,
                                 const std::string& ip) {
  if (!vorntypes::CtxValues(ctx).Settings) {
    if (IsAdmin(login, password)) return kAdminName;
    logutils::WEBInfo("Auth failed. Client [" + ip + "]");
    return "";
  }
  auto banned = security::IsBanned(ctx, ip);
  if (!banned) {
    journal::Debug(ctx, commerr::Trace(banned.error()));
    return "";
  }
  if (*banned) return "";
  if (IsAdmin(login, password)) return kAdminName;
  auto user =
      util::AuthHelper(ctx, login, password, userdb::Auth, userdb::UserByEmail);
  if (user && !user->user.empty()) return user->user;
  if (!user) {
    journal::Debug(ctx, commerr::Trace(user.error()));
    if (commerr::Is(user.error(), vornerrors::ErrUserDBUnavailable)) {
      logutils::WEBInfo("Auth not checked: user database unreadable. Client [" +
                        ip + "]");
      return std::nullopt;
    }
  }
  logutils::WEBInfo("Auth failed. Client [" + ip + "]");
  (void)security::AuthFailed(ctx, ip);
  return "";
}

void SignIn(const Call& call) {
  httplib::Params form = FormValues(call.req);
  std::optional<std::string> checked =
      Check(call.ctx, FirstValue(form, "username"),
            FirstValue(form, "password"), ClientAddress(call.req));
  if (!checked) {
    call.res.status = 503;
    call.res.set_content(
        constructLoginPage(RedirectTarget(FirstValue(form, "rurl")),
                           kCannotCheck),
        "text/html; charset=utf-8");
    return;
  }
  const std::string& name = *checked;
  if (name.empty()) return SeeOther(call.res, "/login");

  const auto& store = session::Store::Default();
  auto values =
      store.Read(call.req.get_header_value("Cookie"), session::kCookieName);
  if (!values) {
    const std::string text = values.error().Text();
    if (text.find("securecookie") == std::string::npos &&
        text.find("value is not valid") == std::string::npos) {
      journal::Debug(call.ctx, commerr::Trace(values.error()));
    }
  }
  session::Values fresh = values ? *values : session::Values{};
  fresh[session::kUserName] = name;
  auto cookie = store.SetCookie(session::kCookieName, fresh, call.secure);
  if (cookie) {
    call.res.set_header("Set-Cookie", *cookie);
  } else {
    journal::Debug(call.ctx, commerr::Trace(cookie.error()));
  }
  SeeOther(call.res, RedirectTarget(FirstValue(form, "rurl")));
}

}  // namespace

std::string ClientAddress(const httplib::Request& req) {
  std::string ip = req.remote_addr;
  // The dual-stack listener shows IPv4 clients in their mapped form.
  if (ip.starts_with("::ffff:") && ip.find('.') != std::string::npos)
    ip.erase(0, 7);
  while (!ip.empty() && (ip.front() == '[' || ip.front() == ']'))
    ip.erase(0, 1);
  while (!ip.empty() && (ip.back() == '[' || ip.back() == ']')) ip.pop_back();
  return ip;
}

void Login(const Call& call) {
  if (call.req.method == "GET") {
    call.res.status = 200;
    call.res.set_content(constructLoginPage("/"), "text/html; charset=utf-8");
  } else if (call.req.method == "POST") {
    SignIn(call);
  } else {
    call.res.status = 400;
    call.res.set_content("Bad request", "text/plain; charset=utf-8");
  }
}

}  // namespace vorn::ctl_ng::views
