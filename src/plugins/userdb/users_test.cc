// Questions about users and groups asked of a domain's providers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/userdb/facade_fixture.h"
#include "plugins/userdb/userdb.h"

namespace vorn::userdb {
namespace {

using ::testing::ElementsAre;

// The failure of a result, none on success.
template <typename T>
commerr::Error ErrOf(const commerr::Result<T>& result) {
  // Drops the value type, so that results of bool, string, number and list questions can be
  // checked in one loop.
  return result ? commerr::Error() : result.error();
}

TEST_F(FacadeTest, AddressWithoutDomain) {
  // A provider exists, so the failures below come from the address and not from an empty provider
  // list.
  AddJson(kA, "example.com", {});
  // No at sign, nothing after it, only a blank after it, and an empty string: none of them yields
  // a domain.
  for (const char* email : {"nobody", "nobody@", " a@ ", ""}) {
    for (commerr::Error err :
         {ErrOf(Auth(ctx(), email, "p", false)),
          ErrOf(UserByEmail(ctx(), email)), ErrOf(NormalEmail(ctx(), email)),
          ErrOf(UserQuotaMB(ctx(), email)),
          ErrOf(GetUserGroups(ctx(), email))}) {
      EXPECT_TRUE(commerr::Is(err, ErrNoProviderForEmail)) << email;
      EXPECT_EQ(commerr::UnTrace(err).Text(),
                "no userdb provider for this email");
    }
  }
}

TEST_F(FacadeTest, DomainWithoutProviders) {
  AddJson(kA, "example.com", {});
  const std::string email = "a@other.org";
  // With an empty provider list the loop in Auth never runs and it returns false: a refused login,
  // not an error.
  auto auth = Auth(ctx(), email, "p", false);
  ASSERT_TRUE(auth);
  EXPECT_FALSE(*auth);

  auto user = UserByEmail(ctx(), email);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), ErrNoProviders);  // untraced
  EXPECT_EQ(user.error().Text(), "no providers for this email");
  // The same error as for UserByEmail, but UserQuotaMB adds a trace, so it has to be stripped
  // before the text is compared.
  EXPECT_EQ(commerr::UnTrace(ErrOf(UserQuotaMB(ctx(), email))).Text(),
            "no providers for this email");
  // These questions use ErrNoUserDBProviders, whose text differs by the word "userdb" from the one
  // above.
  for (commerr::Error err :
       {ErrOf(NormalEmail(ctx(), email)), ErrOf(GetGroups(ctx(), "other.org")),
        ErrOf(GetUserGroups(ctx(), email))}) {
    EXPECT_EQ(commerr::UnTrace(err).Text(),
              "no userdb providers for this email");
  }
}

TEST_F(FacadeTest, DomainsMatchInAnyCase) {
  JsonDB db;
  db.Users.push_back(User("Ann@Example.com", "pw", {}, 10));
  AddJson(kA, "Example.Com", db);
  EXPECT_TRUE(Auth(ctx(), "ann@EXAMPLE.COM", "pw", false).value());
  // The answer is the address as the database spells it, not as the caller typed it.
  EXPECT_EQ(UserByEmail(ctx(), "ann@EXAMPLE.COM").value(), "Ann@Example.com");
  EXPECT_EQ(GetProvidersByMailDomain(ctx(), "EXAMPLE.com").value().size(), 1u);
  EXPECT_TRUE(GetProvidersByMailDomain(ctx(), "example.org").value().empty());
}

