// A generation for tests of mail client logins, with user databases that
// the test itself answers for. Tests that use it link `plugin_settingsdb_sqlite`,
// `vornsettings` and `vornfuncs`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornsettings/settings.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::testing {

// local.test has a mail storage, "*" separates a mailbox from its master
// login, and the second failed login from an address bans it.
class LoginEnv : public SqliteSettingsEnv {
 public:
  LoginEnv() {
    const auto& settings = vornsettings::FromContext(ctx());
    settings.Auth.MasterUserSep.MustSet(ctx(), "*");
    settings.Auth.Security.Enable.MustSet(ctx(), true);
    settings.Auth.Security.MaxFailedAuthAttempts.MustSet(ctx(), 2);
    settings.Auth.Security.FailedAuthLookupMinutes.MustSet(ctx(), 60);
    settings.Auth.Security.BanTimeMinutes.MustSet(ctx(), 60);
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = "local.test", .PluginName = "maildir"}));
  }

  // The user databases: every password "pw" is right, and every address
  // is its own mailbox.
  static commerr::Result<bool> Auth(const context::Context&, const std::string&,
                                    const std::string& password, bool) {
    return password == "pw";
  }
  static commerr::Result<std::string> SameUser(const context::Context&,
                                               const std::string& address) {
    return address;
  }
};

}  // namespace vorn::testing
