// Provider management for the console and the pass-through operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/gojson/gojson.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/userdb/facade_fixture.h"
#include "plugins/userdb/userdb.h"

namespace vorn::userdb {
namespace {

using ::testing::ElementsAre;

// The form values of a settings description, key -> value.
std::map<std::string, std::string> FormValues(
    const vorntypes::SettingsDesc& desc) {
  // Each entry of the description is itself a list: position 1 holds the key and position 3 the
  // current value. Both casts demand a std::string, so an entry of another shape throws and fails
  // the test instead of yielding a wrong map.
  std::map<std::string, std::string> out;
  for (const auto& entry : desc) {
    const auto& item = std::any_cast<const std::vector<std::any>&>(entry);
    out[std::any_cast<std::string>(item.at(1))] =
        std::any_cast<std::string>(item.at(3));
  }
  return out;
}

// Keeps the order of the stored list, so the ElementsAre checks on it prove the order of the
// providers as well as which ones exist.
std::vector<std::string> Names(const Context& ctx) {
  std::vector<std::string> names;
  // Held in a variable of its own: looping directly over the value of a temporary result could
  // leave the loop with a dangling reference.
  auto providers = vornfuncs::GetUserProviders(ctx);
  for (const auto& p : providers.value()) {
    names.push_back(p.Name);
  }
  return names;
}

TEST_F(FacadeTest, CreateProvider) {
  // An Error converts to true when there is a failure, so ASSERT_FALSE means success here and in
  // the other tests.
  ASSERT_FALSE(CreateProvider(ctx(), "Main", "Example.com", true,
                              plugin_userdb_jsonfile::Name,
                              {{"Dir", env.dir() + "/main"}}));
  auto providers = vornfuncs::GetUserProviders(ctx()).value();
  // ASSERT, not EXPECT: indexing an empty list on the next line would be undefined behaviour.
  ASSERT_EQ(providers.size(), 1u);
  const auto& p = providers[0];
  EXPECT_EQ(p.Name, "Main");
  EXPECT_EQ(p.MailDomain, "example.com");  // as the bindings store it
  EXPECT_EQ(p.PluginName, "jsonFileUserDB");
  EXPECT_EQ(p.PluginDesc, "JSON File User DB");
  EXPECT_TRUE(p.UseInGal);
  // The caller passes no identifier; CreateProvider makes one up, so only its shape can be
  // checked. MatchesRegex must match the whole string, so exactly 32 lower-case hex digits pass.
  EXPECT_THAT(p.SourceID, ::testing::MatchesRegex("[0-9a-f]{32}"));
  // Reading the settings back under the identifier from the provider record proves that the record
  // and the plugin's settings were stored under the same one.
  EXPECT_EQ(FormValues(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name,
                                            p.SourceID)
                           .value())["Dir"],
            env.dir() + "/main");
  // The new provider serves its domain.
  auto none = UserByEmail(ctx(), "a@example.com");
  ASSERT_FALSE(none);
  // A domain without providers would give ErrNoProviders. ErrNoUserWithEmail comes only after the
  // provider list was found non-empty, and it arrives traced, hence Is instead of a plain
  // comparison.
  EXPECT_TRUE(commerr::Is(none.error(), ErrNoUserWithEmail));

