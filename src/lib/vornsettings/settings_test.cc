/*
 * Pins the database keys of the settings tree and the behavior of InitSettings. AllLeaves and
 * Defaults are hand-written tables: the first is compared with the holders of a new tree, the
 * second with what a run writes, in order and by value. The InitSettings tests run against a test
 * database that records the key of each write and can be told to fail one. They cover a first run,
 * a repeated one, one cut short, one over changed values and one whose first read fails.
 */
#include "lib/vornsettings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "lib/commerr/commerr.h"
#include "testing/settings_db.h"

namespace vorn::vornsettings {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Ints = std::vector<int64_t>;
using Strings = std::vector<std::string>;

// The overload is chosen by the declared type of the field, so changing a setting from base::Int64
// to base::String changes its letter and fails the table.
char KindOf(const base::Bool&) { return 'B'; }
char KindOf(const base::Int64&) { return 'I'; }
char KindOf(const base::String&) { return 'S'; }
char KindOf(const base::Int64List&) { return 'L'; }
char KindOf(const base::StringList&) { return 'T'; }

// One row of the comparison: key and kind come from the holder, want_key and want_kind from the
// table.
struct Leaf {
  std::string key;
  char kind;
  std::string want_key;
  char want_kind;
};

// Takes any holder type, and reads the key and the kind from the holder itself, so neither can be
// copied by mistake from the expected side.
template <typename H>
Leaf Row(const H& holder, std::string want_key, char want_kind) {
  return {holder.Name(), KindOf(holder), std::move(want_key), want_kind};
}

// Every leaf of the tree with the key and kind (B, I, S, L = Int64List,
// T = StringList) it must have: data under these keys is what the server
// reads, so the spellings that differ from the field names are pinned here.
std::vector<Leaf> AllLeaves(const Settings& s) {
  return {
      Row(s.Srv.ServerName, "ServerName", 'S'),
      Row(s.Srv.MsgSizeLimit, "MsgSizeLimit", 'I'),
      Row(s.Srv.VarDir, "Vardir", 'S'),
      Row(s.Srv.LocalhostIP, "LocalhostIP", 'S'),
      Row(s.Srv.MigrationMode, "MigrationMode", 'B'),
      Row(s.Auth.MasterUserSep, "MasterUserSep", 'S'),
      Row(s.Auth.NeedTLS, "AuthNeedTLS", 'B'),
      Row(s.Auth.Security.Enable, "AuthSecurity", 'B'),
      Row(s.Auth.Security.MaxFailedAuthAttempts, "MaxFailedAuthAttempts", 'I'),
      Row(s.Auth.Security.FailedAuthLookupMinutes, "FailedAuthLookupMinutes",
          'I'),
      Row(s.Auth.Security.BanTimeMinutes, "BanTimeMinutes", 'I'),
      Row(s.Auth.Security.FailedAuthWhitelist, "FailedAuthWhitelist", 'T'),
      Row(s.SMTP.ListenIP, "SMTPListenIP", 'S'),
      Row(s.SMTP.PlainListenPort, "SMTPListenPort", 'I'),
      Row(s.SMTP.SslListenPort, "SMTPSListenPort", 'I'),
      Row(s.SMTP.MaxClients, "SMTPMaxClients", 'I'),
      Row(s.SMTP.Access.BlackWhiteLists, "SmtpAcl", 'B'),
      Row(s.SMTP.Access.FullAllowedHosts, "FullallowedHosts", 'T'),
      Row(s.SMTP.Access.AllowEmptySenderForFullAllowedHosts,
          "AllowEmptySenderForFullallowedHosts", 'B'),
      Row(s.SMTP.GreyList.Enable, "CheckGreylist", 'B'),
      Row(s.SMTP.GreyList.RecordLifetimeHours, "GreylistRecordLifetimeHours",
          'I'),
      Row(s.SMTP.GreyList.WhitelistRecordLifetimeHours,
          "WhitelistRecordLifetimeHours", 'I'),
      Row(s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec,
          "CleanExpiredGreyrecordsIntervalSec", 'I'),
      Row(s.SMTP.GreyList.SkipDomains, "GreylistSkipDomains", 'T'),
      Row(s.SMTP.DNSBL.Enable, "CheckDnsbl", 'B'),
      Row(s.SMTP.DNSBL.ListedAtThreshold, "DnsblListedAtThreshold", 'I'),
      Row(s.SMTP.SPF.BlockSpfFailedSenders, "BlockSpfFailedSenders", 'B'),
      Row(s.SMTP.SPF.AllowSPFNoneOrNeutral, "AllowSPFNoneOrNeutral", 'B'),
      Row(s.Queue.ConcurrentJobs, "QueueConcurrentJobs", 'I'),
      Row(s.Queue.JobTtlMinutes, "QueueJobTtlMinutes", 'I'),
      Row(s.Queue.RetryStrategy, "SMTPRetryStrategy", 'L'),
      Row(s.Queue.SendMessages.RemoteTLSMinVer, "RemoteTLSMinVer", 'S'),
      Row(s.Queue.SendMessages.AllowPlainTransferForDomains,
          "SmtpAllowPlainForDomains", 'T'),
      Row(s.LMTP.Delivery, "LMTPDelivery", 'B'),
      Row(s.LMTP.Host, "LMTPHost", 'S'),
      Row(s.LMTP.Port, "LMTPPort", 'I'),
      Row(s.IMAP.ListenIP, "IMAPListenIP", 'S'),
      Row(s.IMAP.PlainListenPort, "IMAPListenPort", 'I'),
      Row(s.IMAP.SslListenPort, "IMAPSListenPort", 'I'),
      Row(s.IMAP.MaxClients, "IMAPMaxClients", 'I'),
      Row(s.IMAP.PathSep, "IMAPPathSep", 'S'),
      Row(s.Web.InboxCn, "WebInboxCn", 'S'),
      Row(s.HTTP.PlainPort, "DAVPortHTTP", 'I'),
      Row(s.HTTP.SslPort, "DAVPortHTTPS", 'I'),
      Row(s.SpamAV.MilterScan, "MilterScan", 'B'),
      Row(s.SpamAV.MilterHostPort, "MilterHostPort", 'S'),
      Row(s.SpamAV.MilterNetTimeout, "MilterNetTimeout", 'I'),
      Row(s.SpamAV.SpamScoreMimeHeader, "SpamScoreMimeHeader", 'S'),
      Row(s.TransportEnc.SslCert, "SslCert", 'S'),
      Row(s.TransportEnc.SslKey, "SslKey", 'S'),
      Row(s.System.UserDBProviders, "UserDBProviders", 'T'),
      Row(s.System.MailStorages, "MailStorages", 'T'),
      Row(s.System.SmtpQueue, "SmtpQueue", 'S'),
      Row(s.Log.ConnOpenClose, "LogConnOpenClose", 'B'),
      Row(s.Reports.AllowNotifyExternalUsers, "AllowNotifyExternalUsers", 'B'),
      Row(s.Reports.RetryBeforeNotify, "RetryBeforeNotify", 'I'),
      Row(s.Cals.ShowFromNWeeks, "ShowFromNWeeks", 'I'),
      Row(s.Cals.ShowToNWeeks, "ShowToNWeeks", 'I'),
      Row(s.Cals.AllowFreebusy, "AllowFreebusy", 'B'),
      Row(s.Cals.SenderLP, "CalSenderLP", 'S'),
  };
}

TEST(SettingsTreeTest, EveryLeafHasItsKeyAndKind) {
  auto tree = New();
  std::vector<Leaf> leaves = AllLeaves(*tree);
  std::set<std::string> keys;
  for (const Leaf& leaf : leaves) {
    // Catches a key that was respelled: data stored under the old spelling would no longer be
    // found.
    EXPECT_EQ(leaf.key, leaf.want_key);
    EXPECT_EQ(leaf.kind, leaf.want_kind) << leaf.want_key;
    keys.insert(leaf.key);
  }
  // The set drops repeats, so two fields that share a key would leave 59. A new setting needs its
  // row in AllLeaves and a higher number here.
  EXPECT_EQ(keys.size(), 60u);
}

// Uses a derived context because callers work with those: both entries must be reachable from the
// child, not just from the context that WithGeneration returned.
TEST(SettingsTreeTest, AGenerationContextCarriesBothValuesToDerivedContexts) {
  auto values = std::make_shared<vorntypes::CtxValuesStruct>();
  context::Context ctx = WithGeneration(context::Context::Background(), values);
  auto [child, cancel] = context::WithCancel(ctx);
  // Looks the tree up by the literal "ctx_params", which pins the spelling of the key as well as
  // the type stored under it, a shared_ptr to const Settings.
  const auto* tree =
      context::ValueAs<std::shared_ptr<const Settings>>(child, "ctx_params");
  ASSERT_NE(tree, nullptr);
  // Compares addresses, so an equal copy of the tree would not pass.
  EXPECT_EQ(tree->get(), &FromContext(ctx));
  EXPECT_EQ(&FromContext(child), &FromContext(ctx));
  EXPECT_EQ(&vorntypes::CtxValues(child), values.get());
  cancel();
}

// The defaults in the order they are written; "ServerName" comes last so
// that an interrupted run is redone at the next start.
using Value = std::variant<bool, int64_t, std::string, Ints, Strings>;
// An expected write: the key and the value that must be readable under it afterwards.
struct Default {
  const char* key;
  Value value;
};

// Must list the keys in the order of the Default calls in InitSettings, since the tests compare
// the sequence of writes with it. The paths assume "/srv/mail/data", the data directory of a
// Generation made without an argument.
std::vector<Default> Defaults() {
  using S = std::string;
  // The int64_t and S wrappers name the variant alternative outright. The alternative matters
  // beyond comparison, because Read picks the holder type from it.
  return {
      {"MsgSizeLimit", int64_t{30}},
      {"MigrationMode", false},
      {"LocalhostIP", S("127.0.0.1")},
      {"Vardir", S("/srv/mail/data")},
      {"SMTPListenIP", S("0.0.0.0")},
      {"SMTPListenPort", int64_t{25}},
      {"SMTPSListenPort", int64_t{465}},
      {"SMTPMaxClients", int64_t{100}},
      {"FullallowedHosts", Strings{"127.0.0.1", "::1"}},
      {"AllowEmptySenderForFullallowedHosts", false},
      {"SmtpAcl", true},
      {"CheckGreylist", true},
      {"GreylistRecordLifetimeHours", int64_t{24}},
      {"WhitelistRecordLifetimeHours", int64_t{720}},
      {"CleanExpiredGreyrecordsIntervalSec", int64_t{300}},
      {"GreylistSkipDomains", Strings{"gmail.com", "yandex.ru"}},
      {"CheckDnsbl", true},
      {"DnsblListedAtThreshold", int64_t{3}},
      {"BlockSpfFailedSenders", true},
      {"AllowSPFNoneOrNeutral", false},
      {"QueueConcurrentJobs", int64_t{4}},
      {"QueueJobTtlMinutes", int64_t{15}},
      {"SMTPRetryStrategy",
       Ints{300, 600, 1800, 3600, 7200, 18000, 36000, 86400, 172800}},
      {"RemoteTLSMinVer", S("1.2")},
      {"LMTPDelivery", false},
      {"LMTPHost", S("127.0.0.1")},
      {"LMTPPort", int64_t{24}},
      {"IMAPListenIP", S("0.0.0.0")},
      {"IMAPListenPort", int64_t{143}},
      {"IMAPSListenPort", int64_t{993}},
      {"IMAPMaxClients", int64_t{1000}},
      {"IMAPPathSep", S(".")},
      {"WebInboxCn", S("Входящие")},
      {"MilterScan", false},
      {"MilterHostPort", S("")},
      {"MilterNetTimeout", int64_t{300}},
      {"SslCert", S("/srv/mail/certs/cert.pem")},
      {"SslKey", S("/srv/mail/certs/key.pem")},
      {"MasterUserSep", S("*")},
      {"AuthNeedTLS", false},
      {"AuthSecurity", true},
      {"MaxFailedAuthAttempts", int64_t{3}},
      {"FailedAuthLookupMinutes", int64_t{60}},
      {"BanTimeMinutes", int64_t{60}},
      {"FailedAuthWhitelist", Strings{"127.0.0.1", "::1"}},
      {"UserDBProviders", Strings{}},
      {"MailStorages", Strings{}},
      {"SmtpQueue", S("")},
      {"LogConnOpenClose", false},
      {"AllowNotifyExternalUsers", false},
      {"RetryBeforeNotify", int64_t{2}},
      {"DAVPortHTTP", int64_t{8808}},
      {"DAVPortHTTPS", int64_t{8809}},
      {"ShowFromNWeeks", int64_t{2}},
      {"ShowToNWeeks", int64_t{52}},
      {"AllowFreebusy", true},
      {"CalSenderLP", S("calendars")},
      {"ServerName", S("mail.example.com")},
  };
}

// The value stored under `key`, read with the kind of `want`.
Value Read(const context::Context& ctx, const std::string& key,
           const Value& want) {
  // Visiting `want` turns its run-time alternative into a type: for int64_t{30} the lambda builds
  // an int64_t holder on the key. The result has the same alternative as `want`, so comparing the
  // two variants compares the values.
  return std::visit(
      [&](const auto& w) -> Value {
        using T = std::decay_t<decltype(w)>;
        // A read that fails turns into T{}, which equals an expected false or empty list. The
        // check of recorded writes and the key count are what prove that such a default was
        // stored.
        return base::Holder<T>(key).Get(ctx).value_or(T{});
      },
      want);
}

// Keeps the order of the table and the repeats, if there are any, so the result can be matched
// against a list of writes.
std::vector<std::string> Keys(const std::vector<Default>& defaults) {
  std::vector<std::string> keys;
  for (const Default& d : defaults) keys.push_back(d.key);
  return keys;
}

// Each test gets its own Generation, so stored values, recorded writes and an injected failure do
// not reach the next test.
class InitSettingsTest : public ::testing::Test {
 protected:
  testing::Generation gen;
  // Declared after gen because it binds to a member of it, and members are initialized in order of
  // declaration.
  const context::Context& ctx = gen.ctx;
};

TEST_F(InitSettingsTest, WritesEveryDefaultInOrderWithServerNameLast) {
  ASSERT_FALSE(InitSettings(ctx));
  std::vector<Default> defaults = Defaults();
  // An exact match: a missing, extra, repeated or misplaced write fails.
  EXPECT_THAT(gen.db->writes, ElementsAreArray(Keys(defaults)));
  // Of the 60 settings, 58 have a default. The other two, AllowPlainTransferForDomains and
  // SpamScoreMimeHeader, are read further down.
  EXPECT_EQ(gen.KeyCount(), 58);
  for (const Default& d : defaults) {
    EXPECT_EQ(Read(ctx, d.key, d.value), d.value) << d.key;
  }
  const Settings& s = FromContext(ctx);
  EXPECT_EQ(s.Queue.RetryStrategy.Get(ctx),
            (Ints{300, 600, 1800, 3600, 7200, 18000, 36000, 86400, 172800}));
  // Nothing is stored under this key, yet the read succeeds and gives the empty list.
  EXPECT_EQ(s.Queue.SendMessages.AllowPlainTransferForDomains.Get(ctx),
            Strings{});
  EXPECT_EQ(s.SpamAV.SpamScoreMimeHeader.Get(ctx), "");
}

TEST_F(InitSettingsTest, ASecondRunAfterACompleteOneWritesNothing) {
  ASSERT_FALSE(InitSettings(ctx));
  // Drops the 58 writes of the first run, so that only those of the second are judged.
  gen.db->writes.clear();
  ASSERT_FALSE(InitSettings(ctx));
  EXPECT_THAT(gen.db->writes, IsEmpty());
}

// The failure is placed in the middle of the list: 36 defaults come before "SslCert", and it and
// the 21 after it are left for the second run.
TEST_F(InitSettingsTest, ARunInterruptedBeforeServerNameIsCompletedNextTime) {
  // Fails each write of this one key until the hook is removed; the size_t argument is not used
  // here.
  gen.db->fail_when = [](size_t, const std::string& key) {
    return key == "SslCert";
  };
  commerr::Error err = InitSettings(ctx);
  ASSERT_TRUE(err);
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_THAT(err.Text(), HasSubstr("injected failure of SslCert"));
  // The failed write is recorded as well, so the last entry is the attempt itself.
  EXPECT_EQ(gen.db->writes.back(), "SslCert");  // nothing after it
  EXPECT_EQ(FromContext(ctx).Srv.MsgSizeLimit.Get(ctx), 30);  // kept
  // The name is still unset, which is what makes the next call go on past its first check.
  EXPECT_EQ(FromContext(ctx).Srv.ServerName.Get(ctx), "");

  // Without the hook the same write now goes through, as after a restart with the fault gone.
  gen.db->fail_when = nullptr;
  gen.db->writes.clear();
  ASSERT_FALSE(InitSettings(ctx));
  // Only what is missing: the failed write and everything after it.
  std::vector<std::string> keys = Keys(Defaults());
  // Cuts the list just before "SslCert", leaving 22 keys from there through "ServerName". A second
  // write of any of the 36 stored keys would fail the match below.
  keys.erase(keys.begin(), std::find(keys.begin(), keys.end(), "SslCert"));
  EXPECT_THAT(gen.db->writes, ElementsAreArray(keys));
  // The two runs together leave the same number of keys as a single complete run.
  EXPECT_EQ(gen.KeyCount(), 58);
}

// A database whose "ServerName" was emptied keeps every value it holds:
// the mail bindings, a switched-off check, an emptied list; only missing
// keys and the name are written.
TEST_F(InitSettingsTest, AnEmptiedServerNameRewritesNoStoredValue) {
  const Settings& s = FromContext(ctx);
  ASSERT_FALSE(InitSettings(ctx));
  // These values all differ from the defaults, so a default written over one of them would show in
  // the reads at the end.
  ASSERT_FALSE(s.System.UserDBProviders.Set(ctx, {"0123"}));
  ASSERT_FALSE(s.System.MailStorages.Set(ctx, {"local.test"}));
  ASSERT_FALSE(s.System.SmtpQueue.Set(ctx, "sqliteFilesQueue"));
  // A false and, on the next line, an empty list: a check of the value instead of the key would
  // take both for unset and replace them.
  ASSERT_FALSE(s.SMTP.GreyList.Enable.Set(ctx, false));
  ASSERT_FALSE(s.SMTP.GreyList.SkipDomains.Set(ctx, {}));
  ASSERT_FALSE(s.IMAP.PlainListenPort.Set(ctx, 1143));
  // Removes the key itself, while the next line keeps "ServerName" stored but empties it. The
  // first case is noticed by Default, the second by the opening check of InitSettings.
  ASSERT_FALSE(gen.db->Del(ctx, "LMTPPort"));
  ASSERT_FALSE(s.Srv.ServerName.Set(ctx, ""));
  // The Set calls above were recorded too and would otherwise mix with the writes of the next run.
  gen.db->writes.clear();

  ASSERT_FALSE(InitSettings(ctx));
  // "LMTPPort" was the only missing key; the name follows because it is set at the end without a
  // check for the key.
  EXPECT_THAT(gen.db->writes, ElementsAre("LMTPPort", "ServerName"));
  EXPECT_EQ(s.System.UserDBProviders.Get(ctx), Strings{"0123"});
  EXPECT_EQ(s.System.MailStorages.Get(ctx), Strings{"local.test"});
  EXPECT_EQ(s.System.SmtpQueue.Get(ctx), "sqliteFilesQueue");
  EXPECT_EQ(s.SMTP.GreyList.Enable.Get(ctx), false);
  EXPECT_EQ(s.SMTP.GreyList.SkipDomains.Get(ctx), Strings{});
  EXPECT_EQ(s.IMAP.PlainListenPort.Get(ctx), 1143);
  EXPECT_EQ(s.LMTP.Port.Get(ctx), 24);
  EXPECT_EQ(s.Srv.ServerName.Get(ctx), "mail.example.com");
}

// The read of "ServerName" comes before the first write, so a closed database must give an error
// and not be taken for an empty name, which would start the writing.
TEST_F(InitSettingsTest, AFailedServerNameReadWritesNothing) {
  gen.Close();
  commerr::Error err = InitSettings(ctx);
  EXPECT_TRUE(err);
  EXPECT_THAT(gen.db->writes, IsEmpty());
}

// Checks CertPath through the stored settings, since the function itself is local to another
// source file.
TEST(InitSettingsCertTest, CertificatesLieBesideTheDataDirectory) {
  struct Case {
    const char* data_dir;
    const char* cert;
    const char* key;
  };
  // The forms of the directory that must agree: plain, with a trailing slash, and with a doubled
  // slash and a "." step. The last case is relative and must stay relative:
  // "data/../certs/cert.pem" folds to "certs/cert.pem".
  for (const Case& c : {
           Case{"/srv/mail/data", "/srv/mail/certs/cert.pem",
                "/srv/mail/certs/key.pem"},
           Case{"/srv/mail/data/", "/srv/mail/certs/cert.pem",
                "/srv/mail/certs/key.pem"},
           Case{"/srv//mail/./data", "/srv/mail/certs/cert.pem",
                "/srv/mail/certs/key.pem"},
           Case{"data", "certs/cert.pem", "certs/key.pem"},
       }) {
    // A new Generation for each case: in a shared one the name stored by the first case would stop
    // the later runs from writing.
    testing::Generation gen(c.data_dir);
    ASSERT_FALSE(InitSettings(gen.ctx));
    const Settings& s = FromContext(gen.ctx);
    EXPECT_EQ(s.TransportEnc.SslCert.Get(gen.ctx), c.cert) << c.data_dir;
    EXPECT_EQ(s.TransportEnc.SslKey.Get(gen.ctx), c.key) << c.data_dir;
    // The data directory keeps the spelling it was given, so "/srv//mail/./data" is stored
    // unchanged although the paths made from it are folded.
    EXPECT_EQ(s.Srv.VarDir.Get(gen.ctx), c.data_dir);
  }
}

}  // namespace
}  // namespace vorn::vornsettings
