/*
 * Runs AuthHelper against a test settings store and a fake user database. Each login goes through
 * the fixture's Login, and the fake's records then show which name was checked, with which flag,
 * and whether the lookup was reached at all. That makes the order of the steps testable as well as
 * the result. ParsePlainResponse needs neither and is tested from a plain table.
 */
#include "util/auth_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornsettings/settings.h"
#include "testing/settings_db.h"

namespace vorn::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The user database behind AuthHelper: records what it is asked and
// answers as the case says.
struct FakeUserDb {
  // The defaults let a login pass, so a case sets only the member that it wants to fail.
  bool accept = true;
  // When set, this is returned whatever `accept` says; a default error counts as no error.
  commerr::Error auth_error;
  std::string mailbox_user = "box-user";
  commerr::Error lookup_error;

  std::vector<std::string> auth_calls;  // "login|password|master"
  std::vector<std::string> lookups;

  AuthFunc Auth() {
    // The function holds a pointer to this fake, which must outlive it. The call is recorded
    // before the answer is chosen, so refused and failing checks show up too.
    return [this](const context::Context&, const std::string& login,
                  const std::string& password,
                  bool master) -> commerr::Result<bool> {
      auth_calls.push_back(login + "|" + password + "|" +
                           (master ? "master" : "plain"));
      if (auth_error) return commerr::Fail(auth_error);
      return accept;
    };
  }
  UserLookupFunc Lookup() {
    return [this](const context::Context&,
                  const std::string& address) -> commerr::Result<std::string> {
      lookups.push_back(address);
      if (lookup_error) return commerr::Fail(lookup_error);
      return mailbox_user;
    };
  }
};

class AuthHelperTest : public ::testing::Test {
 protected:
  // An error converts to true when it is set, so EXPECT_FALSE means success. Tests that set no
  // separator rely on "*" being in force after this.
  AuthHelperTest() { EXPECT_FALSE(vornsettings::InitSettings(gen.ctx)); }

  commerr::Result<AuthResult> Login(const std::string& login) {
    return AuthHelper(gen.ctx, login, "pw", udb.Auth(), udb.Lookup());
  }

  testing::Generation gen;
  FakeUserDb udb;
};

TEST_F(AuthHelperTest, LoginsThatAreChecked) {
  struct Case {
    std::string sep, login, checked, looked_up, master;
  };
  // Plain logins keep their blanks, while both master parts are trimmed. A second separator ends
  // the master login, so "*more" is dropped. "%%" shows that the whole separator is skipped, not
  // just one character, and the empty one leaves "box@x*master@x" uncut.
  const std::vector<Case> cases = {
      {"*", "box@x", "box@x|pw|plain", "box@x", ""},
      {"*", " box@x ", " box@x |pw|plain", " box@x ", ""},
      {"*", " box@x * master@x ", "master@x|pw|master", "box@x", "master@x"},
      {"*", "box@x*master@x*more", "master@x|pw|master", "box@x", "master@x"},
      {"%%", "box@x %% master@x", "master@x|pw|master", "box@x", "master@x"},
      {"", "box@x*master@x", "box@x*master@x|pw|plain", "box@x*master@x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("separator '" + c.sep + "', login '" + c.login + "'");
    ASSERT_FALSE(vornsettings::FromContext(gen.ctx).Auth.MasterUserSep.Set(
        gen.ctx, c.sep));
    // Clears the records, so that the ElementsAre checks below see exactly one check and one
    // lookup for this case.
    udb = FakeUserDb();
    auto got = Login(c.login);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->user, "box-user");
    EXPECT_EQ(got->master, c.master);
    EXPECT_THAT(udb.auth_calls, ElementsAre(c.checked));
    EXPECT_THAT(udb.lookups, ElementsAre(c.looked_up));
  }
}

