// Lookups, password checks, group membership, the groups of a user and
// alias expansion over one database in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

using structs::JsonDB;
using ::testing::UnorderedElementsAreArray;
using testutil::Group;
using testutil::User;

LoadedJson Loaded(JsonDB db, std::string master_group = "") {
  return LoadedJson(std::make_shared<const JsonDB>(std::move(db)),
                    {.Dir = "", .MasterUsersGroup = std::move(master_group)},
                    "", "");
}

// Users and groups shared by the cases below.
JsonDB Directory() {
  JsonDB db;
  db.Users.push_back(User("u1", "Alice@Example.com", "secret",
                          {"Al@example.com", " spaced@example.com"}, 100));
  db.Users.push_back(User("u2", " blank@example.com", "x"));
  db.Users.push_back(User("u3", "alice@example.com", "other", {}, 5));
  auto upper = User("u4", "upper@example.com");
  std::string digest = PasswordDigest("pw");
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  upper.Password = digest;
  db.Users.push_back(upper);
  db.Users.push_back(User("u5", "master@example.com", "mpw"));
  db.Users.push_back(
      User("u6", "bob@example.com", "bpw", {"robert@example.com"}));
  db.Users.push_back(User("u7", "carol@example.com", "cpw"));
  // Masters > admins > deep (u5): membership through two levels.
  db.Groups.push_back(
      Group("g1", "Masters", "masters@example.com", {}, {"g2"}));
  db.Groups.push_back(Group("g2", "admins", "", {}, {"g3"}));
  db.Groups.push_back(Group("g3", "deep", "", {"u5"}));
  // Team (u1, a member without a user) inside Staff (u6).
  db.Groups.push_back(
      Group("g4", "Team", "team@example.com", {"u1", "nobody"}));
  db.Groups.push_back(
      Group("g5", "Staff", "staff@example.com", {"u6"}, {"g4", "missing"}));
  // A group that lists itself, and two that list each other.
  db.Groups.push_back(Group("g6", "Self", "self@example.com", {"u7"}, {"g6"}));
  db.Groups.push_back(Group("g7", "Ping", "ping@example.com", {"u6"}, {"g8"}));
  db.Groups.push_back(Group("g8", "Pong", "pong@example.com", {"u7"}, {"g7"}));
  db.Redirects.push_back(
      {.Rid = "r1",
       .Email = "sales@example.com",
       .Destinations = {"TEAM@example.com", " Outside@Else.org",
                        "redir2@example.com", "al@example.com"},
       .Name = "Sales"});
  db.Redirects.push_back({.Rid = "r2",
                          .Email = "redir2@example.com",
                          .Destinations = {"x@else.org"}});
  return db;
}

TEST(LookupTest, AddressesAreTrimmedAndCaseFolded) {
  LoadedJson db = Loaded(Directory());
  struct Case {
    const char* arg;
    const char* uid;  // nullptr: no user
  } cases[] = {
      {"  ALICE@example.COM\t", "u1"},  // first of two equal addresses
      {"blank@example.com", nullptr},   // stored with a leading blank
      {" blank@example.com", nullptr},  // the argument is trimmed
      {"al@example.com", nullptr},      // alternate addresses do not count
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto* user = db.UserByEmail(c.arg);
    if (c.uid == nullptr) {
      EXPECT_EQ(user, nullptr) << c.arg;
    } else {
      ASSERT_NE(user, nullptr) << c.arg;
      EXPECT_EQ(user->Uid, c.uid) << c.arg;
    }
  }
  EXPECT_EQ(db.NormalizeEmail(" alice@EXAMPLE.com"), "Alice@Example.com");
  EXPECT_EQ(db.NormalizeEmail("al@example.com"), "");
  EXPECT_EQ(db.UserQuotaMB("ALICE@example.com"), 100);
  EXPECT_EQ(db.UserQuotaMB("al@example.com"), -1);
}

TEST(LookupTest, AlternatesNamesAndIdentifiers) {
  LoadedJson db = Loaded(Directory());
  ASSERT_NE(db.UserByAlternate(" AL@example.com "), nullptr);
  EXPECT_EQ(db.UserByAlternate("al@example.com")->Uid, "u1");
  EXPECT_EQ(db.UserByAlternate("spaced@example.com"), nullptr);
  EXPECT_EQ(db.GroupByName("TEAM")->Gid, "g4");
  EXPECT_EQ(db.GroupByEmail("Staff@Example.com")->Gid, "g5");
  EXPECT_EQ(db.GroupByAlternate("staff@example.com"), nullptr);
  EXPECT_EQ(db.RedirectByEmail("SALES@example.com")->Rid, "r1");
  EXPECT_EQ(db.UserIdxByUid("u3"), 2);
  EXPECT_EQ(db.UserIdxByUid("U3"), -1);
  EXPECT_EQ(db.UserIdxByUid(" u3"), -1);
  EXPECT_EQ(db.GroupIdxByGid("g8"), 7);
  EXPECT_EQ(db.RedirectIdxByRid("r2"), 1);
  EXPECT_EQ(db.RedirectIdxByRid("r3"), -1);
}

