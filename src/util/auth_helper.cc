/*
 * Decides which mailbox a login opens and whether its password is accepted. AuthHelper splits the
 * login, has `auth` check the password, and looks up the mailbox only after that check and the
 * domain rule have passed. MailboxLogin wraps it for mail clients and turns most failures into an
 * empty result. ParsePlainResponse works on its own, cutting a decoded response into a login and a
 * password.
 */
#include "util/auth_helper.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "plugins/mailstorage/mailstorage.h"
#include "plugins/userdb/users.h"

namespace vorn::util {

commerr::Result<AuthResult> AuthHelper(const context::Context& ctx,
                                       const std::string& login,
                                       const std::string& password,
                                       const AuthFunc& auth,
                                       const UserLookupFunc& user_by_email) {
  auto sep = vornsettings::FromContext(ctx).Auth.MasterUserSep.Get(ctx);
  if (!sep) return commerr::Fail(commerr::Trace(sep.error()));

  std::string checked = login;
  std::string mailbox = login;
  std::string master;
  // An empty string is found at position 0 of any login, so without this test an empty separator
  // would send every login into the branch below, to be refused for its empty mailbox part.
  size_t first = sep->empty() ? std::string::npos : login.find(*sep);
  if (first != std::string::npos) {
    size_t rest = first + sep->size();
    size_t second = login.find(*sep, rest);
    // substr takes a length, not an end. In "box@x*master@x*more" `rest` is 6 and `second` is 14,
    // so the length 8 gives "master@x"; npos takes all that is left.
    size_t master_len =
        second == std::string::npos ? std::string::npos : second - rest;
    mailbox = std::string(uc::TrimSpace(login.substr(0, first)));
    master = std::string(uc::TrimSpace(login.substr(rest, master_len)));
    if (mailbox.empty() || master.empty()) {
      return commerr::Fail(commerr::New("invalid master user login format"));
    }
    checked = master;
  }

  // The branch above refuses an empty master part, so from here on a non-empty `master` is what
  // marks a master login.
  auto ok = auth(ctx, checked, password, !master.empty());
  if (!ok) return commerr::Fail(commerr::Trace(ok.error()));
  if (!*ok) return commerr::Fail(commerr::New("auth failed"));
  // A master user opens only mailboxes of its own mail domain.
  if (!master.empty() && !userdb::MasterUserMayOpen(master, mailbox)) {
    return commerr::Fail(commerr::New("auth failed"));
  }

  auto user = user_by_email(ctx, mailbox);
  if (!user) return commerr::Fail(commerr::Trace(user.error()));
  if (user->empty()) {
    // A plain login whose lookup comes back empty gets this text too.
    return commerr::Fail(
        commerr::Trace(commerr::New("user mailbox for master-user not found")));
  }
  return AuthResult{*user, master};
}

std::optional<PlainCredentials> ParsePlainResponse(std::string_view decoded) {
  size_t first = decoded.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  // `first` + 1 is at most the size, so substr cannot throw; a NUL at the very end leaves an empty
  // view, which then fails the second search.
  std::string_view rest = decoded.substr(first + 1);
  size_t second = rest.find('\0');
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view password = rest.substr(second + 1);
  return PlainCredentials{std::string(rest.substr(0, second)),
                          std::string(password.substr(0, password.find('\0')))};
}

commerr::Result<AuthResult> MailboxLogin(const context::Context& ctx,
                                         const std::string& login,
                                         const std::string& password,
                                         const AuthFunc& auth,
                                         const UserLookupFunc& user_by_email) {
  auto found = AuthHelper(ctx, login, password, auth, user_by_email);
  if (!found) {
    journal::Debug(ctx, commerr::Trace(found.error()));
    // This error must stay distinct from the empty result, which callers read as a refused login.
    if (commerr::Is(found.error(), vornerrors::ErrUserDBUnavailable)) {
      return commerr::Fail(found.error());
    }
    return AuthResult{};
  }
  if (found->user.empty()) return AuthResult{};
  // Only the existence of a storage matters here; the storage itself is not used.
  auto storage = mailstorage::GetStorageByEmail(ctx, found->user);
  if (!storage) {
    journal::Debug(ctx, commerr::Trace(storage.error()));
    return AuthResult{};
  }
  return *std::move(found);
}

}  // namespace vorn::util
