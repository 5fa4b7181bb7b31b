// The plugin face without a directory: identity, the settings form and
// what it stores, deletion and the configuration actions.
#include "plugin_userdb_ldap/ldap_userdb.h"

#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/tools/tools.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_userdb_ldap {
namespace {

using Item = std::vector<std::any>;
// A char array, not a std::string: it converts where a string parameter is expected, but has to be
// wrapped explicitly when it goes into a std::any.
constexpr char kID[] = "src1";

// The form's items by field name (groups flattened), each as stored.
void Flatten(const std::vector<std::any>& items,
             std::map<std::string, Item>& out) {
  for (const auto& entry : items) {
    const auto& item = std::any_cast<const Item&>(entry);
    // An item of kind 99 is a group whose second element is a list of further items, so the
    // function calls itself on it. Other items carry their field name in that place.
    if (std::any_cast<int64_t>(item.at(0)) == 99) {
      Flatten(std::any_cast<const std::vector<std::any>&>(item.at(1)), out);
    } else {
      // A repeated name would replace the earlier item, so the size of the map counts distinct
      // fields.
      out[std::any_cast<std::string>(item.at(1))] = item;
    }
  }
}

std::map<std::string, Item> Fields(const vorntypes::SettingsDesc& form) {
  std::map<std::string, Item> out;
  Flatten(form, out);
  return out;
}

class LdapUserDBSettingsTest : public ::testing::Test {
 protected:
  // Init installs the caches that the lookups dereference. Each test gets a fresh fixture, hence
  // its own settings store and plugin.
  void SetUp() override { plugin_.Init(ctx()); }
  const Context& ctx() const { return env_.ctx(); }
  // Reads the settings through tools rather than through the form, because the form blanks the
  // password. A failed read is recorded and yields a default record, so the test runs on to its
  // other checks.
  structs::LdapConnectionParams Stored() {
    auto params = tools::GetSettings(ctx(), sdbPluginRoot(), kID);
    EXPECT_TRUE(params) << params.error().Text();
    return params.value_or(structs::LdapConnectionParams{});
  }

  testing::SqliteSettingsEnv env_;
  ldapUserDB plugin_;
};

TEST_F(LdapUserDBSettingsTest, Identity) {
  EXPECT_EQ(plugin_.GetName(ctx()).value(), "ldapUserDB");
  EXPECT_EQ(plugin_.GetDesc(ctx()).value(), "LDAP User DB");
  EXPECT_EQ(plugin_.GetVersion(ctx()).value(), "1.3.0");
  EXPECT_EQ(plugin_.GetPType(ctx()).value(), 1);
  EXPECT_TRUE(plugin_.IsShared(ctx()));
  EXPECT_FALSE(plugin_.WebExists(ctx()));
  // The middle part is PType written as a number, so changing that constant would move the place
  // where the settings are kept.
  EXPECT_EQ(sdbPluginRoot(), "plugins|1|ldapUserDB");
  auto web = plugin_.Web(ctx(), kID, "x", {});
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().Text(), "not implemented");
}

TEST_F(LdapUserDBSettingsTest, EmptyFormHasFifteenItemsOrNineteenWithGal) {
  auto form = plugin_.GetEmptySettings(ctx());
  ASSERT_TRUE(form);
  // This counts top-level items, where a group is one item however many fields it holds.
  ASSERT_EQ(form->size(), 15u);
  auto fields = Fields(*form);
  // The casts name int64_t exactly; an item stored as a plain int would throw here, so the form's
  // value types are checked as well.
  EXPECT_EQ(std::any_cast<int64_t>(fields["CacheTTL"].at(0)), 6);
  EXPECT_EQ(std::any_cast<int64_t>(fields["CacheTTL"].at(3)), 10);
  EXPECT_EQ(std::any_cast<int64_t>(fields["CacheTTL"].at(4)), 10);
  EXPECT_EQ(std::any_cast<int64_t>(fields["ConnectPassword"].at(0)), 2);
  EXPECT_EQ(std::any_cast<std::string>(fields["UserObjectclass"].at(2)),
            "objectClass for user");
  EXPECT_EQ(fields.count("GALUserNameAttr"), 0u);

  // WithValue is used for this one call only; the fixture's context stays without the flag.
  auto gal = plugin_.GetEmptySettings(ctx().WithValue("allow_gal", true));
  ASSERT_TRUE(gal);
  EXPECT_EQ(gal->size(), 19u);
  // The 37 names are CacheTTL and the 36 other settings, so with the address list on, each setting
  // has its item in the form.
  EXPECT_EQ(Fields(*gal).size(), 37u);
}

