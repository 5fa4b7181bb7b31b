// Alias and group expansion, the groups of a user, the group list, the
// global address list and the group actions against a real directory
// server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "panelkit/elements/elements.h"
#include "plugin_userdb_ldap/ldap_userdb.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugins/userdb/expand.h"
#include "testing/slapd.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"

namespace vorn::plugin_userdb_ldap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Slapd;
using ::testing::UnorderedElementsAre;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

// The reader's entry in kDirectory and the limits clause passed to slapd in SetUpTestSuite spell
// out this DN again. Change all three together, or the bind fails or the size limit no longer
// applies to this account.
constexpr char kReaderDN[] = "cn=reader,dc=example,dc=test";
// Must equal the userPassword of the reader's entry in kDirectory, since the plugin and the
// ldapsearch command both bind with it.
constexpr char kReaderPassword[] = "readerpw";
// With the seven named groupOfNames entries this makes 1007 groups, well over the 500 the reader
// may get from an unpaged search. The cache tests also count on that total filling three pages, so
// another value may change their numbers.
constexpr int kBulkGroups = 1000;

// Users with alternates (mailLocalAddress); groupOfNames groups with a
// mail attribute: nested (team > sub, outer > inner without an address),
// mutual (ping <> pong, addresses in other cases), with a member alias and
// a member that is gone; a posixGroup naming members by uid; aliases as
// nisMailAlias entries whose cn is their address.
constexpr char kDirectory[] = R"(dn: cn=reader,dc=example,dc=test
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: reader
userPassword: readerpw

dn: ou=people,dc=example,dc=test
objectClass: organizationalUnit
ou: people

dn: ou=groups,dc=example,dc=test
objectClass: organizationalUnit
ou: groups

dn: ou=aliases,dc=example,dc=test
objectClass: organizationalUnit
ou: aliases

dn: uid=u1,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
objectClass: inetLocalMailRecipient
uid: u1
cn: Ann One
sn: One
displayName: Ann One
mail: U1@example.test
mailLocalAddress: u1.alt@example.test
telephoneNumber: +1 555 0101
description: gal

dn: uid=u2,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: u2
cn: Bob Two
sn: Two
displayName: Bob Two
mail: u2@example.test
telephoneNumber: +1 555 0102

dn: uid=u3,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: u3
cn: Cid Three
sn: Three
mail: u3@example.test

dn: uid=u4,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: u4
cn: Dan Four
sn: Four
mail: u4@example.test

dn: uid=bulk,ou=people,dc=example,dc=test
objectClass: inetOrgPerson
uid: bulk
cn: Bulk
sn: Bulk

dn: cn=sub,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: sub
mail: sub@example.test
member: uid=u3,ou=people,dc=example,dc=test

dn: cn=team,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: team
mail: team@example.test
member: uid=u1,ou=people,dc=example,dc=test
member: uid=u2,ou=people,dc=example,dc=test
member: cn=sub,ou=groups,dc=example,dc=test

dn: cn=ping,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: ping
mail: Ping@example.test
member: uid=u1,ou=people,dc=example,dc=test

dn: cn=pong,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: pong
mail: PONG@example.test
member: cn=ping,ou=groups,dc=example,dc=test
member: uid=u2,ou=people,dc=example,dc=test

dn: cn=memberalias@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
objectClass: extensibleObject
cn: memberalias@example.test
mail: memberalias@example.test
rfc822MailMember: Sub@example.test

dn: cn=withalias,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: withalias
mail: withalias@example.test
member: cn=memberalias@example.test,ou=aliases,dc=example,dc=test
member: uid=gone,ou=people,dc=example,dc=test
member: uid=u3,ou=people,dc=example,dc=test

dn: cn=inner,ou=groups,dc=example,dc=test
objectClass: groupOfNames
cn: inner
member: uid=u4,ou=people,dc=example,dc=test

dn: cn=outer,ou=groups,dc=example,dc=test
objectClass: groupOfNames
objectClass: extensibleObject
cn: outer
mail: outer@example.test
member: cn=inner,ou=groups,dc=example,dc=test
member: uid=u4,ou=people,dc=example,dc=test

dn: cn=posix,ou=groups,dc=example,dc=test
objectClass: posixGroup
objectClass: extensibleObject
cn: posix
gidNumber: 2000
mail: posix@example.test
description: gal
memberUid: nobody
memberUid: u3

dn: cn=dupe,ou=groups,dc=example,dc=test
objectClass: posixGroup
objectClass: extensibleObject
cn: dupe
gidNumber: 2001
mail: u2@example.test

dn: cn=pair@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
objectClass: extensibleObject
cn: pair@example.test
description: gal
rfc822MailMember: U1@example.test, u2@example.test

