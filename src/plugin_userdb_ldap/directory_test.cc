// The plugin against a real directory server on loopback: connection and
// TLS rules, address lookups, logins with the master-user rule, caching and
// time limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <thread>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_ldap/ldap_userdb.h"
#include "testing/journal_capture.h"
#include "testing/slapd.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_userdb_ldap {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Slapd;

// Set in the copy of this binary that checks ldaps without the test CA.
constexpr char kNoCaUriEnv[] = "VORN_LDAP_NO_CA_URI";
// Set in the copy of this binary that runs inside a network namespace.
constexpr char kInsideEnv[] = "VORN_LDAP_IN_NETNS";

// The test CA reaches the client library only through LDAPTLS_CACERT, read
// when the library is first used: set before any test runs.
class TlsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The copy that checks ldaps without the CA must keep the variable unset, or its handshake
    // would succeed.
    if (::getenv(kNoCaUriEnv) != nullptr) return;
    ::setenv("LDAPTLS_CACERT", testing::TestTls::Get().ca.c_str(), 1);
  }
};
// Runs during static initialisation, before main starts the tests. GoogleTest takes ownership of
// the environment, so it must not be deleted here.
const auto* const kTlsEnv =
    ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

// Each entry serves a rule. Ann has a numeric quota; Weird has filter characters and a backslash
// in the address and a quota that is no number; "Smith, Ann" needs an escaped comma in the DN.
// Boss is only the owner of "masters" and Via only its member, which separates the two ways of
// being a master. "posixmasters" lists its member by name instead of DN.
constexpr char kUsers[] = R"(dn: ou=people,dc=example,dc=test
objectClass: organizationalUnit
ou: people

dn: ou=groups,dc=example,dc=test
objectClass: organizationalUnit
ou: groups

dn: uid=ann,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: ann
cn: Ann
sn: A
mail: ann@example.test
employeeNumber: 250
userPassword: annpw

dn: uid=weird,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: weird
cn: Weird
sn: W
mail: a(b)*c\@example.test
employeeNumber: abc
userPassword: weirdpw

dn: cn=Smith\2C Ann,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
cn: Smith, Ann
sn: Smith
mail: smith@example.test
userPassword: smithpw

dn: uid=boss,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: boss
cn: Boss
sn: B
mail: boss@example.test
userPassword: bosspw

dn: uid=viaof,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: viaof
cn: Via
sn: V
mail: viaof@example.test
userPassword: viaofpw

dn: cn=masters,ou=groups,dc=example,dc=test
objectClass: groupOfNames
cn: masters
member: uid=viaof,ou=people,dc=example,dc=test
owner: uid=boss,ou=people,dc=example,dc=test

dn: cn=posixmasters,ou=groups,dc=example,dc=test
objectClass: posixGroup
cn: posixmasters
gidNumber: 1000
memberUid: Smith, Ann
)";

// The server is shared by the whole suite, while the settings store and the plugin are new for
// each test. Entries and log lines therefore outlast a test, but sources and cached answers do
// not.
class LdapDirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::getenv(kNoCaUriEnv) != nullptr || ::getenv(kInsideEnv) != nullptr) {
      return;
    }
    // Uri(0) is plain ldap on loopback, Uri(1) is ldaps on the address the certificate covers, and
    // Uri(2) is ldaps on an address it does not cover. Tests pick servers by these positions.
    slapd_ = new Slapd({"ldap://127.0.0.1:{}/", "ldaps://127.0.0.1:{}/",
                        "ldaps://127.0.0.2:{}/"});
    ASSERT_TRUE(slapd_->Add(kUsers)) << slapd_->Log();
  }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }

  void SetUp() override {
    // A null server means that this process is one of the re-run copies, which have no directory
    // of their own here.
    if (slapd_ == nullptr) GTEST_SKIP();
    plugin_.Init(ctx());
  }
  const Context& ctx() const { return env_.ctx(); }

  // An instance over the test directory. Masters are the owners of
  // "masters" (by DN) or list it in memberOf.
  void AddSource(const std::string& id, const std::string& uris,
                 vorntypes::FormParams extra = {}) {
    vorntypes::FormParams form{
        {"CacheTTL", "10"},
        {"ConnectURIs", uris},
        {"ConnectBindDN", testing::kSlapdRootDN},
        {"ConnectPassword", testing::kSlapdRootPassword},
        {"ConnectBaseDN", testing::kSlapdSuffix},
        {"UserObjectclass", "inetOrgPerson"},
        {"UserMailAttr", "mail"},
        {"UserQuotaAttr", "employeeNumber"},
        {"MemberofAttr", "memberOf"},
        {"GroupObjectclass", "groupOfNames"},
        {"GroupMemberAttr", "owner"},
        {"GroupMemberDn", "on"},
        {"MasterUserGroupNameAttr", "cn"},
        {"MasterUserGroup", "masters"},
    };
    // Assignment replaces a default of the same name, so a test can switch a setting off by
    // passing it as empty.
    for (auto& [k, v] : extra) form[k] = v;
    // SetSettings returns an error when it fails, so a false result means the settings were
    // stored.
    ASSERT_FALSE(plugin_.SetSettings(ctx(), id, form));
  }
  void AddSource(const std::string& id) { AddSource(id, slapd_->Uri(0)); }

  // How many requests of `kind` ("BIND", "SRCH") slapd has logged.
  static size_t Count(const std::string& kind) {
    // Counts plain text matches over the whole log since the server started, so tests compare a
    // count from before with one from after. `kind` may be longer than a request name, such as the
    // start of a bind line with its DN.
    std::string log = slapd_->Log();
    size_t n = 0;
    for (size_t at = log.find(kind); at != std::string::npos;
         at = log.find(kind, at + 1)) {
      ++n;
    }
    return n;
  }

  // Null until SetUpTestSuite has started the server; SetUp takes null as the signal to skip.
  static Slapd* slapd_;
  // Declared before plugin_, so the settings store is destroyed after the plugin that works with
  // it.
  testing::SqliteSettingsEnv env_;
  ldapUserDB plugin_;
};