TEST(CheckAuthTest, Passwords) {
  LoadedJson db = Loaded(Directory(), "Masters");
  struct Case {
    const char* user;
    const char* password;
    bool master;
    bool want;
  } cases[] = {
      {"alice@example.com", "secret", false, true},
      {" Alice@Example.COM ", "secret", false, true},
      {"alice@example.com", "other", false, false},  // second user's password
      {"alice@example.com", "Secret", false, false},
      {"alice@example.com", "", false, false},
      {"al@example.com", "secret", false, false},  // alternate address
      {"upper@example.com", "pw", false, false},   // upper-case digest
      {"nobody@example.com", "", false, false},
      {"master@example.com", "mpw", true, true},  // Masters > admins > deep
      {"master@example.com", "bad", true, false},
      {"alice@example.com", "secret", true, false},  // not a master
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.CheckAuth(c.user, c.password, c.master), c.want)
        << c.user << " / " << c.password << " / " << c.master;
  }
}

TEST(CheckAuthTest, MasterGroupMissing) {
  for (const char* group : {"", "NoSuchGroup"}) {
    EXPECT_FALSE(
        Loaded(Directory(), group).CheckAuth("master@example.com", "mpw", true))
        << group;
  }
}

TEST(MembershipTest, NestedAndCyclic) {
  LoadedJson db = Loaded(Directory());
  EXPECT_TRUE(db.IsMemeberOfGroup("u5", "masters"));
  EXPECT_TRUE(db.IsMemeberOfGroup("u1", "Staff"));
  EXPECT_FALSE(db.IsMemeberOfGroup("u6", "Team"));
  EXPECT_FALSE(db.IsMemeberOfGroup("U1", "Team"));  // identifiers are exact
  EXPECT_FALSE(db.IsMemeberOfGroup("u1", ""));
  EXPECT_FALSE(db.IsMemeberOfGroup("u1", "Self"));  // self-listed group ends
  EXPECT_TRUE(db.IsMemeberOfGroup("u7", "Ping"));   // through Pong
  EXPECT_FALSE(db.IsMemeberOfGroup("u1", "Ping"));  // Ping <-> Pong ends
}

TEST(UserGroupsTest, DirectThenParentsEachOnce) {
  LoadedJson db = Loaded(Directory());
  EXPECT_EQ(db.UserGroups("alice@example.com"),
            (std::vector<std::string>{"Team", "Staff"}));
  EXPECT_EQ(db.UserGroups("master@example.com"),
            (std::vector<std::string>{"deep", "admins", "Masters"}));
  // Staff, Ping directly; Pong through Ping (and Ping again through Pong
  // is not listed twice).
  EXPECT_EQ(db.UserGroups("bob@example.com"),
            (std::vector<std::string>{"Staff", "Ping", "Pong"}));
  EXPECT_EQ(db.UserGroups("carol@example.com"),
            (std::vector<std::string>{"Self", "Pong", "Ping"}));
  EXPECT_TRUE(db.UserGroups("al@example.com").empty());
}

TEST(UserGroupsTest, SameNameTwiceGivesTheNameTwice) {
  JsonDB data;
  data.Users.push_back(User("u", "u@x"));
  data.Groups.push_back(Group("a", "Same", "", {"u"}));
  data.Groups.push_back(Group("b", "Same", "", {"u"}));
  EXPECT_EQ(Loaded(data).UserGroups("u@x"),
            (std::vector<std::string>{"Same", "Same"}));
}

TEST(ExpandAliasTest, Cases) {
  LoadedJson db = Loaded(Directory());
  struct Case {
    const char* alias;
    std::vector<std::string> want;
  } cases[] = {
      // A group among the destinations gives its members' primary
      // addresses; other destinations stay as stored, even redirects and
      // alternate addresses.
      {"sales@example.com",
       {"Alice@Example.com", " Outside@Else.org", "redir2@example.com",
        "al@example.com"}},
      // Staff: its own member, then Team's; Team's member without a user
      // and the missing member group are skipped.
      {"STAFF@example.com", {"bob@example.com", "Alice@Example.com"}},
      {"ping@example.com", {"bob@example.com", "carol@example.com"}},
      {"self@example.com", {"carol@example.com"}},
      {"robert@example.com", {"bob@example.com"}},  // alternate -> primary
      {"bob@example.com", {}},                      // primary: nothing
      {"unknown@example.com", {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(db.ExpandAlias(c.alias), UnorderedElementsAreArray(c.want))
        << c.alias;
  }
}

TEST(ExpandAliasTest, MemberAddressesAreTrimmed) {
  JsonDB data;
  data.Users.push_back(User("u", "  padded@x "));
  data.Users.push_back(User("v", " "));
  data.Groups.push_back(Group("g", "G", "g@x", {"u", "v"}));
  EXPECT_EQ(Loaded(data).ExpandAlias("g@x"),
            (std::vector<std::string>{"padded@x"}));
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::udb