TEST_F(FacadeTest, BrokenFirstProviderDoesNotStopUserQuestions) {
  // Added before the JSON provider, so it comes first in the list and is asked first every time.
  AddRecord(kC, "broken", "example.com", "broken");
  JsonDB db;
  db.Users.push_back(User("ann@example.com", "pw", {"anna@example.com"}, 10));
  AddJson(kA, "example.com", db);

  EXPECT_TRUE(Auth(ctx(), "ann@example.com", "pw", false).value());
  // The broken provider's failure here is not ErrUserDBUnavailable, so Skipped logs it without
  // keeping it, and the wrong password gives a plain false.
  EXPECT_FALSE(Auth(ctx(), "ann@example.com", "bad", false).value());
  EXPECT_EQ(UserByEmail(ctx(), "ann@example.com").value(), "ann@example.com");
  EXPECT_EQ(NormalEmail(ctx(), "ANN@example.com").value(), "ann@example.com");
  EXPECT_EQ(UserQuotaMB(ctx(), "ann@example.com").value(), 10);
  // One entry for each question above, in order. The last UserByEmail comes from UserQuotaMB,
  // which looks for the provider that knows the user and asks only that one for the quota.
  // Questions asked before this check would add entries.
  EXPECT_THAT(broken->calls,
              ElementsAre("Auth(" + kC + ",ann@example.com)",
                          "Auth(" + kC + ",ann@example.com)",
                          "UserByEmail(" + kC + ",ann@example.com)",
                          "NormalEmail(" + kC + ",ANN@example.com)",
                          "UserByEmail(" + kC + ",ann@example.com)"));
  EXPECT_TRUE(Logged("broken provider"));

  auto none = UserByEmail(ctx(), "anna@example.com");
  ASSERT_FALSE(none);
  EXPECT_TRUE(commerr::Is(none.error(), ErrNoUserWithEmail));
  EXPECT_TRUE(commerr::Is(ErrOf(UserQuotaMB(ctx(), "x@example.com")),
                          ErrNoUserWithEmail));
  // A normal form may be empty: nothing found.
  EXPECT_TRUE(commerr::Is(ErrOf(NormalEmail(ctx(), "anna@example.com")),
                          ErrNoUserWithEmail));
}

// A provider whose database cannot be read may hold the user: when no
// other provider finds the user, its failure is the answer, never "no such
// user" or a wrong password.
TEST_F(FacadeTest, AnUnreadableProviderLeavesTheUnfoundUnanswered) {
  // Wrap keeps the inner error recognisable to commerr::Is, which is how Skipped tells an
  // unreadable database from other failures.
  broken->failure = commerr::Wrap("user database cannot be read: x",
                                  vornerrors::ErrUserDBUnavailable);
  AddRecord(kC, "unreadable", "example.com", "broken");
  JsonDB db;
  db.Users.push_back(User("ann@example.com", "pw", {}, 10));
  AddJson(kA, "example.com", db);

  // What another provider finds is answered.
  EXPECT_TRUE(Auth(ctx(), "ann@example.com", "pw", false).value());
  EXPECT_EQ(UserByEmail(ctx(), "ann@example.com").value(), "ann@example.com");
  EXPECT_EQ(NormalEmail(ctx(), "ann@example.com").value(), "ann@example.com");
  EXPECT_EQ(UserQuotaMB(ctx(), "ann@example.com").value(), 10);

  // In the first case the JSON provider knows ann and rejects the password, yet the unreadable one
  // might have accepted it. Auth therefore returns the kept failure instead of false.
  for (commerr::Error err :
       {ErrOf(Auth(ctx(), "ann@example.com", "bad", false)),
        ErrOf(Auth(ctx(), "bob@example.com", "pw", true)),
        ErrOf(UserByEmail(ctx(), "bob@example.com")),
        ErrOf(NormalEmail(ctx(), "bob@example.com")),
        ErrOf(UserQuotaMB(ctx(), "bob@example.com"))}) {
    EXPECT_TRUE(commerr::Is(err, vornerrors::ErrUserDBUnavailable))
        << err.Text();
    EXPECT_FALSE(commerr::Is(err, ErrNoUserWithEmail));
  }
}

TEST_F(FacadeTest, PluginsThatCannotServeAreSkipped) {
  // Two records that getPlugin cannot serve, one with an unknown plugin and one with a plugin of
  // another kind. Both stand before the working provider, so each question has to get past them.
  AddRecord(kC, "gone", "example.com", "noSuchPlugin");
  AddRecord(kB, "misc", "example.com", "notUserDB");
  JsonDB db;
  db.Users.push_back(User("ann@example.com", "pw"));
  AddJson(kA, "example.com", db);
  EXPECT_TRUE(Auth(ctx(), "ann@example.com", "pw", false).value());
  EXPECT_EQ(UserByEmail(ctx(), "ann@example.com").value(), "ann@example.com");
  // Such failures are only logged. They are never kept as the answer, unlike an unreadable
  // database.
  EXPECT_TRUE(Logged("plugin not found"));
  EXPECT_TRUE(Logged("unsupported plugin interface"));

  auto plugin = getPlugin(ctx(), "notUserDB");
  ASSERT_FALSE(plugin);
  EXPECT_TRUE(commerr::Is(plugin.error(), ErrUnsupportedPluginInterface));
}