  // Names are compared exactly: "main" is still free while "Main" is taken.
  EXPECT_TRUE(ProviderNameExists(ctx(), "Main").value());
  EXPECT_FALSE(ProviderNameExists(ctx(), "main").value());
}

TEST_F(FacadeTest, CreateProviderWithATakenNameStoresNothing) {
  AddJson(kA, "example.com", {});
  // The plugin's own list of identifiers, read straight from the settings database. An identifier
  // left behind by a refused create would show here even with no provider record pointing to it.
  const std::string ids_key = "plugins|1|jsonFileUserDB|SourceIDs";
  auto before = env.settings().GetStringList(ctx(), ids_key).value();
  // The domain differs from that of the existing provider, so this also shows that a name must be
  // unique across domains, not just within one.
  Error err =
      CreateProvider(ctx(), "json a", "other.org", false,
                     plugin_userdb_jsonfile::Name, {{"Dir", env.dir() + "/x"}});
  EXPECT_EQ(err, ErrPluginsUserDBProviderNameExists);  // untraced
  EXPECT_EQ(err.Text(), "userdb provider with this name exists");
  EXPECT_THAT(Names(ctx()), ElementsAre("json a"));
  EXPECT_EQ(env.settings().GetStringList(ctx(), ids_key).value(), before);
}

TEST_F(FacadeTest, SaveProviderSettings) {
  AddJson(kA, "example.com", {});
  // A second provider, whose name "json b" serves as the clash further down.
  AddJson(kB, "example.com", {});
  // Renamed, UseInGal switched on; the domain given is not used.
  ASSERT_FALSE(SaveProviderSettings(ctx(), "First", "ignored.org", true,
                                    plugin_userdb_jsonfile::Name, kA,
                                    {{"Dir", env.dir() + "/new"}}));
  auto a = vornfuncs::GetUserDBProvider(ctx(), kA).value();
  EXPECT_EQ(a.Name, "First");
  EXPECT_TRUE(a.UseInGal);
  // The domain is fixed when the provider is created; a save must leave it alone, or the provider
  // would start answering for other addresses.
  EXPECT_EQ(a.MailDomain, "example.com");
  EXPECT_EQ(
      FormValues(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kA)
                     .value())["Dir"],
      env.dir() + "/new");

  // Keeping its own name is no clash.
  ASSERT_FALSE(SaveProviderSettings(ctx(), "First", "", false,
                                    plugin_userdb_jsonfile::Name, kA,
                                    {{"Dir", env.dir() + "/newer"}}));
  // The flag follows the value of each save, so it can be switched off again without changing the
  // name.
  EXPECT_FALSE(vornfuncs::GetUserDBProvider(ctx(), kA).value().UseInGal);

  // Another provider's name, whatever its UseInGal: refused, nothing stored.
  for (bool use_in_gal : {false, true}) {
    // The refused save also carries a new Dir. It must not reach the plugin, so the name check has
    // to come before the settings are stored.
    Error err = SaveProviderSettings(ctx(), "json b", "", use_in_gal,
                                     plugin_userdb_jsonfile::Name, kA,
                                     {{"Dir", env.dir() + "/clash"}});
    EXPECT_EQ(err, ErrPluginsUserDBProviderNameExists);
  }
  EXPECT_THAT(Names(ctx()), ElementsAre("First", "json b"));
  // Still the Dir of the last accepted save, not "/clash".
  EXPECT_EQ(
      FormValues(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kA)
                     .value())["Dir"],
      env.dir() + "/newer");
}

// The plugin's refusal of its settings comes before the rename: a save
// refused keeps the provider's name. What the plugin's save did beside
// storing is handed on.
TEST_F(FacadeTest, SaveProviderSettingsRefusedByThePluginRenamesNothing) {
  AddJson(kA, "example.com", {});
  // The database file of provider kA, whose name contains the source identifier. Moving it away
  // while the settings still point to its directory is what makes the plugin refuse the save
  // below.
  const std::string file = env.dir() + "/udb/jsonUserDB_" + kA + ".gob";
  std::filesystem::rename(file, file + ".away");
  // A starting value that no save would produce, so the check after the refusal can tell an
  // untouched note from an emptied one.
  std::string note = "unchanged";
  Error err = SaveProviderSettings(ctx(), "Renamed", "", true,
                                   plugin_userdb_jsonfile::Name, kA,
                                   {{"Dir", env.dir() + "/udb"}}, &note);
  // The text meant for the user is taken when the error carries one, else the plain error text.
  EXPECT_THAT(commerr::RefusalText(err).value_or(err.Text()),
              ::testing::HasSubstr("нет на месте"));
  EXPECT_EQ(note, "unchanged");
  EXPECT_THAT(Names(ctx()), ElementsAre("json a"));
  EXPECT_FALSE(vornfuncs::GetUserDBProvider(ctx(), kA).value().UseInGal);
  // The refused save must not create an empty database in place of the missing one, which would
  // hide the loss of the users.
  EXPECT_FALSE(std::filesystem::exists(file));

  // With the file back, the same rename succeeds. Dir now names another directory, so the plugin
  // creates an empty database there and says so in the note.
  std::filesystem::rename(file + ".away", file);
  ASSERT_FALSE(SaveProviderSettings(ctx(), "Renamed", "", false,
                                    plugin_userdb_jsonfile::Name, kA,
                                    {{"Dir", env.dir() + "/moved"}}, &note));
  EXPECT_THAT(note, ::testing::HasSubstr("создан новый, пустой файл " +
                                         env.dir() + "/moved/"));
  EXPECT_THAT(Names(ctx()), ElementsAre("Renamed"));
  // Creating a provider hands on the plugin's note in the same way; the path in it must be that of
  // the new provider's directory.
  ASSERT_FALSE(CreateProvider(ctx(), "Second", "example.com", false,
                              plugin_userdb_jsonfile::Name,
                              {{"Dir", env.dir() + "/second"}}, &note));
  EXPECT_THAT(note, ::testing::HasSubstr("создан новый, пустой файл " +
                                         env.dir() + "/second/"));
}