dn: cn=mixed@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: mixed@example.test
rfc822MailMember: sub@example.test, u1@example.test

dn: cn=twovals@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: twovals@example.test
rfc822MailMember: u2@example.test
rfc822MailMember: Pair@example.test

dn: cn=self@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: self@example.test
rfc822MailMember: self@example.test

dn: cn=chaina@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: chaina@example.test
rfc822MailMember: chainb@example.test

dn: cn=chainb@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: chainb@example.test
rfc822MailMember: chainc@example.test

dn: cn=chainc@example.test,ou=aliases,dc=example,dc=test
objectClass: nisMailAlias
cn: chainc@example.test
rfc822MailMember: C1@example.test
)";

// Closes the ping <> pong cycle once both exist.
constexpr char kCloseCycle[] = R"(dn: cn=ping,ou=groups,dc=example,dc=test
changetype: modify
add: member
member: cn=pong,ou=groups,dc=example,dc=test
)";

// Builds the LDIF for ou=bulk and its groups. The container comes first because a directory server
// refuses an entry whose parent does not exist. Each group lists uid=bulk since groupOfNames
// demands at least one member, and neither that user nor these groups have a mail attribute.
std::string BulkGroups() {
  std::string ldif =
      "dn: ou=bulk,dc=example,dc=test\n"
      "objectClass: organizationalUnit\nou: bulk\n";
  for (int i = 0; i < kBulkGroups; ++i) {
    // The leading newline makes the blank line that separates LDIF records. The index is padded to
    // four digits, so i = 7 gives bulk0007, and GroupListSeesEveryGroupThroughPages rebuilds the
    // names with the same format.
    ldif += fmt::format(
        "\ndn: cn=bulk{0:04},ou=bulk,dc=example,dc=test\n"
        "objectClass: groupOfNames\ncn: bulk{0:04}\n"
        "member: uid=bulk,ou=people,dc=example,dc=test\n",
        i);
  }
  return ldif;
}

// Expected texts in the tests are bare messages, so errors pass through commerr::UnTrace before
// they are compared.
std::string ErrText(const commerr::Error& err) {
  return commerr::UnTrace(err).Text();
}