TEST_F(AuthHelperTest, MalformedMasterLoginsAreRefusedUnchecked) {
  // Each login has a separator with nothing, or only a blank, on one side; the blank ones become
  // empty only through trimming.
  for (const char* login : {"*m@x", "b@x*", " * m@x", "b@x * "}) {
    SCOPED_TRACE(login);
    auto got = Login(login);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "invalid master user login format");
    EXPECT_FALSE(commerr::IsTracedError(got.error()));
  }
  // The fake is not reset between the logins, so this covers all four of them.
  EXPECT_THAT(udb.auth_calls, IsEmpty());
}

TEST_F(AuthHelperTest, Failures) {
  commerr::Error down = commerr::New("userdb down");
  struct Case {
    std::string name;
    FakeUserDb udb;
    std::string text;
    bool traced;
    size_t lookups;
  };
  // `lookups` is 0 where the password check fails, which proves that no mailbox is looked up
  // before the check has passed. An empty `text` stands for the text of `down`.
  const std::vector<Case> cases = {
      {"refused", {.accept = false}, "auth failed", false, 0},
      {"auth error", {.auth_error = down}, "", true, 0},
      {"empty lookup",
       {.mailbox_user = ""},
       "user mailbox for master-user not found",
       true,
       1},
      {"lookup error", {.lookup_error = down}, "", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms of login must fail in the same way, so each case runs with and without a master
    // part.
    for (const char* login : {"box@x", "box@x*master@x"}) {
      udb = c.udb;
      auto got = Login(login);
      ASSERT_FALSE(got);
      EXPECT_EQ(commerr::IsTracedError(got.error()), c.traced);
      if (c.traced) {
        // The trace is taken off first, so that the original error's text can be compared.
        EXPECT_EQ(commerr::UnTrace(got.error()).Text(),
                  c.text.empty() ? "userdb down" : c.text);
      } else {
        EXPECT_EQ(got.error().Text(), c.text);
      }
      EXPECT_EQ(udb.lookups.size(), c.lookups);
    }
  }
}

TEST_F(AuthHelperTest, MasterUserOpensOnlyMailboxesOfItsOwnDomain) {
  struct Case {
    const char* login;
    bool admitted;
  } cases[] = {
      {"box@x.example*master@X.Example", true},
      {"box@other.example*master@x.example", false},
      {"box*master@x.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    udb = FakeUserDb();
    auto got = Login(c.login);
    EXPECT_EQ(got.has_value(), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(got.error().Text(), "auth failed");
      // The domain rule comes before the lookup, so a refused mailbox is never asked for.
      EXPECT_THAT(udb.lookups, IsEmpty());
    }
  }
}

TEST_F(AuthHelperTest, FailedReadOfTheSeparatorIsReturnedTraced) {
  // Set after the fixture has initialised the settings, and limited to one key, so only the read
  // at the start of AuthHelper fails.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "MasterUserSep";
  };
  auto got = Login("box@x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(commerr::IsTracedError(got.error()));
  EXPECT_THAT(udb.auth_calls, IsEmpty());
}

TEST(ParsePlainResponseTest, UserAndPasswordBetweenNuls) {
  using namespace std::string_literals;
  // The decoded strings need the `s` suffix: built from a plain literal, a std::string would end
  // at the first NUL. Two NULs alone are valid and give an empty user and password, while a single
  // NUL leaves a part missing.
  struct Case {
    std::string decoded;
    bool ok;
    std::string user, password;
  } cases[] = {
      {"\0u@x\0secret"s, true, "u@x", "secret"},
      {"admin\0u@x\0p w\0extra"s, true, "u@x", "p w"},
      {"\0\0"s, true, "", ""},
      {"u@x\0secret"s, false},
      {"no nul"s, false},
  };
  for (const Case& c : cases) {
    auto got = ParsePlainResponse(c.decoded);
    ASSERT_EQ(got.has_value(), c.ok) << c.decoded;
    if (!got) continue;
    EXPECT_EQ(got->user, c.user);
    EXPECT_EQ(got->password, c.password);
  }
}

}  // namespace
}  // namespace vorn::util