// The cases run in order on one source. Each post rewrites the checkboxes and the checked text
// fields, with false or empty for those not sent, so nothing from an earlier case leaks into a
// later one. CacheTTL is in each form because a missing one counts as empty text, which is
// refused.
TEST_F(LdapUserDBSettingsTest, StoringAPostedForm) {
  struct Case {
    const char* name;
    vorntypes::FormParams form;
    std::function<void(const structs::LdapConnectionParams&)> check;
  } cases[] = {
      {"cache lifetime below the least",
       {{"CacheTTL", "3"}},
       [](const auto& p) { EXPECT_EQ(p.CacheTTL, 10); }},
      {"cache lifetime kept",
       {{"CacheTTL", "60"}},
       [](const auto& p) { EXPECT_EQ(p.CacheTTL, 60); }},
      {"URIs with CR LF, blanks and an empty line",
       {{"CacheTTL", "10"},
        {"ConnectURIs", " ldap://a:389 \r\n\r\nldaps://b\r\n  \n ldap://c "}},
       [](const auto& p) {
         // The posted text splits at line feeds into five pieces; trimming removes the carriage
         // returns and blanks, and the two pieces left empty are dropped, which leaves three URIs
         // in posted order.
         EXPECT_EQ(p.ConnectURIs,
                   (std::vector<std::string>{"ldap://a:389", "ldaps://b",
                                             "ldap://c"}));
       }},
      {"checkboxes true only for on, 1, yes",
       {{"CacheTTL", "10"},
        {"EmailGroups", "on"},
        {"EmailRedirect", "1"},
        {"EmailAlternate", "yes"},
        {"GroupMemberDn", "On"}},
       [](const auto& p) {
         EXPECT_TRUE(p.EmailGroups);
         EXPECT_TRUE(p.EmailRedirect);
         EXPECT_TRUE(p.EmailAlternate);
         // The comparison is case-sensitive, so "On" does not count as "on".
         EXPECT_FALSE(p.GroupMemberDn);
       }},
      {"other checkbox texts are false",
       {{"CacheTTL", "10"},
        {"EmailGroups", "true"},
        {"EmailRedirect", "off"},
        {"EmailAlternate", ""}},
       [](const auto& p) {
         EXPECT_FALSE(p.EmailGroups);
         EXPECT_FALSE(p.EmailRedirect);
         EXPECT_FALSE(p.EmailAlternate);
       }},
      {"text fields unchanged",
       {{"CacheTTL", "10"},
        {"UserMailAttr", " mail "},
        {"GALAliasEmailAttr", "x"}},
       [](const auto& p) {
         // Blanks around a text value are kept, unlike those around URIs.
         EXPECT_EQ(p.UserMailAttr, " mail ");
         EXPECT_EQ(p.GALAliasEmailAttr, "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means that storing
    // succeeded.
    ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, c.form));
    c.check(Stored());
  }
}

TEST_F(LdapUserDBSettingsTest, BadCacheLifetimeListsTheIdAndStoresNothing) {
  for (const char* ttl : {"abc", ""}) {
    commerr::Error err = plugin_.SetSettings(
        ctx(), kID, {{"CacheTTL", ttl}, {"UserMailAttr", "mail"}});
    EXPECT_TRUE(err) << ttl;
    // Reading works only for a listed source, so a successful read shows that the identifier was
    // added although the post was refused. The fields themselves were not written and read as
    // their defaults, with the lifetime raised to 10.
    auto stored = Stored();
    EXPECT_EQ(stored.CacheTTL, 10);
    EXPECT_EQ(stored.UserMailAttr, "");
  }
}

TEST_F(LdapUserDBSettingsTest, PasswordNeverShownAndKeptWhenPostedEmpty) {
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), kID, {{"CacheTTL", "10"}, {"ConnectPassword", "s3cret"}}));
  // The form shows the password blank, so an empty value posted back has to mean "unchanged"; only
  // a non-empty one, as in the last post, replaces it.
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), kID, {{"CacheTTL", "10"}, {"ConnectPassword", ""}}));
  EXPECT_EQ(Stored().ConnectPassword, "s3cret");
  auto form = plugin_.GetSettings(ctx(), kID);
  ASSERT_TRUE(form);
  EXPECT_EQ(std::any_cast<std::string>(Fields(*form)["ConnectPassword"].at(3)),
            "");
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), kID, {{"CacheTTL", "10"}, {"ConnectPassword", "new"}}));
  EXPECT_EQ(Stored().ConnectPassword, "new");
}