TEST_F(FacadeTest, SettingsAndPagesOnlyForAProviderOfThePlugin) {
  AddJson(kA, "example.com", {});
  // A record of another plugin whose identifier the JSON plugin also lists.
  AddRecord(kB, "other", "example.com", "broken");
  // Set through the plugin itself, past the facade, because the facade would refuse kB for the
  // JSON plugin: its record names "broken".
  ASSERT_FALSE(json->SetSettings(ctx(), kB, {{"Dir", env.dir() + "/b"}}));
  const std::string ids_key = "plugins|1|jsonFileUserDB|SourceIDs";
  auto ids = env.settings().GetStringList(ctx(), ids_key).value();
  // Three ways a plugin and an identifier fail to belong together: no record at all (kC), a record
  // of another plugin although the JSON plugin has settings for it (kB), and a JSON provider asked
  // for under another plugin's name (kA).
  struct {
    std::string plugin, id;
    commerr::Error want;
  } refused[] = {
      {plugin_userdb_jsonfile::Name, kC, vornerrors::ErrUserDBNoSuchProvider},
      {plugin_userdb_jsonfile::Name, kB, ErrNoSuchSourceID},
      {"broken", kA, ErrNoSuchSourceID},
  };
  for (const auto& c : refused) {
    // A save has to return the bare error, while the page request below may return it traced.
    EXPECT_EQ(SaveProviderSettings(ctx(), "renamed", "", false, c.plugin, c.id,
                                   {{"Dir", env.dir() + "/forged"}}),
              c.want)
        << c.plugin << " " << c.id;
    auto page = Web(ctx(), c.plugin, c.id, "main", {});
    ASSERT_FALSE(page);
    EXPECT_TRUE(commerr::Is(page.error(), c.want)) << c.plugin << " " << c.id;
  }
  // For kC a save that went through would have added a new identifier to this list.
  EXPECT_EQ(env.settings().GetStringList(ctx(), ids_key).value(), ids);
  EXPECT_THAT(Names(ctx()), ElementsAre("json a", "other"));
  // Loading settings does not consult the provider record, so kB's can be read through the JSON
  // plugin. They still hold "/b", not "/forged".
  EXPECT_EQ(
      FormValues(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kB)
                     .value())["Dir"],
      env.dir() + "/b");
  EXPECT_FALSE(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kC));
}