Slapd* LdapDirectoryTest::slapd_ = nullptr;

// Drops the trace that is added as an error passes up through the calls, so that tests can compare
// the bare message exactly.
std::string ErrText(const commerr::Error& err) {
  return commerr::UnTrace(err).Text();
}

TEST_F(LdapDirectoryTest, UsesFirstServerThatBinds) {
  testing::JournalCapture journal;
  // Nothing is expected to listen on port 1, so the first URI fails at once and the second has to
  // answer.
  AddSource("s", "ldap://127.0.0.1:1\n" + slapd_->Uri(0));
  auto user = plugin_.UserByEmail(ctx(), "s", "ann@example.test");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(*user, "ann@example.test");
  size_t lines = 0;
  for (const auto& [priority, text] : journal.lines()) {
    if (text.find("127.0.0.1:1") != std::string::npos) ++lines;
  }
  // The server that failed is reported exactly once: neither passed over in silence nor repeated.
  EXPECT_EQ(lines, 1u);
}

// Whatever the cause, the caller sees the same "not connected". It must be an error and not a
// quota of -1, which is the answer for a user who is not found.
TEST_F(LdapDirectoryTest, ConnectionsThatFail) {
  struct Case {
    const char* name;
    std::string uris;
    vorntypes::FormParams extra;
  } cases[] = {
      {"no URI", "", {}},
      {"every server down", "ldap://127.0.0.1:1\nldaps://127.0.0.1:1", {}},
      {"certificate for another address", slapd_->Uri(2), {}},
      {"service bind refused", slapd_->Uri(0), {{"ConnectPassword", "wrong"}}},
      {"unsupported scheme", "ldapi:///", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the source id, so each case has its own settings.
    AddSource(c.name, c.uris, c.extra);
    auto quota = plugin_.UserQuotaMB(ctx(), c.name, "ann@example.test");
    ASSERT_FALSE(quota);
    EXPECT_EQ(ErrText(quota.error()), "not connected");
  }
  // The same server over ldaps to the certified address works.
  AddSource("tls", slapd_->Uri(1));
  // The control case: it shows that the failures above come from the certificate's address and not
  // from ldaps itself.
  EXPECT_EQ(plugin_.UserQuotaMB(ctx(), "tls", "ann@example.test").value_or(0),
            250);
}

TEST_F(LdapDirectoryTest, LdapsWithoutTheTestCaFails) {
  AddSource("tls", slapd_->Uri(1));
  // This binary again, without LDAPTLS_CACERT, running only the check.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // A separate process is needed because the client library reads the CA setting once, at first
  // use. `env -u` removes the variable inherited from this process, and kNoCaUriEnv both stops
  // TlsEnvironment from setting it again and carries the server's URI.
  std::string cmd = fmt::format(
      "env -u LDAPTLS_CACERT {}='{}' '{}' "
      "--gtest_filter=LdapNoCaChild.* >/dev/null 2>&1",
      kNoCaUriEnv, slapd_->Uri(1), self);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(LdapNoCaChild, LdapsFailsVerification) {
  const char* uri = ::getenv(kNoCaUriEnv);
  // In an ordinary run the variable is unset and there is nothing to check.
  if (uri == nullptr) GTEST_SKIP() << "run by LdapsWithoutTheTestCaFails";
  testing::SqliteSettingsEnv env;
  ldapUserDB plugin;
  plugin.Init(env.ctx());
  // No bind settings are needed: with ldaps the TLS handshake comes before any bind, and it is the
  // handshake that has to fail.
  ASSERT_FALSE(plugin.SetSettings(env.ctx(), "s",
                                  {{"CacheTTL", "10"}, {"ConnectURIs", uri}}));
  auto quota = plugin.UserQuotaMB(env.ctx(), "s", "ann@example.test");
  ASSERT_FALSE(quota);
  EXPECT_EQ(ErrText(quota.error()), "not connected");
}

TEST_F(LdapDirectoryTest, AddressLookups) {
  AddSource("s");
  AddSource("noquota", slapd_->Uri(0), {{"UserQuotaAttr", ""}});
  // The address with brackets, a star and a backslash must be matched literally, and
  // "*@example.test" must not act as a wildcard that finds Ann. Spaces around an address are
  // trimmed, and text without "@" is refused as invalid.
  struct User {
    std::string address;
    std::string found;  // "" with `error`
    std::string error;
  } users[] = {
      {"a(b)*c\\@example.test", "a(b)*c\\@example.test", ""},
      {" ann@example.test ", "ann@example.test", ""},
      {"*@example.test", "", "no user with this email"},
      {"nobody@example.test", "", "no user with this email"},
      {"ann", "", "invalid email"},
  };
  for (const auto& u : users) {
    auto found = plugin_.UserByEmail(ctx(), "s", u.address);
    if (u.error.empty()) {
      EXPECT_EQ(found.value_or("?"), u.found) << u.address;
    } else {
      ASSERT_FALSE(found) << u.address;
      EXPECT_EQ(ErrText(found.error()), u.error) << u.address;
    }
  }
  EXPECT_EQ(plugin_.NormalEmail(ctx(), "s", "ann@example.test").value_or(""),
            "ann@example.test");
  auto normal = plugin_.NormalEmail(ctx(), "s", "nobody@example.test");
  ASSERT_FALSE(normal);
  EXPECT_EQ(ErrText(normal.error()), "no user with this email");

  // Three outcomes are kept apart: a number from the entry, -1 when the user is unknown or no
  // quota attribute is configured, and an error when the value is not a number or the address is
  // invalid.
  struct Quota {
    std::string source, address;
    int64_t mb;
    bool fails;
  } quotas[] = {
      {"s", "ann@example.test", 250, false},
      {"s", "a(b)*c\\@example.test", 0, true},  // "abc"
      {"s", "nobody@example.test", -1, false},
      {"noquota", "ann@example.test", -1, false},
      {"s", "ann", 0, true},
  };
  for (const auto& q : quotas) {
    auto mb = plugin_.UserQuotaMB(ctx(), q.source, q.address);
    // `!mb` is true for an error, so this line catches both an unexpected failure and an
    // unexpected answer.
    EXPECT_EQ(!mb, q.fails) << q.source << " " << q.address;
    if (mb) {
      EXPECT_EQ(*mb, q.mb) << q.address;
    }
  }
}

TEST_F(LdapDirectoryTest, Logins) {
  AddSource("s");
  // Here members are compared by name and memberOf is switched off, so only the group's memberUid
  // value can make someone a master.
  AddSource("byname", slapd_->Uri(0),
            {{"GroupObjectclass", "posixGroup"},
             {"GroupMemberAttr", "memberUid"},
             {"GroupMemberDn", ""},
             {"MemberofAttr", ""},
             {"MasterUserGroup", "posixmasters"}});
  AddSource("nomaster", slapd_->Uri(0), {{"MasterUserGroup", ""}});
  AddSource("twice", slapd_->Uri(0) + "\n" + slapd_->Uri(1));
  // A master login needs the right password and membership of the master group; either one alone
  // gives false. With an empty master group nobody is a master, not even Boss with the right
  // password.
  struct Case {
    std::string source, user, password;
    bool master, granted;
  } cases[] = {
      {"s", "ann@example.test", "annpw", false, true},
      {"s", " ann@example.test", "annpw", false, true},
      {"s", "ann@example.test", "wrong", false, false},
      {"s", "nobody@example.test", "x", false, false},
      {"twice", "ann@example.test", "annpw", false, true},
      {"s", "boss@example.test", "bosspw", true, true},    // member DN
      {"s", "viaof@example.test", "viaofpw", true, true},  // memberOf alone
      {"s", "ann@example.test", "annpw", true, false},
      {"s", "boss@example.test", "wrong", true, false},
      {"byname", "smith@example.test", "smithpw", true, true},  // "Smith, Ann"
      {"byname", "ann@example.test", "annpw", true, false},
      {"nomaster", "boss@example.test", "bosspw", true, false},
  };
  for (const auto& c : cases) {
    auto granted = plugin_.Auth(ctx(), c.source, c.user, c.password, c.master);
    // A refused login is still an answer: false as a value, not an error. This check has to pass
    // before the value can be read.
    ASSERT_TRUE(granted) << c.source << " " << c.user << ": "
                         << granted.error().Text();
    EXPECT_EQ(*granted, c.granted)
        << c.source << " " << c.user << " master " << c.master;
  }
  // An address that cannot be valid is an error and not a refusal, even when the password belongs
  // to a real user.
  auto invalid = plugin_.Auth(ctx(), "s", "ann", "annpw", false);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(ErrText(invalid.error()), "invalid email");
}

// In LDAP a simple bind with a DN and an empty password is an unauthenticated bind, which a server
// may report as a success. The plugin therefore has to refuse before it sends anything.
TEST_F(LdapDirectoryTest, EmptyPasswordIsNeverSent) {
  AddSource("s");
  // The DN is part of the pattern, so the plugin's service binds, made under another DN, are not
  // counted.
  const std::string user_bind = "BIND dn=\"uid=ann,ou=people";
  size_t binds = Count(user_bind);
  auto granted = plugin_.Auth(ctx(), "s", "ann@example.test", "", false);
  ASSERT_TRUE(granted);
  EXPECT_FALSE(*granted);
  EXPECT_EQ(Count(user_bind), binds);
}

TEST_F(LdapDirectoryTest, LoginWithoutAnyServerIsNotAnswered) {
  // The service bind works, the user binds find no server.
  AddSource("s");
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), "s", {{"CacheTTL", "10"}, {"ConnectURIs", "ldap://127.0.0.1:1"}}));
  auto granted = plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", false);
  // With no server to ask, the result must be an error: a plain false would look like a wrong
  // password.
  ASSERT_FALSE(granted);
  EXPECT_EQ(ErrText(granted.error()), "not connected");
}