TEST_F(LdapUserDBSettingsTest, StoredLifetimeBelowTenReadsAsTen) {
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"CacheTTL", "10"}}));
  for (int64_t stored : {0, -5, 9}) {
    // Writes straight to the settings store, past the limit that StoreSettings applies, so that
    // the limit applied on reading is what gets tested.
    ASSERT_FALSE(env_.settings().SetInt(
        ctx(), tools::FieldKey(sdbPluginRoot(), kID, "CacheTTL"), stored));
    EXPECT_EQ(Stored().CacheTTL, 10) << stored;
  }
}

TEST_F(LdapUserDBSettingsTest, DeletingAnInstance) {
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), kID, {{"CacheTTL", "20"}, {"UserMailAttr", "mail"}}));
  ASSERT_FALSE(plugin_.DelSettings(ctx(), kID));
  // The first deletion took the identifier off the list, so the second finds nothing to delete and
  // says so.
  commerr::Error again = plugin_.DelSettings(ctx(), kID);
  EXPECT_EQ(again.Text(), "no such sourceID");
  auto read = plugin_.GetSettings(ctx(), kID);
  ASSERT_FALSE(read);
  // Is compares by identity and finds the error inside the trace that GetSettings puts around it.
  EXPECT_TRUE(commerr::Is(read.error(), plugin_errors::ErrNoSuchID));
  // A new instance under the same identifier starts from the defaults.
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"CacheTTL", "10"}}));
  EXPECT_EQ(Stored().UserMailAttr, "");
}

TEST_F(LdapUserDBSettingsTest, ConfigurationActions) {
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID,
                                   {{"CacheTTL", "30"},
                                    {"ConnectURIs", "ldap://b\nldap://a"},
                                    {"ConnectBindDN", "cn=svc"},
                                    {"ConnectPassword", "s3cret"},
                                    {"GroupMemberDn", "on"}}));
  auto config =
      plugin_.Do(ctx(), "get_config", {{"source_id", std::string(kID)}});
  ASSERT_TRUE(config) << config.error().Text();
  const auto& json = std::any_cast<const gojson::Json&>(*config);
  ASSERT_EQ(json.size(), 37u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "CacheTTL");
  // Members follow the order of the record's fields, not the alphabet; ConnectURIs is the
  // eighteenth, at index 17.
  EXPECT_EQ(keys[17], "ConnectURIs");
  EXPECT_EQ(keys.back(), "GALAliasEmailAttr");
  EXPECT_EQ(json["CacheTTL"], 30);
  EXPECT_EQ(json["ConnectPassword"], "");
  EXPECT_EQ(json["GroupMemberDn"], true);
  // Searching the whole serialized text also catches the password turning up under another member.
  EXPECT_EQ(gojson::Marshal(json).find("s3cret"), std::string::npos);

  auto uris = plugin_.Do(ctx(), "get_ldap_connection_uris",
                         {{"source_id", std::string(kID)}});
  ASSERT_TRUE(uris);
  // The URIs come back in the order posted, "b" before "a".
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(*uris),
            (std::vector<std::string>{"ldap://b", "ldap://a"}));

  // The first case passes Do's own checks and fails inside the action, on the source; the second
  // fails in Do, on the action table.
  struct Case {
    std::string action, source, error;
  } failures[] = {
      {"get_ldap_connection_uris", "unknown", "no connection with this ID"},
      {"nope", kID, "action not found"},
  };
  for (const auto& c : failures) {
    auto answer = plugin_.Do(ctx(), c.action, {{"source_id", c.source}});
    ASSERT_FALSE(answer) << c.action;
    // Do wraps errors in a trace, which UnTrace removes so that the plain text can be compared.
    EXPECT_EQ(commerr::UnTrace(answer.error()).Text(), c.error) << c.action;
  }
}

// The address-list calls unwrap the cached variant themselves, so this also checks that they pass
// an error on with its identity intact.
TEST_F(LdapUserDBSettingsTest, LookupsOfAnUnlistedSourceFail) {
  auto expanded = plugin_.ExpandAlias(ctx(), "unlisted", "a@b");
  auto one = plugin_.GetGALObjectInfo(ctx(), "unlisted", "a@b");
  auto all = plugin_.GetGALAllObjectsInfos(ctx(), "unlisted");
  ASSERT_FALSE(expanded);
  ASSERT_FALSE(one);
  ASSERT_FALSE(all);
  for (const auto& err : {expanded.error(), one.error(), all.error()}) {
    EXPECT_TRUE(commerr::Is(err, plugin_errors::ErrNoSuchID)) << err.Text();
  }
}

}  // namespace
}  // namespace vorn::plugin_userdb_ldap