TEST_F(FacadeTest, RemoveProvider) {
  AddJson(kA, "example.com", {});
  AddJson(kB, "example.com", {});
  // The record names another plugin: refused before the plugin is asked,
  // so its settings stay.
  AddRecord(kC, "other", "example.com", "broken");
  ASSERT_FALSE(json->SetSettings(ctx(), kC, {{"Dir", env.dir() + "/c"}}));
  Error mismatch = RemoveProvider(ctx(), plugin_userdb_jsonfile::Name, kC);
  EXPECT_EQ(mismatch, ErrNoSuchSourceID);
  EXPECT_EQ(mismatch.Text(), "no such source id");
  EXPECT_EQ(
      FormValues(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kC)
                     .value())["Dir"],
      env.dir() + "/c");
  // kB exists but belongs to the JSON plugin. The mismatch with the record is reported, even
  // though no plugin is called "nope".
  EXPECT_EQ(RemoveProvider(ctx(), "nope", kB), ErrNoSuchSourceID);
  EXPECT_THAT(Names(ctx()), ElementsAre("json a", "json b", "other"));

  // Removal takes away both the record and the plugin's settings, as the two checks after it show.
  ASSERT_FALSE(RemoveProvider(ctx(), plugin_userdb_jsonfile::Name, kA));
  EXPECT_THAT(Names(ctx()), ElementsAre("json b", "other"));
  EXPECT_FALSE(LoadProviderSettings(ctx(), plugin_userdb_jsonfile::Name, kA));

  // With the record gone the answer is the same for either plugin name: the record is looked up
  // before its plugin is compared.
  for (const char* plugin : {plugin_userdb_jsonfile::Name, "broken"}) {
    EXPECT_TRUE(commerr::Is(RemoveProvider(ctx(), plugin, kA),
                            vornerrors::ErrUserDBNoSuchProvider))
        << plugin;
  }
}

TEST_F(FacadeTest, ProviderByIndex) {
  AddJson(kA, "example.com", {});
  AddJson(kB, "example.org", {});
  EXPECT_EQ(GetProviderByIdx(ctx(), 1).value().SourceID, kB);
  // The index counts from 0, so with two providers -1 and 2 are the nearest values outside the
  // range.
  for (int64_t idx : {-1, 2}) {
    auto p = GetProviderByIdx(ctx(), idx);
    ASSERT_FALSE(p) << idx;
    EXPECT_EQ(p.error(), ErrNoUserDBWithIndex);
    EXPECT_EQ(p.error().Text(), "no userdb with this index");
  }
}

TEST_F(FacadeTest, PassThroughOperations) {
  // The last argument is the group of master users; it comes back as MasterUsersGroup in the
  // configuration below.
  AddJson(kA, "example.com", {}, "Masters");
  EXPECT_EQ(GetPoviderDesc(ctx(), plugin_userdb_jsonfile::Name).value(),
            "JSON File User DB");
  EXPECT_EQ(
      FormValues(GetEmptyProviderSettings(ctx(), plugin_userdb_jsonfile::Name)
                     .value()),
      (std::map<std::string, std::string>{{"Dir", ""},
                                          {"MasterUsersGroup", ""}}));
  // The list is not narrowed to plugins that can serve as user databases: "notUserDB" appears here
  // although getPlugin refuses it.
  EXPECT_THAT(
      GetProviderPluginNamesDesc(ctx()).value(),
      ElementsAre(vorntypes::NameDesc{"broken", "fake userdb"},
                  vorntypes::NameDesc{"jsonFileUserDB", "JSON File User DB"},
                  vorntypes::NameDesc{"notUserDB", "fake"}));
  EXPECT_TRUE(ProviderWebExists(ctx(), plugin_userdb_jsonfile::Name));
  EXPECT_FALSE(ProviderWebExists(ctx(), "nope"));

  // Plugin and identifier match here, so the request passes the ownership check and fails on the
  // page name alone.
  auto page = Web(ctx(), plugin_userdb_jsonfile::Name, kA, "no_such_page", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(commerr::UnTrace(page.error()).Text(), "action not found");

  auto config = GetConfig(ctx(), plugin_userdb_jsonfile::Name, kA);
  ASSERT_TRUE(config) << config.error().Text();
  // The text is compared whole, so the order of the keys counts too: Dir before MasterUsersGroup.
  EXPECT_EQ(
      gojson::Marshal(std::any_cast<gojson::Json>(*config)),
      "{\"Dir\":\"" + env.dir() + "/udb\",\"MasterUsersGroup\":\"Masters\"}");
  // The JSON plugin has no such action; the facade passes that failure on instead of answering an
  // empty list.
  auto uris = GetLdapConnectionUris(ctx(), plugin_userdb_jsonfile::Name, kA);
  ASSERT_FALSE(uris);
  EXPECT_EQ(commerr::UnTrace(uris.error()).Text(), "action not found");
}

}  // namespace
}  // namespace vorn::userdb
