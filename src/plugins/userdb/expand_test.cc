// Alias expansion across the local mail domains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/userdb/facade_fixture.h"
#include "plugins/userdb/userdb.h"

namespace vorn::userdb {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ExpandTest : public FacadeTest {
 protected:
  // d1.example and d2.example are local, each with a JSON provider.
  void SetUp() override {
    AddLocalDomain("d1.example");
    AddLocalDomain("D2.example");
    JsonDB d1, d2;
    d1.Users.push_back(User("ann@d1.example", "", {"anna@d1.example"}));
    d1.Users.push_back(User("bob@d1.example"));
    d1.Groups.push_back(
        Group("team", "team@d1.example", {"ann@d1.example", "bob@d1.example"}));
    // To an alias of the other local domain, an alias of its own domain
    // and an outside address.
    d1.Redirects.push_back(Redirect(
        "all@d1.example",
        {"sales@D2.example", "team2@d1.example", "Ext <ext@else.org>"}));
    d1.Redirects.push_back(Redirect("team2@d1.example", {"team@d1.example"}));
    d1.Redirects.push_back(Redirect("loop@d1.example", {"loop@d2.example"}));
    d1.Redirects.push_back(
        Redirect("odd@d1.example",
                 {"not an address", "\"a@b\"@d2.example", "carl@d2.example"}));
    d2.Users.push_back(User("carl@d2.example"));
    d2.Users.push_back(User("dora@d2.example"));
    d2.Groups.push_back(Group("sales", "sales@d2.example",
                              {"carl@d2.example", "dora@d2.example"}));
    d2.Redirects.push_back(Redirect("loop@d2.example", {"loop@d1.example"}));
    AddJson(kA, "d1.example", d1);
    AddJson(kB, "d2.example", d2);
  }
};

TEST_F(ExpandTest, Cases) {
  struct Case {
    const char* alias;
    std::vector<std::string> want;
  } cases[] = {
      {"bob@d1.example", {}},                   // an ordinary mailbox
      {"anna@d1.example", {"ann@d1.example"}},  // an alternate address
      {"someone@else.org", {}},                 // not a local domain
      {"nobody@d3.example", {}},                // no provider
      {"team@d1.example", {"ann@d1.example", "bob@d1.example"}},
      // The other domain's alias is expanded there; the own domain's alias
      // stays as the provider gave it.
      {"all@d1.example",
       {"carl@d2.example", "dora@d2.example", "team2@d1.example",
        "Ext <ext@else.org>"}},
      // Aliases that lead back across domains end.
      {"loop@d1.example", {}},
  };
  for (const auto& c : cases) {
    auto got = ExpandAlias(ctx(), c.alias);
    ASSERT_TRUE(got) << c.alias;
    EXPECT_THAT(*got, ::testing::UnorderedElementsAreArray(c.want)) << c.alias;
  }
}

TEST_F(ExpandTest, BadEntriesAreLoggedAndSkipped) {
  EXPECT_THAT(ExpandAlias(ctx(), "odd@d1.example").value(),
              UnorderedElementsAre("carl@d2.example"));
  EXPECT_TRUE(Logged("invalid email in expanded address list: not an address"));
  EXPECT_TRUE(Logged("invalid email in expanded address list: a@b@d2.example"));
}

TEST_F(ExpandTest, FailingProviderFallsBackToTheNormalForm) {
  AddLocalDomain("d3.example");
  AddRecord(kC, "broken", "d3.example", "broken");
  EXPECT_THAT(ExpandAlias(ctx(), "x@d3.example").value(), IsEmpty());
  EXPECT_TRUE(Logged("failed to get expanded emails ([]): broken provider"));
  EXPECT_TRUE(
      Logged("failed to normalize email (x@d3.example): broken provider"));

  AddRecord("dddddddddddddddddddddddddddddddd", "gone", "d3.example", "gone");
  EXPECT_THAT(ExpandAlias(ctx(), "x@d3.example").value(), IsEmpty());
  EXPECT_TRUE(
      Logged("failed to get plugin by PluginName (gone): plugin not found"));
}

// A database that cannot be read may hold addresses an alias reaches, in
// its own domain or in another local domain that the alias leads to: the
// expansion fails rather than leave them out.
TEST_F(ExpandTest, AnUnreadableProviderOnTheWayFailsTheExpansion) {
  broken->failure = commerr::Wrap("user database cannot be read: x",
                                  vornerrors::ErrUserDBUnavailable);
  AddRecord(kC, "unreadable", "d2.example", "broken");
  for (const char* alias : {"carl@d2.example", "all@d1.example"}) {
    auto got = ExpandAlias(ctx(), alias);
    ASSERT_FALSE(got) << alias;
    EXPECT_TRUE(commerr::Is(got.error(), vornerrors::ErrUserDBUnavailable))
        << alias;
  }
  // Aliases that stay in the readable domain are expanded.
  EXPECT_THAT(ExpandAlias(ctx(), "team@d1.example").value(),
              UnorderedElementsAre("ann@d1.example", "bob@d1.example"));
}

TEST_F(ExpandTest, AddressWithoutDomainStaysItself) {
  EXPECT_THAT(ExpandAlias(ctx(), "local-only").value(), IsEmpty());
  EXPECT_TRUE(
      Logged("failed to get providers by email (local-only): "
             "no userdb provider for this email"));
}

}  // namespace
}  // namespace vorn::userdb