TEST_F(LdapDirectoryTest, NoJournalLineHoldsAPassword) {
  testing::JournalCapture journal;
  // One server that is down, one that works and one with an unsuitable certificate make the plugin
  // go through its failure messages as well.
  AddSource("s",
            "ldap://127.0.0.1:1\n" + slapd_->Uri(0) + "\n" + slapd_->Uri(2));
  (void)plugin_.Auth(ctx(), "s", "ann@example.test", "wrongpw1", false);
  (void)plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", true);
  (void)plugin_.UserQuotaMB(ctx(), "s", "ann@example.test");
  // Without this the loop below would pass on an empty journal and prove nothing.
  ASSERT_FALSE(journal.lines().empty());
  for (const auto& [priority, text] : journal.lines()) {
    for (const char* secret :
         {"wrongpw1", "annpw", testing::kSlapdRootPassword}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(LdapDirectoryTest, AnswersAreCachedPerKey) {
  AddSource("s");
  // A wrong password's false never answers the right one.
  EXPECT_FALSE(
      plugin_.Auth(ctx(), "s", "ann@example.test", "bad", false).value());
  EXPECT_TRUE(
      plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", false).value());
  // Nor does an ordinary login's true answer a master login.
  EXPECT_FALSE(
      plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", true).value());

  // Taken after the first three logins, so the right password's answer is already stored and the
  // repeat below must add no search.
  size_t searches = Count("SRCH base");
  EXPECT_TRUE(
      plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", false).value());
  EXPECT_EQ(Count("SRCH base"), searches);
  // A new generation asks the directory again.
  plugin_.Init(ctx());
  EXPECT_TRUE(
      plugin_.Auth(ctx(), "s", "ann@example.test", "annpw", false).value());
  // Init starts a new set of caches, so the same login has to search again.
  EXPECT_GT(Count("SRCH base"), searches);

  // A failure is never cached.
  size_t before = Count("SRCH base");
  EXPECT_FALSE(plugin_.UserByEmail(ctx(), "s", "nobody@example.test"));
  EXPECT_FALSE(plugin_.UserByEmail(ctx(), "s", "nobody@example.test"));
  // Each of the two failed calls made one search. Had the first failure been stored, the count
  // would have grown by one only.
  EXPECT_EQ(Count("SRCH base"), before + 2);
}

TEST_F(LdapDirectoryTest, CachedQuotaLivesTenSecondsFromItsStore) {
  AddSource("s");
  // Taken before the call that stores the answer, so the measured age is never less than the
  // entry's real age and the lower bound below is sound.
  auto stored = std::chrono::steady_clock::now();
  // The user does not exist yet. The -1 is a proper answer and is cached, unlike an error.
  ASSERT_EQ(plugin_.UserQuotaMB(ctx(), "s", "late@example.test").value(), -1);
  ASSERT_TRUE(slapd_->Add(R"(dn: uid=late,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: late
cn: Late
sn: L
mail: late@example.test
employeeNumber: 77
)"));
  int64_t answer = -1;
  while (answer == -1) {
    // Asking every second also shows that reads do not extend the entry; if they did, -1 would
    // come back for ever.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    answer = plugin_.UserQuotaMB(ctx(), "s", "late@example.test").value();
    auto age = std::chrono::steady_clock::now() - stored;
    if (answer == -1) {
      // Allows half a second beyond the lifetime. A poll at 10.0 seconds may still see -1, but one
      // at 11 must see the new value.
      ASSERT_LT(age, std::chrono::milliseconds(10500));
    } else {
      // The new value may not show before the ten seconds are over, although the entry was added
      // at the start.
      EXPECT_GE(age, std::chrono::seconds(10));
    }
  }
  EXPECT_EQ(answer, 77);
}

TEST_F(LdapDirectoryTest, FrozenServerFailsAtTheDeadlineAndNothingIsCached) {
  AddSource("s");
  // The server stops answering while its socket stays open, so the client gets no connection error
  // and only the deadline can end the call.
  slapd_->Pause();
  auto [short_ctx, cancel] =
      context::WithTimeout(ctx(), std::chrono::seconds(2));
  auto started = std::chrono::steady_clock::now();
  auto quota = plugin_.UserQuotaMB(short_ctx, "s", "ann@example.test");
  auto took = std::chrono::steady_clock::now() - started;
  cancel();
  // The server is resumed before any assertion, because an ASSERT that fails returns at once and
  // would leave the shared server frozen for later tests.
  slapd_->Resume();
  ASSERT_FALSE(quota);
  // The deadline is two seconds; the rest is slack for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(4));
  // The same source and address as above, so a stored failure would show up here instead of 250.
  EXPECT_EQ(plugin_.UserQuotaMB(ctx(), "s", "ann@example.test").value_or(0),
            250);
}

// The address of the directory servers inside the namespace: not loopback,
// so plain ldap must be secured with StartTLS before any bind.
constexpr char kRemoteHost[] = "192.0.2.10";

// How many binds of `log` were not protected by TLS, and how many were,
// on connections from `first_conn` on (the fixture's own come before).
std::pair<int, int> ClearAndProtectedBinds(const std::string& log,
                                           int first_conn) {
  // The default constructor of the pair sets both counts to zero.
  std::pair<int, int> counts;
  std::istringstream lines(log);
  std::smatch conn;
  static const std::regex kConn("conn=(\\d+) ");
  for (std::string line; std::getline(lines, line);) {
    // The order of the tests matters: the regex search fills `conn`, which the last one converts
    // to a number.
    if (line.find("mech=SIMPLE") == std::string::npos ||
        !std::regex_search(line, conn, kConn) ||
        std::stoi(conn[1]) < first_conn) {
      continue;
    }
    // The leading space makes this match the field named ssf itself and not a longer name that
    // ends in it, such as "bind_ssf=0".
    if (line.find(" ssf=0") != std::string::npos) {
      ++counts.first;
    } else {
      ++counts.second;
    }
  }
  return counts;
}

// Runs only inside the namespace.
void CheckStartTls() {
  Slapd tls({fmt::format("ldap://{}:{{}}/", kRemoteHost)});
  ASSERT_TRUE(tls.Add(kUsers));
  Slapd clear({fmt::format("ldap://{}:{{}}/", kRemoteHost)}, /*tls=*/false);
  // Binds on the server without TLS, other than the fixture's own first
  // connection.
  auto clear_binds = [&] {
    // Looks for any BIND line, so an attempt that was refused counts too. Only connection 1000 is
    // left out, since no users are loaded into this server and there is no second fixture
    // connection.
    std::istringstream lines(clear.Log());
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" BIND ") != std::string::npos &&
          line.find("conn=1000 ") == std::string::npos) {
        ++n;
      }
    }
    return n;
  };

  testing::SqliteSettingsEnv env;
  ldapUserDB plugin;
  plugin.Init(env.ctx());
  for (const auto& [id, uri] :
       {std::pair{"tls", tls.Uri(0)}, std::pair{"clear", clear.Uri(0)}}) {
    ASSERT_FALSE(
        plugin.SetSettings(env.ctx(), id,
                           {{"CacheTTL", "10"},
                            {"ConnectURIs", uri},
                            {"ConnectBindDN", testing::kSlapdRootDN},
                            {"ConnectPassword", testing::kSlapdRootPassword},
                            {"ConnectBaseDN", testing::kSlapdSuffix},
                            {"UserObjectclass", "inetOrgPerson"},
                            {"UserMailAttr", "mail"}}));
  }
  // The fixture's readiness check and data load are connections 1000 and
  // 1001; slapd may log a bind just after answering it.
  EXPECT_TRUE(plugin.Auth(env.ctx(), "tls", "ann@example.test", "annpw", false)
                  .value_or(false));
  std::pair<int, int> binds;
  // Waits up to two seconds, 20 rounds of 100 ms, for the log to catch up, and stops as soon as
  // both protected binds are there.
  for (int i = 0; i < 20; ++i) {
    binds = ClearAndProtectedBinds(tls.Log(), 1002);
    if (binds.second >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(binds, std::make_pair(0, 2));  // service and user, both after TLS

  auto quota = plugin.UserQuotaMB(env.ctx(), "clear", "ann@example.test");
  // A server that does not offer StartTLS must be given up, not used in the clear.
  ASSERT_FALSE(quota);
  EXPECT_EQ(ErrText(quota.error()), "not connected");
  // The error alone would not show that the password stayed unsent; the absence of any bind does.
  EXPECT_EQ(clear_binds(), 0u);
}

// Plays two parts. The outer run creates a network namespace and starts this binary again inside
// it; the inner run, recognised by kInsideEnv, does the checks.
TEST(LdapStartTlsTest, PlainLdapToAnotherHostBindsOnlyAfterStartTls) {
  if (::getenv(kInsideEnv) != nullptr) {
    CheckStartTls();
    return;
  }
  if (::getenv(kNoCaUriEnv) != nullptr) GTEST_SKIP();
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace needs root";
  }
  // The process id keeps the namespaces of runs at the same time apart.
  std::string ns = fmt::format("vorn-ldap-{}", ::getpid());
  ASSERT_EQ(std::system(("ip netns add " + ns).c_str()), 0);
  std::string in = "ip netns exec " + ns + " ";
  // A new namespace starts with its loopback interface down. The address is put on that interface,
  // so it can be reached locally although it is not a loopback address.
  int up = std::system((in + "ip link set lo up && " + in + "ip addr add " +
                        kRemoteHost + "/32 dev lo")
                           .c_str());
  std::string out_file =
      (std::filesystem::temp_directory_path() / (ns + ".out")).string();
  // Starts as a failure, so a child that was never run cannot pass for a success.
  int rc = -1;
  if (up == 0) {
    // This binary again, inside the namespace, running only this test.
    rc = std::system(
        fmt::format("{} env {}=1 '{}' "
                    "--gtest_filter=LdapStartTlsTest.* >{} 2>&1",
                    in, kInsideEnv,
                    std::filesystem::read_symlink("/proc/self/exe").string(),
                    out_file)
            .c_str());
  }
  // The namespace is removed before any assertion about the run, so a failure leaves nothing
  // behind.
  std::system(("ip netns del " + ns).c_str());
  std::ifstream read(out_file);
  std::stringstream out;
  out << read.rdbuf();
  std::filesystem::remove(out_file);
  // Setup is judged first, since without the address the child's result means nothing.
  ASSERT_EQ(up, 0);
  EXPECT_EQ(rc, 0) << out.str();
  // Exit code 0 is not enough: GoogleTest also returns it when the filter matches nothing or the
  // test is skipped. The summary line proves that one test really passed.
  EXPECT_THAT(out.str(), HasSubstr("[  PASSED  ] 1 test")) << out.str();
}

}  // namespace
}  // namespace vorn::plugin_userdb_ldap
