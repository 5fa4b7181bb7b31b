/*
 * Runs the key-level accessors and the storage, provider and SMTP queue bindings against a
 * settings database held by the fixture. The tests write through the public setters, then check
 * both the public readers and the raw lists and keys, which pins the stored layout as well as the
 * results. Accessors that raise are called inside noerrors::PanicToError, which hands the failure
 * back as an error. Failures are produced by closing the database or by setting predicates on
 * gen.db that pick a key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornfuncs/smtp_queue.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::vornfuncs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorntypes::MailStorage;
using vorntypes::SmtpQueue;
using vorntypes::UserDBProvider;
using Strings = std::vector<std::string>;

constexpr char kId1[] = "0123456789abcdef0123456789abcdef";
constexpr char kId2[] = "fedcba9876543210fedcba9876543210";

class BindingsTest : public ::testing::Test {
 protected:
  // Reads a raw list past the binding functions. A failed read marks the test as failed but does
  // not stop it, and the caller then compares against an empty list.
  Strings List(const std::string& key) {
    Strings list;
    EXPECT_FALSE(
        noerrors::PanicToError([&] { list = MustGetStringList(ctx, key); }));
    return list;
  }

  testing::Generation gen;
  // Bound to a member of gen, so gen has to be declared before it.
  const Context& ctx = gen.ctx;
};

TEST_F(BindingsTest, KeyLevelAccessorsRoundTrip) {
  commerr::Error err = noerrors::PanicToError([&] {
    MustSetString(ctx, "s", "text");
    MustSetInt(ctx, "i", -4);
    MustSetBool(ctx, "b", true);
    StringListMustAppend(ctx, "l", "x");
    StringListMustAppend(ctx, "l", "y");
    // The list accepts duplicates, and excluding "x" below takes out both copies: x, y, x becomes
    // y.
    StringListMustAppend(ctx, "l", "x");
    EXPECT_EQ(MustGetString(ctx, "s"), "text");
    EXPECT_EQ(MustGetInt(ctx, "i"), -4);
    EXPECT_TRUE(MustGetBool(ctx, "b"));
    EXPECT_THAT(MustGetStringList(ctx, "l"), ElementsAre("x", "y", "x"));
    EXPECT_TRUE(StrListContains(ctx, "l", "y"));
    StringListMustExclude(ctx, "l", "x");
    EXPECT_THAT(MustGetStringList(ctx, "l"), ElementsAre("y"));
    MustDel(ctx, "i");
    // Deleting a key that was never set is no failure, and a deleted integer reads as 0
    // afterwards.
    MustDel(ctx, "missing");
    EXPECT_EQ(MustGetInt(ctx, "i"), 0);
    EXPECT_THAT(MustGetIntList(ctx, "missing"), IsEmpty());
  });
  EXPECT_FALSE(err) << err.Text();
}

TEST_F(BindingsTest, KeyLevelAccessorsRaiseStoreFailures) {
  gen.Close();
  // This one answers false on a closed database instead of raising, so it is checked apart from
  // the accessors in the loop.
  EXPECT_FALSE(StrListContains(ctx, "l", "x"));
  for (auto access : std::vector<std::function<void()>>{
           [&] { MustGetString(ctx, "k"); },
           [&] { MustSetString(ctx, "k", "v"); },
           [&] { MustGetInt(ctx, "k"); },
           [&] { MustSetInt(ctx, "k", 1); },
           [&] { MustGetBool(ctx, "k"); },
           [&] { MustSetBool(ctx, "k", true); },
           [&] { MustDel(ctx, "k"); },
           [&] { MustGetIntList(ctx, "k"); },
           [&] { MustGetStringList(ctx, "k"); },
           [&] { StringListMustAppend(ctx, "k", "v"); },
           [&] { StringListMustExclude(ctx, "k", "v"); },
       }) {
    // Each accessor gets its own PanicToError call, because the first one to raise would otherwise
    // keep the rest from running.
    commerr::Error err = noerrors::PanicToError(access);
    EXPECT_TRUE(commerr::IsTracedError(err));
  }
}

TEST_F(BindingsTest, AProviderSavedTwiceIsListedOnceWithTheLatestFields) {
  UserDBProvider first{.Name = "one",
                       .MailDomain = "a.example",
                       .PluginName = "json",
                       .PluginDesc = "JSON",
                       .SourceID = kId1,
                       .UseInGal = true};
  UserDBProvider other{.Name = "two",
                       .MailDomain = "b.example",
                       .PluginName = "ldap",
                       .PluginDesc = "LDAP",
                       .SourceID = kId2};
  // Keeps the SourceID of `first`, which makes the third save an edit of that provider. `other` is
  // saved in between to show that the edit leaves kId1 at the front of the list.
  UserDBProvider second = first;
  second.Name = "renamed";
  second.UseInGal = false;
  ASSERT_FALSE(SetUserDBProvider(ctx, first));
  ASSERT_FALSE(SetUserDBProvider(ctx, other));
  ASSERT_FALSE(SetUserDBProvider(ctx, second));

  EXPECT_THAT(List("UserDBProviders"), ElementsAre(kId1, kId2));
  auto got = GetUserDBProvider(ctx, kId1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Name, "renamed");
  EXPECT_EQ(got->MailDomain, "a.example");
  EXPECT_EQ(got->PluginName, "json");
  EXPECT_EQ(got->PluginDesc, "JSON");
  EXPECT_EQ(got->SourceID, kId1);
  EXPECT_FALSE(got->UseInGal);

  auto all = GetUserProviders(ctx);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "renamed");
  EXPECT_EQ((*all)[1].Name, "two");
}

TEST_F(BindingsTest, AProviderDomainIsStoredTrimmedAndLowerCased) {
  ASSERT_FALSE(SetUserDBProvider(
      ctx, {.MailDomain = " Example.COM\t", .SourceID = kId1}));
  EXPECT_EQ(GetUserDBProvider(ctx, kId1)->MailDomain, "example.com");
}

TEST_F(BindingsTest, AnUnlistedProviderIsTheSentinelEvenWithKeys) {
  ASSERT_FALSE(noerrors::PanicToError([&] {
    // Writes a field key without touching the list, since the list alone decides whether a
    // provider exists.
    MustSetString(ctx, std::string("UserDBProviders|") + kId1 + "|Name", "x");
  }));
  auto got = GetUserDBProvider(ctx, kId1);
  ASSERT_FALSE(got.has_value());
  // Compared directly with the sentinel, so the error has to come back without a trace around it.
  EXPECT_EQ(got.error(), vornerrors::ErrUserDBNoSuchProvider);
}

TEST_F(BindingsTest, AListedProviderWithoutKeysHasEmptyFields) {
  // The opposite case: the id is listed but has no field keys. Missing keys read as empty, and
  // SourceID is still filled in although no key was written for it.
  ASSERT_FALSE(noerrors::PanicToError(
      [&] { StringListMustAppend(ctx, "UserDBProviders", kId1); }));
  auto got = GetUserDBProvider(ctx, kId1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Name, "");
  EXPECT_EQ(got->SourceID, kId1);
}

TEST_F(BindingsTest, DeletingAProviderRemovesItsKeysAndItsListEntry) {
  // Counted first so that the check below depends only on what this test adds. A provider saved
  // with just a name and an id still takes five keys, so fields left empty are written too.
  int64_t before = gen.KeyCount();
  ASSERT_FALSE(SetUserDBProvider(ctx, {.Name = "n", .SourceID = kId1}));
  ASSERT_FALSE(SetUserDBProvider(ctx, {.Name = "m", .SourceID = kId2}));
  ASSERT_FALSE(DelUserDBProvider(ctx, kId1));
  EXPECT_THAT(List("UserDBProviders"), ElementsAre(kId2));
  EXPECT_EQ(gen.KeyCount(), before + 1 + 5);  // the list and kId2's keys
  EXPECT_EQ(GetUserDBProvider(ctx, kId1).error(),
            vornerrors::ErrUserDBNoSuchProvider);
  auto all = GetUserProviders(ctx);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].SourceID, kId2);
  // Deleting an id that was never listed succeeds.
  EXPECT_FALSE(DelUserDBProvider(ctx, "not-configured"));
}

TEST_F(BindingsTest, StorageBindingsUseTheTrimmedLowerCasedDomain) {
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = " Example.COM ",
                                    .PluginName = "maildir",
                                    .PluginDesc = "Maildir"}));
  EXPECT_THAT(List("MailStorages"), ElementsAre("example.com"));
  // Reads the raw key to show that the normalised domain is part of the key name, not only of the
  // list entry.
  EXPECT_EQ(MustGetString(ctx, "MailStorages|example.com|PluginName"),
            "maildir");

  for (const char* lookup : {"example.com", "Example.COM", " EXAMPLE.com"}) {
    auto got = GetMailStorage(ctx, lookup);
    ASSERT_TRUE(got.has_value()) << lookup;
    EXPECT_EQ(got->MailDomain, "example.com");
    EXPECT_EQ(got->PluginName, "maildir");
    EXPECT_EQ(got->PluginDesc, "Maildir");
  }
  auto missing = GetMailStorage(ctx, "example.org");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), vornerrors::ErrMailStorageNoSuchStorage);

  // Saving again with another spelling edits the same binding.
  ASSERT_FALSE(SetMailStorage(
      ctx, {.MailDomain = "EXAMPLE.com", .PluginName = "other"}));
  EXPECT_THAT(List("MailStorages"), ElementsAre("example.com"));
  // PluginDesc is not given in this save, so the stored "Maildir" is overwritten with an empty
  // string; a save replaces the whole binding.
  EXPECT_EQ(GetMailStorage(ctx, "example.com")->PluginName, "other");

  // Deletion normalises its argument as well, so a third spelling still finds the binding.
  ASSERT_FALSE(DelMailStorage(ctx, "Example.COM"));
  EXPECT_THAT(List("MailStorages"), IsEmpty());
  EXPECT_EQ(gen.KeyCount(), 1);  // only the empty list
  EXPECT_EQ(GetMailStorage(ctx, "example.com").error(),
            vornerrors::ErrMailStorageNoSuchStorage);
}

TEST_F(BindingsTest, StorageListKeepsTheOrderOfFirstAddition) {
  for (const char* domain : {"a.example", "b.example", "c.example"}) {
    ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = domain}));
  }
  // Saving a listed domain again must not move it. Only deleting and adding it does: a, b, c
  // becomes b, c and then b, c, a.
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = "a.example"}));
  EXPECT_THAT(List("MailStorages"),
              ElementsAre("a.example", "b.example", "c.example"));
  ASSERT_FALSE(DelMailStorage(ctx, "a.example"));
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = "a.example"}));
  auto all = GetMailStorages(ctx);
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> domains;
  for (const MailStorage& s : *all) domains.push_back(s.MailDomain);
  EXPECT_THAT(domains, ElementsAre("b.example", "c.example", "a.example"));
}

TEST_F(BindingsTest, ListReadersSkipAnUnreadableEntryWithADebugLine) {
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = "a.example"}));
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = "b.example"}));
  ASSERT_FALSE(SetUserDBProvider(ctx, {.Name = "one", .SourceID = kId1}));
  ASSERT_FALSE(SetUserDBProvider(ctx, {.Name = "two", .SourceID = kId2}));
  // Fails one field read in one binding of each kind. The PluginName of a.example can still be
  // read, yet the whole entry has to be left out instead of being returned half filled.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "MailStorages|a.example|PluginDesc" ||
           key == std::string("UserDBProviders|") + kId2 + "|UseInGal";
  };
  ::vorn::testing::JournalCapture journal;

  auto storages = GetMailStorages(ctx);
  ASSERT_TRUE(storages.has_value());
  ASSERT_EQ(storages->size(), 1u);
  EXPECT_EQ((*storages)[0].MailDomain, "b.example");
  auto providers = GetUserProviders(ctx);
  ASSERT_TRUE(providers.has_value());
  ASSERT_EQ(providers->size(), 1u);
  EXPECT_EQ((*providers)[0].Name, "one");

  auto lines = journal.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0].second,
              HasSubstr("injected read failure of MailStorages|a.example"));
  EXPECT_THAT(lines[0].second, HasSubstr("TRACE:"));
  EXPECT_THAT(lines[1].second, HasSubstr(kId2));

  // A single lookup reports the failure, traced.
  auto one = GetMailStorage(ctx, "a.example");
  ASSERT_FALSE(one.has_value());
  EXPECT_TRUE(commerr::IsTracedError(one.error()));
}

TEST_F(BindingsTest, SmtpQueueIsNoneUntilChosenAndRewrittenOnlyOnChange) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // a queue was chosen. No choice is a success with an empty inner value.
  auto none = GetSmtpQueue(ctx);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_FALSE(SetSmtpQueue(ctx, {.PluginName = "sqliteQueue"}));
  auto chosen = GetSmtpQueue(ctx);
  ASSERT_TRUE(chosen.has_value() && chosen->has_value());
  EXPECT_EQ((*chosen)->PluginName, "sqliteQueue");

  // Forgets the writes of the first save, so the check sees only those of the second, which must
  // be none because the name is unchanged.
  gen.db->writes.clear();
  ASSERT_FALSE(SetSmtpQueue(ctx, {.PluginName = "sqliteQueue"}));
  EXPECT_THAT(gen.db->writes, IsEmpty());
}

TEST_F(BindingsTest, OnAClosedDatabaseReadsGiveSentinelsAndWritesFail) {
  // Bound before the database is closed, so the sentinel for a.example below comes from the failed
  // read and not from a missing binding.
  ASSERT_FALSE(SetMailStorage(ctx, {.MailDomain = "a.example"}));
  gen.Close();
  ::vorn::testing::JournalCapture journal;

  auto queue = GetSmtpQueue(ctx);
  ASSERT_FALSE(queue.has_value());
  EXPECT_EQ(queue.error(), vornerrors::ErrSmtpQueueNoQueue);
  ASSERT_FALSE(journal.lines().empty());
  EXPECT_THAT(journal.lines().back().second, HasSubstr("[DEBUG] "));

  EXPECT_EQ(GetMailStorage(ctx, "a.example").error(),
            vornerrors::ErrMailStorageNoSuchStorage);
  // The list readers return an error here; an empty list would look like a database without
  // bindings.
  EXPECT_FALSE(GetMailStorages(ctx).has_value());
  EXPECT_FALSE(GetUserProviders(ctx).has_value());
  // The initializer list makes all five calls before the loop starts, so one failing write does
  // not hide the others.
  for (commerr::Error err : {
           SetMailStorage(ctx, {.MailDomain = "b.example"}),
           DelMailStorage(ctx, "a.example"),
           SetUserDBProvider(ctx, {.SourceID = kId1}),
           DelUserDBProvider(ctx, kId1),
           SetSmtpQueue(ctx, {.PluginName = "q"}),
       }) {
    EXPECT_TRUE(commerr::IsTracedError(err));
  }
}

TEST_F(BindingsTest, ABindingWriteStopsAtItsFirstFailure) {
  // Picks the last write of SetMailStorage, at which point the list entry and PluginName are
  // already stored.
  gen.db->fail_when = [](size_t, const std::string& key) {
    return key == "MailStorages|a.example|PluginDesc";
  };
  commerr::Error err = SetMailStorage(
      ctx, {.MailDomain = "a.example", .PluginName = "p", .PluginDesc = "d"});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("injected failure"));
  gen.db->fail_when = nullptr;
  // The writes before the failure stay.
  EXPECT_EQ(GetMailStorage(ctx, "a.example")->PluginName, "p");
}

}  // namespace
}  // namespace vorn::vornfuncs