TEST_F(FacadeTest, QuotaComesFromTheProviderThatKnowsTheUser) {
  JsonDB first, second;
  // ann is in both databases with different quotas, bob only in the second, so the number returned
  // shows which provider answered.
  first.Users.push_back(User("ann@example.com", "", {}, 10));
  second.Users.push_back(User("bob@example.com", "", {}, 20));
  second.Users.push_back(User("ann@example.com", "", {}, 30));
  AddJson(kA, "example.com", first);
  AddJson(kB, "example.com", second);
  // The first provider finds no bob, so the search moves on and the plugin and source identifier
  // remembered last are those of kB, giving 20. For ann it stops at kA with 10 and never reaches
  // the 30.
  EXPECT_EQ(UserQuotaMB(ctx(), "bob@example.com").value(), 20);
  EXPECT_EQ(UserQuotaMB(ctx(), "ann@example.com").value(), 10);
}

TEST_F(FacadeTest, MasterUserLogin) {
  JsonDB db;
  db.Users.push_back(User("boss@example.com", "mpw"));
  JsonGroup masters = Group("Masters", "", {"boss@example.com"});
  db.Groups.push_back(masters);
  // The setting says "masters" and the group is called "Masters": the group is found regardless of
  // case.
  AddJson(kA, "example.com", db, "masters");
  EXPECT_TRUE(Auth(ctx(), "boss@example.com", "mpw", true).value());
  EXPECT_FALSE(Auth(ctx(), "boss@example.com", "bad", true).value());

  // Blanks around the mailbox and the case of the domain do not matter, but the whole domain must
  // match: "example.com.evil.org" merely begins with the right one. Two addresses without a domain
  // are refused instead of counting as equal.
  struct Case {
    const char* master;
    const char* mailbox;
    bool want;
  } cases[] = {
      {"boss@example.com", "ann@example.com", true},
      {"boss@example.com", " ann@EXAMPLE.com ", true},
      {"boss@Example.COM", "ann@example.com", true},
      {"boss@example.com", "ann@other.org", false},
      {"boss@example.com", "ann@example.com.evil.org", false},
      {"boss@example.com", "ann", false},
      {"boss", "ann", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MasterUserMayOpen(c.master, c.mailbox), c.want)
        << c.master << " -> " << c.mailbox;
  }
}

TEST_F(FacadeTest, GroupListsMergeWithoutDuplicates) {
  JsonDB first, second;
  first.Users.push_back(User("ann@example.com"));
  first.Groups.push_back(Group("a", "", {"ann@example.com"}));
  first.Groups.push_back(Group("b", "", {"ann@example.com"}));
  first.Groups.push_back(Group("Staff", "", {}));
  second.Users.push_back(User("ann@example.com"));
  second.Groups.push_back(Group("b", "", {"ann@example.com"}));
  second.Groups.push_back(Group("c", "", {"ann@example.com"}));
  // Differs from "Staff" in the first database only by case.
  second.Groups.push_back(Group("staff", "", {}));
  AddJson(kA, "example.com", first);
  AddJson(kB, "EXAMPLE.com", second);
  // The first provider gives a, b, Staff; the second adds c and staff, while its b is dropped as
  // already present. Duplicates are found by exact spelling, so Staff and staff both stay.
  EXPECT_THAT(GetGroups(ctx(), "example.com").value(),
              ElementsAre("a", "b", "Staff", "c", "staff"));
  // Neither Staff group has ann as a member, so only the groups that list her are merged.
  EXPECT_THAT(GetUserGroups(ctx(), "Ann@example.com").value(),
              ElementsAre("a", "b", "c"));
}

TEST_F(FacadeTest, BrokenProviderStopsGroupLists) {
  // Unlike the questions about one user, a group list does not skip a failing provider: the JSON
  // provider behind this one could answer, yet the whole call fails.
  AddRecord(kC, "broken", "example.com", "broken");
  AddJson(kA, "example.com", {});
  for (commerr::Error err : {ErrOf(GetGroups(ctx(), "example.com")),
                             ErrOf(GetUserGroups(ctx(), "a@example.com"))}) {
    EXPECT_EQ(commerr::UnTrace(err).Text(), "action not found");
  }
  // An answer of the wrong type breaks the plugin contract.
  broken->actions["get_group_name_list"] = [](vorntypes::Params) {
    return commerr::Result<std::any>(int64_t{3});
  };
  auto wrong = GetGroups(ctx(), "example.com");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().Text(),
              ::testing::HasSubstr("unexpected answer to get_group_name_list"));
}

}  // namespace
}  // namespace vorn::userdb
