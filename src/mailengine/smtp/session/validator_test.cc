/*
 * Runs the recipient and sender checks of a session against stored settings, a JSON user database
 * and fake mail storages. RcptTest sets up the domains, and each test then gives its one session a
 * client address and, where needed, an AUTH state and a Sender before it calls the validator. The
 * two large tests are tables run over a single fixture, so what one case writes to the settings
 * stays for the next unless the loop resets it. Two other tests take away the settings or the user
 * database and expect an error that settles nothing about the address.
 */
#include "mailengine/smtp/session/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/session.h"
#include "migration/migration.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "smtpacl/smtpacl.h"
#include "testing/fake_mailstorage.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"
#include "util/senders.h"

namespace vorn::smtp::session {
namespace {

using Strings = std::vector<std::string>;
using plugin_userdb_jsonfile::structs::JsonDB;
using plugin_userdb_jsonfile::structs::JsonRedirect;
using plugin_userdb_jsonfile::structs::JsonUser;
using plugin_userdb_jsonfile::structs::NullableList;

constexpr char kSource[] = "0123456789abcdef0123456789abcdef";
constexpr char kOutside[] = "192.0.2.9";    // may not relay
constexpr char kTrusted[] = "127.0.0.1";    // in the default full-allowed hosts
constexpr char kOldServer[] = "127.0.0.7";  // an old server of local.test

JsonRedirect Redirect(std::string email, Strings destinations) {
  return {.Rid = "r-" + email,
          .Email = std::move(email),
          .Destinations = NullableList<std::string>(std::move(destinations))};
}

// local.test: a JSON user database with one mailbox and three redirects;
// cal.test: a storage that offers calendars and has no users at all.
class RcptTest : public ::testing::Test {
 protected:
  // ASSERT_ macros cannot stand in a constructor, so errors are tested with EXPECT_FALSE here. A
  // failed ASSERT in Bind or AddUsers leaves only that helper, but gtest then skips the test body,
  // as construction had a fatal failure.
  RcptTest() {
    auto pool = std::make_shared<types::PluginPool>();
    EXPECT_FALSE(pool->Set(ctx(), plugin_userdb_jsonfile::Name,
                           vorntypes::kUserDB, json));
    EXPECT_FALSE(pool->Set(ctx(), "plain", vorntypes::kMailStorage, plain));
    EXPECT_FALSE(
        pool->Set(ctx(), "calendars", vorntypes::kMailStorage, calendars));
    env.values().Plugins = pool;
    // kOldServer is a loopback address too but is not listed, so what it may do comes from the
    // migration settings alone.
    vornsettings::FromContext(ctx()).SMTP.Access.FullAllowedHosts.MustSet(
        ctx(), {kTrusted, "::1"});
    calendars->actions["supports_calendars"] = [](vorntypes::Params) {
      return std::any(true);
    };
    Bind("local.test", "plain");
    Bind("cal.test", "calendars");
    AddUsers();
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    s = std::make_unique<Session>(net::NewTcpConn(fds[0]), false);
  }
  ~RcptTest() override { ::close(peer_); }

  const context::Context& ctx() const { return env.ctx(); }

  void Bind(const std::string& domain, const std::string& plugin) {
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = domain, .PluginName = plugin}));
  }

  void AddUsers() {
    auto& db = env.settings();
    // Keys have the form list|source|field, for example
    // "UserDBProviders|0123456789abcdef0123456789abcdef|Name". The list entry names the provider,
    // and the keys describe it.
    const std::string key = std::string("UserDBProviders|") + kSource + "|";
    ASSERT_FALSE(db.StrListAppend(ctx(), "UserDBProviders", kSource));
    ASSERT_FALSE(db.SetString(ctx(), key + "Name", "users"));
    ASSERT_FALSE(db.SetString(ctx(), key + "MailDomain", "local.test"));
    ASSERT_FALSE(
        db.SetString(ctx(), key + "PluginName", plugin_userdb_jsonfile::Name));
    // The directory has to be set before the load below, which is given only the settings root and
    // the source and must find the database through them.
    ASSERT_FALSE(json->SetSettings(
        ctx(), kSource,
        {{"Dir", env.dir() + "/udb"}, {"MasterUsersGroup", ""}}));
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(), kSource);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    JsonDB content;
    // The stored address has a capital A while the tests ask in other cases, so a match with a
    // lower-case result shows that case does not count on either side.
    content.Users.push_back(
        {.Uid = "u1",
         .Email = "Ann@local.test",
         .Password = plugin_userdb_jsonfile::udb::PasswordDigest("pw"),
         .Quota = -1});
    content.Redirects.push_back(
        Redirect("mixed@local.test", {"ann@local.test", "x@remote.test"}));
    content.Redirects.push_back(Redirect("out@local.test", {"y@remote.test"}));
    content.Redirects.push_back(Redirect("odd@local.test", {"no-domain"}));
    loaded->MutableDB() = content;
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }

  // Local.test moves here from kOldServer; old.test is its name there.
  void Migrate() {
    vornsettings::FromContext(ctx()).Srv.MigrationMode.MustSet(ctx(), true);
    ASSERT_FALSE(migration::SetSettings(ctx(), "local.test", "old.test", {},
                                        {kOldServer}));
  }

  Strings Recipients() const {
    Strings got = s->Recipients.Get();
    std::sort(got.begin(), got.end());
    return got;
  }

  testing::SqliteSettingsEnv env;
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> json =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>();
  std::shared_ptr<testing::FakeMailstorage> plain =
      std::make_shared<testing::FakeMailstorage>("plain");
  std::shared_ptr<testing::FakeMailstorage> calendars =
      std::make_shared<testing::FakeMailstorage>("calendars");
  std::unique_ptr<Session> s;

 private:
  int peer_ = -1;
};