// One slapd serves the whole suite because filling it is slow work, while env_ and plugin_ are
// made anew for each test. Tests therefore have to leave the directory as they found it, but may
// add sources under the same ids.
class LdapExpansionTest : public ::testing::Test {
 protected:
  // The order of loading matters: kCloseCycle modifies the ping entry and points it at pong, so
  // both must have been added by kDirectory before. The slapd log is printed with a failure of the
  // first two steps, as it tells which record was refused.
  static void SetUpTestSuite() {
    // Only a paged search sees more than 500 entries as the reader.
    slapd_ = new Slapd({"ldap://127.0.0.1:{}/"}, /*tls=*/false, "",
                       "limits dn.exact=\"cn=reader,dc=example,dc=test\" "
                       "size.soft=500 size.hard=500 size.prtotal=unlimited");
    ASSERT_TRUE(slapd_->Add(kDirectory)) << slapd_->Log();
    ASSERT_TRUE(slapd_->Modify(kCloseCycle)) << slapd_->Log();
    ASSERT_TRUE(slapd_->Add(BulkGroups()));
  }
  // The suite owns the server through a raw pointer. Clearing it after the delete keeps the static
  // member from dangling should the suite be set up again in the same process.
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }

  // The plugin gets its context here, ahead of the SetSettings and Do calls in the test bodies.
  void SetUp() override { plugin_.Init(ctx()); }
  const Context& ctx() const { return env_.ctx(); }

  // An instance over the test directory with every switch on, groups by
  // member DN and memberships by memberOf, bound as the reader.
  void AddSource(const std::string& id, vorntypes::FormParams extra = {}) {
    // Keys are the field names of the settings form, and switches are sent as a checkbox would be:
    // "on" for set, an empty string for not set. The alias address and the GAL alias name both
    // read cn, because the alias entries keep their address there.
    vorntypes::FormParams form{
        {"CacheTTL", "60"},
        {"ConnectURIs", slapd_->Uri(0)},
        {"ConnectBindDN", kReaderDN},
        {"ConnectPassword", kReaderPassword},
        {"ConnectBaseDN", testing::kSlapdSuffix},
        {"UserObjectclass", "inetOrgPerson"},
        {"UserMailAttr", "mail"},
        {"UserRDNAttr", "uid"},
        {"MemberofAttr", "memberOf"},
        {"GroupObjectclass", "groupOfNames"},
        {"GroupMailAttr", "mail"},
        {"GroupNameAttr", "cn"},
        {"GroupMemberAttr", "member"},
        {"GroupMemberDn", "on"},
        {"AliasObjectclass", "nisMailAlias"},
        {"AliasMailAttr", "cn"},
        {"AliasRedirectAttr", "rfc822MailMember"},
        {"AlternateMailAttr", "mailLocalAddress"},
        {"EmailAlternate", "on"},
        {"EmailRedirect", "on"},
        {"EmailGroups", "on"},
        {"GALUserNameAttr", "displayName"},
        {"GALUserEmailAttr", "mail"},
        {"GALUserPhoneAttr", "telephoneNumber"},
        {"GALGroupNameAttr", "cn"},
        {"GALGroupEmailAttr", "mail"},
        {"GALAliasNameAttr", "cn"},
        {"GALAliasEmailAttr", "cn"},
    };
    // The extras are applied last so they replace defaults: {"MemberofAttr", ""} blanks the
    // attribute and {"EmailGroups", ""} turns groups off.
    for (auto& [k, v] : extra) form[k] = v;
    // SetSettings returns an error, so a false result means success. A failed ASSERT in this
    // helper leaves the helper alone; the calling test goes on and fails later on the absent
    // source.
    ASSERT_FALSE(plugin_.SetSettings(ctx(), id, form));
  }

  // The source "posix": groups are posixGroups naming members by uid.
  void AddPosixSource() {
    // With GroupMemberDn off, memberUid values are matched against the user's UserRDNAttr, which
    // stays uid from the defaults. MemberofAttr is blanked so that a user's groups are looked up
    // through the groups' member attribute.
    AddSource("posix", {{"GroupObjectclass", "posixGroup"},
                        {"GroupMemberAttr", "memberUid"},
                        {"GroupMemberDn", ""},
                        {"MemberofAttr", ""}});
  }

  // Wraps the plugin call so that a failure can't pass for an empty answer: it is recorded, and
  // the "?" returned instead equals none of the expected lists, not even the empty one.
  Strings Expand(const std::string& source, const std::string& address) {
    auto found = plugin_.ExpandAlias(ctx(), source, address);
    EXPECT_TRUE(found) << address << ": " << found.error().Text();
    return found.value_or(Strings{"?"});
  }

  // Runs a named plugin action in the fixture's context unless another is given.
  // FrozenServerFailsWithinTheDeadlineUncached passes one with a deadline.
  Result<std::any> Do(const std::string& action, vorntypes::Params params,
                      const Context* in = nullptr) {
    return plugin_.Do(in ? *in : ctx(), action, std::move(params));
  }

  // How many searches slapd has logged.
  static size_t Searches() {
    // The log covers the whole life of the shared server, so the absolute number says nothing.
    // Callers take the count before and after a step and compare the two. Each page of a paged
    // search has its own log line and counts as one.
    std::string log = slapd_->Log();
    size_t n = 0;
    for (size_t at = log.find("SRCH base"); at != std::string::npos;
         at = log.find("SRCH base", at + 1)) {
      ++n;
    }
    return n;
  }

  static Slapd* slapd_;
  // Declared before plugin_, so it is built first and destroyed last; the context handed to the
  // plugin in Init outlives the plugin.
  testing::SqliteSettingsEnv env_;
  ldapUserDB plugin_;
};

Slapd* LdapExpansionTest::slapd_ = nullptr;

// Checks group expansion by member DN and by member uid. For team the walk gives u1, u2, then
// sub's member u3. For ping it gives u1, enters pong, skips ping as already seen and adds u2.
// Starting at pong, ping comes first and yields u1, then u2 follows, so both lists are equal.
TEST_F(LdapExpansionTest, Groups) {
  AddSource("s");
  AddPosixSource();
  struct Case {
    std::string source, address;
    Strings want;  // in order
  } cases[] = {
      // The nested group's mailbox at its place; stored addresses.
      {"s",
       "team@example.test",
       {"U1@example.test", "u2@example.test", "u3@example.test"}},
      {"s",
       " TEAM@example.test ",
       {"U1@example.test", "u2@example.test", "u3@example.test"}},
      // Each lists the other; addresses differ in case from the search.
      {"s", "ping@example.test", {"U1@example.test", "u2@example.test"}},
      {"s", "pong@example.test", {"U1@example.test", "u2@example.test"}},
      // A member alias gives its targets as written; a gone member is
      // skipped.
      {"s", "withalias@example.test", {"sub@example.test", "u3@example.test"}},
      // A nested group without an address adds nothing.
      {"s", "outer@example.test", {"u4@example.test"}},
      // Member names that match no user are skipped.
      {"posix", "posix@example.test", {"u3@example.test"}},
      {"s", "nothing@example.test", {}},
      {"s", "team", {}},
  };
  for (const auto& c : cases) {
    // Comparing whole vectors checks order and duplicates too: u4 is a member of both inner and
    // outer, yet is expected once.
    EXPECT_EQ(Expand(c.source, c.address), c.want) << c.address;
  }
}

TEST_F(LdapExpansionTest, AliasesAndAlternates) {
  AddSource("s");
  AddSource("nogroups", {{"EmailGroups", ""}});
  AddSource(
      "off",
      {{"EmailGroups", ""}, {"EmailRedirect", ""}, {"EmailAlternate", ""}});
  struct Case {
    std::string source, address;
    Strings want;
  } cases[] = {
      {"s", "pair@example.test", {"u1@example.test", "u2@example.test"}},
      // A group and a mailbox: the group's members alone.
      {"s", "mixed@example.test", {"u3@example.test"}},
      // The second value is taken as written (lower-cased).
      {"s", "twovals@example.test", {"u2@example.test", "pair@example.test"}},
      {"s", "self@example.test", {"self@example.test"}},
      // B enters the visited set as a possible group: C as written.
      {"s", "chaina@example.test", {"chainc@example.test"}},
      {"nogroups", "chaina@example.test", {"c1@example.test"}},
      {"s", "u1.alt@example.test", {"u1@example.test"}},
      {"s", "u1@example.test", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(c.source, c.address), c.want)
        << c.source << " " << c.address;
  }
  // These addresses cover the three switches: team needs groups, pair and chaina need redirects,
  // and u1.alt needs alternates. With the switches off each must give an empty list.
  for (const char* address : {"team@example.test", "pair@example.test",
                              "u1.alt@example.test", "chaina@example.test"}) {
    EXPECT_THAT(Expand("off", address), IsEmpty()) << address;
  }
}

// The facade expands an alternate address to its user's address.
TEST_F(LdapExpansionTest, FacadeExpandsAnAlternateAddress) {
  // The source is saved through plugin_, but the pool gets a second instance that was given no
  // settings itself. It can answer only by reading source "s" through the shared context.
  AddSource("s");
  auto plugin = std::make_shared<ldapUserDB>();
  plugin->Init(ctx());
  auto pool = std::make_shared<types::PluginPool>();
  // The pool key and the provider's PluginName must be the same Name, as that is how the facade
  // gets from the provider record to the plugin.
  pool->Set(ctx(), Name, vorntypes::kUserDB, plugin);
  env_.values().Plugins = pool;
  ASSERT_FALSE(vornfuncs::SetMailStorage(
      ctx(), {.MailDomain = "example.test", .PluginName = "maildirStorage"}));
  // userdb::ExpandAlias receives just an address. This record ties its domain, example.test, to
  // the plugin and to source "s".
  ASSERT_FALSE(
      vornfuncs::SetUserDBProvider(ctx(), {.Name = "ldap",
                                           .MailDomain = "example.test",
                                           .PluginName = Name,
                                           .PluginDesc = Desc,
                                           .SourceID = "s"}));
  auto expanded = userdb::ExpandAlias(ctx(), "u1.alt@example.test");
  ASSERT_TRUE(expanded) << expanded.error().Text();
  EXPECT_THAT(*expanded, ElementsAre("u1@example.test"));
}

// Tests the ways to find a user's groups. With memberOf the walk climbs: u3 gives sub, then sub's
// parent team, then withalias. U1 gives team, ping and ping's parent pong, where the way back to
// ping is cut. The "member" source searches the groups' member attribute and finds direct groups
// alone, so team is absent for u3.
TEST_F(LdapExpansionTest, UserGroups) {
  AddSource("s");
  AddSource("member", {{"MemberofAttr", ""}});
  AddPosixSource();
  // With neither attribute set there is no way to look up memberships, and the expected answer is
  // an empty list instead of an error.
  AddSource("neither", {{"MemberofAttr", ""}, {"GroupMemberAttr", ""}});
  struct Case {
    std::string source, address;
    Strings want;
  } cases[] = {
      // Upwards, depth first: sub's own group follows it.
      {"s", "u3@example.test", {"sub", "team", "withalias"}},
      // The cycle ends; each name once.
      {"s", "U1@example.test", {"team", "ping", "pong"}},
      {"member", "u3@example.test", {"sub", "withalias"}},
      {"posix", "u3@example.test", {"posix"}},
      {"neither", "u3@example.test", {}},
      {"s", "nobody@example.test", {}},
      {"s", "u3", {}},
  };
  // An unknown user and a name without a domain are successes with an empty list, so the ASSERT on
  // the result holds for those rows as well.
  for (const auto& c : cases) {
    auto groups = plugin_.Do(ctx(), "user_groups",
                             {{"source_id", c.source}, {"email", c.address}});
    ASSERT_TRUE(groups) << c.source << " " << c.address << ": "
                        << groups.error().Text();
    EXPECT_EQ(std::any_cast<Strings>(*groups), c.want)
        << c.source << " " << c.address;
  }
}