enum Client { kOut, kFull, kAuth, kPeer };

struct Case {
  const char* name;
  Client client;
  bool migrating;
  std::string arg;
  const Error* want;
  Strings added;
};

TEST_F(RcptTest, Decisions) {
  const Case cases[] = {
      {"only quotes and blanks",
       kOut,
       false,
       " '\" ",
       &ErrValidateEmptyRcpt,
       {}},
      {"empty angle address", kOut, false, "<>", &ErrValidateEmailInvalid, {}},
      {"extension parameter",
       kOut,
       false,
       "<ann@local.test> NOTIFY=NEVER",
       &ErrValidateEmailInvalid,
       {}},
      {"two addresses",
       kOut,
       false,
       "a@local.test, b@local.test",
       &ErrValidateEmailInvalid,
       {}},
      {"mailbox in other case",
       kOut,
       false,
       "Ann <ANN@Local.Test>",
       &ErrValidateOK,
       {"ann@local.test"}},
      {"unknown mailbox",
       kOut,
       false,
       "<nobody@local.test>",
       &ErrValidateRcptUnknown,
       {}},
      {"remote from outside",
       kOut,
       false,
       "<x@remote.test>",
       &ErrValidateNotOpenRelay,
       {}},
      {"remote from a full-allowed host",
       kFull,
       false,
       "<X@Remote.test>",
       &ErrValidateOK,
       {"x@remote.test"}},
      {"remote after AUTH",
       kAuth,
       false,
       "<x@remote.test>",
       &ErrValidateOK,
       {"x@remote.test"}},
      // The domain follows the last "@", whatever a quoted local part holds.
      {"quoted local domain in a remote address",
       kOut,
       false,
       "<\"ann@local.test\"@remote.test>",
       &ErrValidateNotOpenRelay,
       {}},
      {"quoted remote domain in a local address",
       kOut,
       false,
       "<\"x@remote.test\"@local.test>",
       &ErrValidateRcptUnknown,
       {}},
      {"calendar address from outside",
       kOut,
       false,
       "<calendars@cal.test>",
       &ErrValidateOK,
       {"calendars@cal.test"}},
      {"quoted calendar address in a remote one",
       kOut,
       false,
       "<\"calendars@cal.test\"@remote.test>",
       &ErrValidateNotOpenRelay,
       {}},
      {"no mailbox in a calendar domain",
       kOut,
       false,
       "<bob@cal.test>",
       &ErrValidateRcptUnknown,
       {}},
      {"alias from outside keeps local targets",
       kOut,
       false,
       "<mixed@local.test>",
       &ErrValidateOK,
       {"ann@local.test"}},
      {"alias from a full-allowed host keeps all",
       kFull,
       false,
       "<mixed@local.test>",
       &ErrValidateOK,
       {"ann@local.test", "x@remote.test"}},
      {"remote-only alias from outside",
       kOut,
       false,
       "<out@local.test>",
       &ErrValidateRcptUnknown,
       {}},
      {"remote-only alias after AUTH",
       kAuth,
       false,
       "<out@local.test>",
       &ErrValidateOK,
       {"y@remote.test"}},
      {"alias target without a domain",
       kFull,
       false,
       "<odd@local.test>",
       &ErrValidateRcptUnknown,
       {}},
      {"virtual domain without migration",
       kOut,
       false,
       "<ann@old.test>",
       &ErrValidateNotOpenRelay,
       {}},
      {"virtual domain while migrating",
       kOut,
       true,
       "<Ann@Old.test>",
       &ErrValidateOK,
       {"ann@local.test"}},
      {"remote-only alias from the old server",
       kPeer,
       true,
       "<out@local.test>",
       &ErrValidateOK,
       {"y@remote.test"}},
      {"remote-only alias from the old server, migration off",
       kPeer,
       false,
       "<out@local.test>",
       &ErrValidateRcptUnknown,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the mode is reset between cases; the domain settings that Migrate stored stay. The last
    // case therefore still has kOldServer on record as the old server of local.test, and its
    // refusal shows that the mode alone withholds that server's rights. The case of the virtual
    // domain without migration, by contrast, runs before the first Migrate.
    vornsettings::FromContext(ctx()).Srv.MigrationMode.MustSet(ctx(), false);
    if (c.migrating) Migrate();
    // Each case starts with no recipients, so a refused one has to end with none.
    s->Recipients = helpers::NewStringSet();
    // kAuth keeps the outside address below, so its right to relay rests on AUTH alone.
    s->Authenticated = c.client == kAuth;
    s->SenderIP = c.client == kFull   ? kTrusted
                  : c.client == kPeer ? kOldServer
                                      : kOutside;
    Error got = s->validator_.Rcpt(ctx(), c.arg, *s);
    EXPECT_EQ(commerr::UnTrace(got), *c.want) << got.Text();
    EXPECT_EQ(Recipients(), c.added);
  }
}

TEST_F(RcptTest, RecipientsFormASetAndSurviveRefusals) {
  s->SenderIP = kOutside;
  for (const char* arg : {"<ann@local.test>", "<ANN@local.test>",
                          "<mixed@local.test>", "<x@remote.test>"}) {
    s->validator_.Rcpt(ctx(), arg, *s);
  }
  EXPECT_EQ(Recipients(), Strings{"ann@local.test"});
}

TEST_F(RcptTest, SettingsFailureIsAnError) {
  auto db = env.values().Settings;
  env.values().Settings = nullptr;
  s->SenderIP = kTrusted;
  Error got = s->validator_.Rcpt(ctx(), "<ann@local.test>", *s);
  // Restored before the first ASSERT, which could leave the test early with the environment still
  // lacking its settings.
  env.values().Settings = db;
  ASSERT_TRUE(got);
  // The failure must not come out as one of the answers: OK would accept the recipient, and a
  // refusal would turn away an address that exists.
  for (const Error* sentinel :
       {&ErrValidateOK, &ErrValidateEmptyRcpt, &ErrValidateEmailInvalid,
        &ErrValidateNotOpenRelay, &ErrValidateRcptUnknown}) {
    EXPECT_FALSE(commerr::Is(got, *sentinel)) << got.Text();
  }
  EXPECT_EQ(s->Recipients.Len(), 0u);
}

// A user database that cannot be read knows nothing of its domain: no
// recipient there is unknown, and whose an authenticated sender's address
// is stays open, until it can be read again.
TEST_F(RcptTest, AnUnreadableUserDatabaseRefusesNothingForGood) {
  const std::string dir_key =
      plugin_userdb_jsonfile::sdbPluginRoot() + "|" + kSource + "|Dir";
  // A plain file in place of the plugin's directory makes the database unreadable, while the data
  // under udb stays intact for the end of the test.
  const std::string file = env.dir() + "/file";
  std::ofstream(file) << "";
  ASSERT_FALSE(env.settings().SetString(ctx(), dir_key, file));
  s->SenderIP = kOutside;
  for (const char* arg :
       {"<ann@local.test>", "<nobody@local.test>", "<mixed@local.test>"}) {
    Error got = s->validator_.Rcpt(ctx(), arg, *s);
    EXPECT_TRUE(commerr::Is(got, vornerrors::ErrUserDBUnavailable))
        << arg << ": " << got.Text();
  }
  EXPECT_EQ(s->Recipients.Len(), 0u);
  // The sender is the user's own address, but only the database can tell whose it is, so this
  // check too must end in the unavailable error and not in a refusal.
  s->Authenticated = true;
  s->AuthID = "Ann@local.test";
  s->Sender = "ann@local.test";
  Error sender = s->validator_.DataSender(ctx(), *s);
  EXPECT_TRUE(commerr::Is(sender, vornerrors::ErrUserDBUnavailable))
      << sender.Text();

  ASSERT_FALSE(env.settings().SetString(ctx(), dir_key, env.dir() + "/udb"));
  s->Authenticated = false;
  EXPECT_EQ(s->validator_.Rcpt(ctx(), "<nobody@local.test>", *s),
            ErrValidateRcptUnknown);
}

// The sender checks in their order, for clients and settings that never
// reach a check asking DNS.
TEST_F(RcptTest, SenderChecks) {
  struct SenderCase {
    const char* name;
    Client client;
    bool migrating;
    std::string sender;
    const Error* want;
    std::string stored;  // the session's Sender afterwards
  };
  const SenderCase cases[] = {
      {"empty, trusted host, not allowed", kFull, false, "",
       &ErrValidateEmptyEmail, ""},
      {"not an address", kOut, false, "a b@", &ErrValidateEmailInvalid, "a b@"},
      {"local sender without AUTH", kOut, false, "Ann@Local.Test",
       &ErrValidateAuthRequired, "ann@local.test"},
      {"local sender from an old server while migrating", kPeer, true,
       "ann@local.test", &ErrValidateOK, "ann@local.test"},
      {"local sender from a trusted host", kFull, false, "ann@local.test",
       &ErrValidateOK, "ann@local.test"},
      // The domain follows the last "@": remote.test, not local.test.
      {"quoted local part with an at sign", kOut, false,
       "\"ann@local.test\"@remote.test", &ErrValidateOK,
       "ann@local.test@remote.test"},
      {"whitelisted client beats the blacklisted sender", kOut, false,
       "black@remote.test", &ErrValidateOK, "black@remote.test"},
      {"blacklisted sender", kFull, false, "black@remote.test", &ErrValidateOK,
       "black@remote.test"},
      {"greylisted new pair", kOut, false, "Grey@Remote.Test",
       &ErrValidateGreylisted, "grey@remote.test"},
      {"greylist skips the domain", kOut, false, "grey@skip.test",
       &ErrValidateOK, "grey@skip.test"},
  };
  auto& set = vornsettings::FromContext(ctx());
  set.SMTP.Access.AllowEmptySenderForFullAllowedHosts.MustSet(ctx(), false);
  set.SMTP.Access.BlackWhiteLists.MustSet(ctx(), true);
  set.SMTP.SPF.BlockSpfFailedSenders.MustSet(ctx(), false);
  set.SMTP.DNSBL.Enable.MustSet(ctx(), false);
  set.SMTP.GreyList.SkipDomains.MustSet(ctx(), {"skip.test"});
  // The entry stays for the whole test: two cases pass in spite of it, one by the whitelist and
  // one by the trusted host, and the first call after the loop is refused by it.
  ASSERT_FALSE(smtpacl::BlacklistSender(ctx(), "black@remote.test"));
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    set.Srv.MigrationMode.MustSet(ctx(), false);
    if (c.migrating) Migrate();
    // The case's name decides: greylisting is on for names starting with "grey", and the client is
    // whitelisted below for names starting with "whitelisted". Renaming a case can change what it
    // tests.
    set.SMTP.GreyList.Enable.MustSet(
        ctx(), std::string_view(c.name).starts_with("grey"));
    // The whitelist entry outlives its case; without this removal it would still cover the later
    // cases from kOutside.
    ASSERT_FALSE(smtpacl::UnWhitelistIP(ctx(), kOutside));
    if (std::string_view(c.name).starts_with("whitelisted")) {
      ASSERT_FALSE(smtpacl::WhitelistIP(ctx(), kOutside));
    }
    s->SenderIP = c.client == kFull   ? kTrusted
                  : c.client == kPeer ? kOldServer
                                      : kOutside;
    s->Sender = c.sender;
    Error got = s->validator_.DataSender(ctx(), *s);
    EXPECT_EQ(commerr::UnTrace(got), *c.want) << got.Text();
    EXPECT_EQ(s->Sender, c.stored);
  }

  // From the trusted host nothing else is asked; from outside the
  // blacklist refuses, and with the lists off it is not consulted.
  set.SMTP.GreyList.Enable.MustSet(ctx(), false);
  // The last round of the loop left kOutside off the whitelist, so the blacklist entry now
  // decides. Greylisting is off so that it cannot answer for this sender once the lists are turned
  // off too.
  s->SenderIP = kOutside;
  s->Sender = "black@remote.test";
  Error black = s->validator_.DataSender(ctx(), *s);
  EXPECT_EQ(commerr::UnTrace(black), ErrValidateBlacklisted) << black.Text();
  set.SMTP.Access.BlackWhiteLists.MustSet(ctx(), false);
  EXPECT_EQ(s->validator_.DataSender(ctx(), *s), ErrValidateOK);

  // The permission covers full-allowed hosts only: an empty sender is still refused from kOutside
  // and accepted from kTrusted.
  set.SMTP.Access.AllowEmptySenderForFullAllowedHosts.MustSet(ctx(), true);
  s->Sender = "";
  EXPECT_EQ(commerr::UnTrace(s->validator_.DataSender(ctx(), *s)),
            ErrValidateEmptyEmail);
  s->SenderIP = kTrusted;
  s->Sender = "";
  EXPECT_EQ(s->validator_.DataSender(ctx(), *s), ErrValidateOK);
  // An empty sender that is let in does not stay empty in the session.
  EXPECT_EQ(s->Sender, util::kNotExistSender);
}

}  // namespace
}  // namespace vorn::smtp::session