TEST_F(LdapExpansionTest, GroupListSeesEveryGroupThroughPages) {
  // The reader's unpaged search stops at the limit.
  std::string unpaged = fmt::format(
      "ldapsearch -x -H '{}' -D '{}' -w '{}' -b '{}' '(objectClass="
      "groupOfNames)' cn >/dev/null 2>&1",
      slapd_->Uri(0), kReaderDN, kReaderPassword, testing::kSlapdSuffix);
  // ldapsearch exits with the LDAP result code, and 4 is sizeLimitExceeded. This proves the limit
  // is in force; without it the full list below would say nothing about paging.
  EXPECT_EQ(WEXITSTATUS(std::system(unpaged.c_str())), 4);  // size limit

  AddSource("s");
  AddSource("nogroups", {{"EmailGroups", ""}});
  // Parameters are held as std::any, which keeps the exact type. A plain literal would be stored
  // as a const char* and not be taken for a text, hence the std::string around it.
  auto names = Do("get_group_name_list", {{"source_id", std::string("s")}});
  ASSERT_TRUE(names) << names.error().Text();
  // The two posixGroup entries don't count, since source "s" looks for groupOfNames.
  auto list = std::any_cast<Strings>(*names);
  // sub team ping pong withalias inner outer
  EXPECT_EQ(list.size(), kBulkGroups + 7u);
  // The order in which the server returns the groups is not part of the test; sorting is needed
  // for binary_search.
  std::sort(list.begin(), list.end());
  for (int i = 0; i < kBulkGroups; ++i) {
    EXPECT_TRUE(std::binary_search(list.begin(), list.end(),
                                   fmt::format("bulk{:04}", i)))
        << i;
  }
  // Turning groups off makes the list empty but keeps the action successful.
  auto none =
      Do("get_group_name_list", {{"source_id", std::string("nogroups")}});
  ASSERT_TRUE(none);
  EXPECT_THAT(std::any_cast<Strings>(*none), IsEmpty());
}

// Checks the address list and single lookups. Entries lacking one of the needed attributes are
// left out: u3 and u4 have no displayName, so just Ann One and Bob Two appear as users. The group
// dupe stays in the list although it shares u2's address. Within each kind the expected order is
// that of kDirectory.
TEST_F(LdapExpansionTest, AddressList) {
  // With posixGroup the group part comes down to posix and dupe, which keeps the expected lists
  // short.
  AddSource("s", {{"GroupObjectclass", "posixGroup"}});
  AddSource("nogroups",
            {{"GroupObjectclass", "posixGroup"}, {"EmailGroups", ""}});
  AddSource("noaliases",
            {{"GroupObjectclass", "posixGroup"}, {"EmailRedirect", ""}});
  // In kDirectory the value "description: gal" is set on u1, posix and pair, one entry of each
  // kind, so the filter is seen to work on users, groups and aliases alike.
  AddSource("filtered", {{"GroupObjectclass", "posixGroup"},
                         {"GALObjectsFilter", "description=gal"}});
  // Saving accepts the malformed filter, as AddSource asserts; the failure shows when the list is
  // asked for at the end of the test.
  AddSource("bad", {{"GALObjectsFilter", "(("}});
  using vorntypes::GALObjectInfo;
  const GALObjectInfo u1{.DisplayName = "Ann One",
                         .Email = "U1@example.test",
                         .Phone = "+1 555 0101"};
  const GALObjectInfo u2{.DisplayName = "Bob Two",
                         .Email = "u2@example.test",
                         .Phone = "+1 555 0102"};
  // Reduces the records to their display names, so the tables below can state both content and
  // order in one comparison.
  auto names = [](const std::vector<GALObjectInfo>& records) {
    Strings out;
    for (const auto& r : records) out.push_back(r.DisplayName);
    return out;
  };

  struct All {
    std::string source;
    Strings want;  // users, then groups, then aliases
  } lists[] = {
      {"s",
       {"Ann One", "Bob Two", "posix", "dupe", "memberalias@example.test",
        "pair@example.test", "mixed@example.test", "twovals@example.test",
        "self@example.test", "chaina@example.test", "chainb@example.test",
        "chainc@example.test"}},
      {"nogroups",
       {"Ann One", "Bob Two", "memberalias@example.test", "pair@example.test",
        "mixed@example.test", "twovals@example.test", "self@example.test",
        "chaina@example.test", "chainb@example.test", "chainc@example.test"}},
      {"noaliases", {"Ann One", "Bob Two", "posix", "dupe"}},
      {"filtered", {"Ann One", "posix", "pair@example.test"}},
  };
  for (const auto& l : lists) {
    auto all = plugin_.GetGALAllObjectsInfos(ctx(), l.source);
    ASSERT_TRUE(all) << l.source << ": " << all.error().Text();
    EXPECT_EQ(names(*all), l.want) << l.source;
  }
  // The name tables don't look at other fields, so phone and email are checked on the two users,
  // which stand first because users precede groups and aliases.
  auto all = plugin_.GetGALAllObjectsInfos(ctx(), "s").value();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].Phone, u1.Phone);
  EXPECT_EQ(all[1].Email, u2.Email);

  // Separates three outcomes: a record, a success without a record, and an error. An address
  // hidden by the filter or by a switch is the second kind; only the malformed "x" is the third.
  struct One {
    std::string source, address;
    std::optional<std::string> name;  // none: no record
    std::string error;
  } ones[] = {
      // A user's and a group's address: the user's record.
      {"s", "u2@example.test", "Bob Two", ""},
      {"s", " posix@example.test", "posix", ""},
      {"s", "self@example.test", "self@example.test", ""},
      {"nogroups", "posix@example.test", std::nullopt, ""},
      {"filtered", "u2@example.test", std::nullopt, ""},
      {"filtered", "pair@example.test", "pair@example.test", ""},
      {"s", "u3@example.test", std::nullopt, ""},  // no display name
      {"s", "nobody@example.test", std::nullopt, ""},
      {"s", "x", std::nullopt, "invalid email"},
  };
  // The has_value comparison must be an ASSERT, because the next step dereferences the optional.
  for (const auto& o : ones) {
    auto info = plugin_.GetGALObjectInfo(ctx(), o.source, o.address);
    if (!o.error.empty()) {
      ASSERT_FALSE(info) << o.address;
      EXPECT_EQ(ErrText(info.error()), o.error);
      continue;
    }
    ASSERT_TRUE(info) << o.address << ": " << info.error().Text();
    ASSERT_EQ(info->has_value(), o.name.has_value()) << o.address;
    if (o.name) {
      EXPECT_EQ((*info)->DisplayName, *o.name) << o.address;
    }
  }
  // The phone number tells u2's own record from that of the group dupe, which has the same address
  // but no phone.
  auto u2_info = plugin_.GetGALObjectInfo(ctx(), "s", "u2@example.test");
  EXPECT_EQ(u2_info.value()->Phone, u2.Phone);

  // A filter that the server refuses fails the list.
  EXPECT_FALSE(plugin_.GetGALAllObjectsInfos(ctx(), "bad"));
}

// Searches are counted per page: the groups take three.
TEST_F(LdapExpansionTest, AddressListAndItsFirstEntryAreCachedApart) {
  // An empty address asks for the first entry of the list. Had that answer been cached under the
  // list's key, the call for the whole list would return a single record and the size check would
  // fail.
  AddSource("s");
  size_t before = Searches();
  auto first = plugin_.GetGALObjectInfo(ctx(), "s", "");
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->DisplayName, "Ann One");
  size_t after_first = Searches();
  // The first entry costs one search: the users come first and already supply it, so groups and
  // aliases aren't read.
  EXPECT_EQ(after_first, before + 1);
  auto all = plugin_.GetGALAllObjectsInfos(ctx(), "s");
  ASSERT_TRUE(all);
  EXPECT_GT(all->size(), 1u);
  size_t after_all = Searches();
  // A lower bound is enough here: the three group pages alone reach it, and the searches for users
  // and aliases come on top.
  EXPECT_GE(after_all, after_first + 3);
  EXPECT_TRUE(plugin_.GetGALAllObjectsInfos(ctx(), "s"));
  EXPECT_TRUE(plugin_.GetGALObjectInfo(ctx(), "s", ""));
  // Both repeated calls must be answered from the cache, so the count stays where the full list
  // left it.
  EXPECT_EQ(Searches(), after_all);
}

// Verifies by the search count that group lists, a user's groups and membership answers come from
// the cache the second time, and that an empty answer is cached too.
TEST_F(LdapExpansionTest, GroupActionsAreCached) {
  AddSource("s");
  // No entry in the directory has this object class, so the source lists no groups and its search
  // ends after one page.
  AddSource("empty", {{"GroupObjectclass", "groupOfUniqueNames"}});
  // The long list is one search of three pages; the empty one one page.
  for (auto [source, pages] : {std::pair{"s", 3u}, std::pair{"empty", 1u}}) {
    size_t before = Searches();
    auto names =
        Do("get_group_name_list", {{"source_id", std::string(source)}});
    ASSERT_TRUE(names);
    // The s suffix makes this a comparison of std::string contents; two plain char pointers would
    // be compared by address.
    EXPECT_EQ(std::any_cast<Strings>(*names).empty(), source == "empty"s);
    ASSERT_TRUE(
        Do("get_group_name_list", {{"source_id", std::string(source)}}));
    // Two calls were made, yet just the pages of the first are allowed. For "s" that is before +
    // 3, for "empty" before + 1.
    EXPECT_EQ(Searches(), before + pages) << source;
  }

  size_t before = Searches();
  // Asked in mixed case first and in lower case next. The second call must add no search, which
  // holds only if both spellings share one cache entry.
  auto mixed = Do("user_groups", {{"source_id", std::string("s")},
                                  {"email", std::string("U3@Example.TEST")}});
  ASSERT_TRUE(mixed) << mixed.error().Text();
  EXPECT_THAT(std::any_cast<Strings>(*mixed),
              ElementsAre("sub", "team", "withalias"));
  size_t asked = Searches();
  EXPECT_GT(asked, before);
  auto lower = Do("user_groups", {{"source_id", std::string("s")},
                                  {"email", std::string("u3@example.test")}});
  ASSERT_TRUE(lower);
  EXPECT_EQ(std::any_cast<Strings>(*lower), std::any_cast<Strings>(*mixed));
  EXPECT_EQ(Searches(), asked);

  // Membership ignores case and fills the groups cache too.
  struct Case {
    std::string email, group;
    bool member;
  } cases[] = {
      {"U2@example.test", "TEAM", true},
      {"u2@example.test", "sub", false},
  };
  // u2 is listed in team directly, while sub holds u3 alone, which gives one positive and one
  // negative answer.
  for (const auto& c : cases) {
    auto is = Do("user_is_member_of_group", {{"source_id", std::string("s")},
                                             {"email", c.email},
                                             {"group", c.group}});
    ASSERT_TRUE(is) << is.error().Text();
    EXPECT_EQ(std::any_cast<bool>(*is), c.member) << c.group;
  }
  // Counted after the membership checks: they have already fetched u2's groups, so neither the
  // list nor a further membership question may reach the server.
  before = Searches();
  ASSERT_TRUE(Do("user_groups", {{"source_id", std::string("s")},
                                 {"email", std::string("u2@example.test")}}));
  ASSERT_TRUE(
      Do("user_is_member_of_group", {{"source_id", std::string("s")},
                                     {"email", std::string("u2@example.test")},
                                     {"group", std::string("team")}}));
  EXPECT_EQ(Searches(), before);

  // Missing parameters are reported by name. The second call supplies source_id, so the error
  // moves on to email.
  auto no_source = Do("get_group_name_list", {});
  ASSERT_FALSE(no_source);
  EXPECT_EQ(ErrText(no_source.error()),
            "parameter \"source_id\" is missing or not a text");
  auto no_email = Do("user_groups", {{"source_id", std::string("s")}});
  ASSERT_FALSE(no_email);
  EXPECT_EQ(ErrText(no_email.error()),
            "parameter \"email\" is missing or not a text");
}

// Fixes the order of the checks as well as their texts: the connection is tested before the
// address, so "down" answers "not connected" even when no address is given.
TEST_F(LdapExpansionTest, Check) {
  AddSource("s");
  // Nothing is expected to listen on port 1, so the connection is refused at once and the test
  // need not wait for a timeout.
  AddSource("down", {{"ConnectURIs", "ldap://127.0.0.1:1"}});
  struct Case {
    std::string source;
    // The optional tells a missing parameter from one of the wrong type, such as 42. Both give
    // "check_email is empty", whereas an empty text counts as given and gives "invalid email".
    std::optional<std::any> email;  // none: not given
    std::string error;              // "": success
  } cases[] = {
      {"down", std::any(std::string("u1@example.test")), "not connected"},
      {"down", std::nullopt, "not connected"},
      {"s", std::nullopt, "check_email is empty"},
      {"s", std::any(42), "check_email is empty"},
      {"s", std::any(std::string("")), "invalid email"},
      {"s", std::any(std::string("nobody@example.test")),
       "no user with this email"},
      {"s", std::any(std::string("u1@example.test")), ""},
  };
  for (const auto& c : cases) {
    vorntypes::Params params{{"source_id", c.source}};
    if (c.email) params["check_email"] = *c.email;
    auto answer = Do("check", params);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().Text();
      // Success carries no data: the result is an empty std::any, and the absence of an error is
      // the whole answer.
      EXPECT_FALSE(answer->has_value());
    } else {
      ASSERT_FALSE(answer) << c.source << " " << c.error;
      EXPECT_EQ(ErrText(answer.error()), c.error);
    }
  }
}

TEST_F(LdapExpansionTest, CheckBlockIsARowWithTheAddressField) {
  auto block = Do("get_check_block", {{"source_id", std::string("s")}});
  ASSERT_TRUE(block) << block.error().Text();
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a changed
  // return type shows up as a failed ASSERT.
  const auto* rows = std::any_cast<std::vector<elements::El>>(&*block);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 1u);
  std::string html = rows->front().Html(0);
  // Source "t" was never saved and check_email is a number here, yet the markup must be identical.
  // The block depends on neither the settings nor the posted value.
  EXPECT_EQ(html, std::any_cast<std::vector<elements::El>>(
                      *Do("get_check_block", {{"source_id", std::string("t")},
                                              {"check_email", 1}}))
                      .front()
                      .Html(0));
  // Pins the exact markup, including indentation and escaped quotes. The button's script first
  // removes existing action fields from the form, then adds a hidden one with the value
  // userdb_check and submits; without the removal two actions would be posted. Returning false
  // stops the button's own submit.
  EXPECT_EQ(
      html,
      "<tr>\n"
      "    <td>\n"
      "Email пользователя LDAP для проверки подключения\n"
      "    </td>\n"
      "    <td>\n"
      "        <input class=\"form-control\" name=\"check_email\" "
      "type=\"text\" />\n"
      "        <br />\n"
      "        <button class=\"btn btn-outline-success btn-block\" "
      "onclick=\"(function(){var f = document.getElementById(&#39;form&#39;); "
      "f.querySelectorAll(&#39;[name=action]&#39;).forEach(function(el){"
      "el.remove()}); var a = document.createElement(&#39;input&#39;); "
      "a.type = &#39;hidden&#39;; a.name = &#39;action&#39;; "
      "a.value = &#39;userdb_check&#39;; f.appendChild(a); f.submit();}()); "
      "return false;\">Проверить подключение</button>\n"
      "    </td>\n"
      "</tr>");
}

// Makes the server stop answering and checks that each operation gives up in time and leaves
// nothing in the cache.
TEST_F(LdapExpansionTest, FrozenServerFailsWithinTheDeadlineUncached) {
  AddSource("s");
  // Opened while the server still answers, so the first three operations wait on an established
  // connection and not on a connect.
  auto conn = udb::OpenConnection(ctx(), sdbPluginRoot(), "s");
  ASSERT_TRUE(conn) << conn.error().Text();
  slapd_->Pause();
  using Op = std::function<bool(const Context&)>;
  udb::activeConn& c = **conn;
  // The first three entries call the connection directly; the others go through the plugin, where
  // caching takes place. Each returns whether it got an answer, so an empty list would count as
  // one and fail the test.
  std::pair<const char*, Op> ops[] = {
      {"ExpandAlias",
       [&](const Context& in) {
         return c.ExpandAlias(in, "team@example.test").has_value();
       }},
      {"UserGroups",
       [&](const Context& in) {
         return c.UserGroups(in, "u3@example.test").has_value();
       }},
      {"GroupList",
       [&](const Context& in) { return c.GroupList(in).has_value(); }},
      {"face ExpandAlias",
       [&](const Context& in) {
         return plugin_.ExpandAlias(in, "s", "team@example.test").has_value();
       }},
      {"user_groups",
       [&](const Context& in) {
         return Do("user_groups",
                   {{"source_id", std::string("s")},
                    {"email", std::string("u3@example.test")}},
                   &in)
             .has_value();
       }},
      {"get_group_name_list",
       [&](const Context& in) {
         return Do("get_group_name_list", {{"source_id", std::string("s")}},
                   &in)
             .has_value();
       }},
  };
  // Each operation gets its own two-second deadline, with one more second allowed for returning.
  // The checks in this loop are EXPECTs on purpose-critical ground: an ASSERT would leave the test
  // before Resume and freeze the shared server for later tests.
  for (const auto& [name, op] : ops) {
    auto [short_ctx, cancel] =
        context::WithTimeout(ctx(), std::chrono::seconds(2));
    auto started = std::chrono::steady_clock::now();
    bool answered = op(short_ctx);
    auto took = std::chrono::steady_clock::now() - started;
    cancel();
    EXPECT_FALSE(answered) << name;
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << name;
  }
  slapd_->Resume();
  (*conn)->CloseConn();

  // Nothing was cached: each asks the directory now.
  size_t before = Searches();
  // A complete answer has the three addresses U1, u2 and u3, so a partial result left over from
  // the frozen phase would be noticed.
  EXPECT_EQ(plugin_.ExpandAlias(ctx(), "s", "team@example.test").value().size(),
            3u);
  size_t after_expand = Searches();
  EXPECT_GT(after_expand, before);
  ASSERT_TRUE(Do("user_groups", {{"source_id", std::string("s")},
                                 {"email", std::string("u3@example.test")}}));
  size_t after_groups = Searches();
  EXPECT_GT(after_groups, after_expand);
  ASSERT_TRUE(Do("get_group_name_list", {{"source_id", std::string("s")}}));
  EXPECT_GT(Searches(), after_groups);
}

}  // namespace
}  // namespace vorn::plugin_userdb_ldap
