// The save and delete steps of the mail-storage pages over a fake storage
// plugin and a real settings database. The pages themselves are driven
// through the real server by the system tests.
#include "ctl_ng/actions/mailstore/mailstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "lib/vornfuncs/mail_storages.h"
#include "testing/fake_mailstorage.h"
#include "testing/settings_db.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::mailstore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Builds one entry of a settings description. Each value is boxed under its exact type, so callers
// spell out int64_t and std::string; a bare literal would be stored as a const char*.
template <typename... Values>
std::vector<std::any> L(Values... values) {
  return {std::any(values)...};
}

// Sets up two registered plugins, "fake" and "other", and binds example.com to "fake" alone, so
// that a test can name a plugin that exists but does not hold the domain.
class MailstoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = std::make_shared<types::PluginPool>();
    vorntypes::CtxValues(gen.ctx).Plugins = pool;
    for (const auto& plugin : {store, other}) {
      // Set returns an error that is false on success; the plugin is registered under the name it
      // reports itself.
      ASSERT_FALSE(pool->Set(gen.ctx, *plugin->GetName(gen.ctx),
                             vorntypes::kMailStorage, plugin));
    }
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        gen.ctx, {.MailDomain = "example.com", .PluginName = "fake"}));
  }

  // Reads the bindings back from the settings as "domain:plugin", such as "example.com:fake", so
  // tests check what is stored and not only what the page says.
  Strings Domains() {
    Strings domains;
    auto storages = vornfuncs::GetMailStorages(gen.ctx);
    EXPECT_TRUE(storages);
    // A failed read has already been counted as a test failure; the empty fallback lets the loop
    // run without touching a missing value.
    for (const auto& s :
         storages.value_or(std::vector<vorntypes::MailStorage>{})) {
      domains.push_back(s.MailDomain + ":" + s.PluginName);
    }
    return domains;
  }

  testing::Generation gen;
  structs::Session session;
  // The pool shares these objects, so a test can preset the settings here and later read the calls
  // the pages made.
  std::shared_ptr<testing::FakeMailstorage> store =
      std::make_shared<testing::FakeMailstorage>("fake");
  std::shared_ptr<testing::FakeMailstorage> other =
      std::make_shared<testing::FakeMailstorage>("other");
};

// Checks that an update fills in a stored password that was posted empty or left out, both at the
// top level and inside a group, and that a typed one replaces it.
TEST_F(MailstoreTest, UpdateKeepsStoredPasswordsPostedEmptyOrNotAtAll) {
  // A password at the top and one in a nested group.
  store->settings = vorntypes::SettingsDesc{
      L(int64_t{2}, std::string("Pass"), std::string("P"),
        std::string("stored")),
      L(int64_t{99}, L(L(int64_t{2}, std::string("Inner"), std::string("I"),
                         std::string("inner")))),
      L(int64_t{1}, std::string("Host"), std::string("H"), std::string("h"))};
  // The first two rows swap the cases between the levels: empty at the top with the inner one
  // absent, then the reverse. The third changes both.
  struct {
    std::optional<std::string> pass, inner;  // nullopt: not posted
    std::string want_pass, want_inner;
  } cases[] = {
      {"", std::nullopt, "stored", "inner"},
      {std::nullopt, "", "stored", "inner"},
      {"new", "n2", "new", "n2"},
  };
  for (const auto& c : cases) {
    Params params = {{"mail_domain", "Example.com"},
                     {"plugin_name", "fake"},
                     {"idx", "1"},
                     {"Host", "h2"}};
    // nullopt leaves the key out of the form altogether, which is a different input from an empty
    // string.
    if (c.pass) params["Pass"] = *c.pass;
    if (c.inner) params["Inner"] = *c.inner;
    // The title of the list page marks success; a refusal would come back under the title of the
    // settings form.
    EXPECT_EQ(Update(gen.ctx, &session, params).Title, "Хранилища почты");
    ASSERT_FALSE(store->saved.empty());
    // "idx" reaches the plugin with the other fields, while "mail_domain" and "plugin_name" do
    // not, since Save takes them out first.
    EXPECT_EQ(store->saved.back(),
              (vorntypes::FormParams{{"idx", "1"},
                                     {"Host", "h2"},
                                     {"Pass", c.want_pass},
                                     {"Inner", c.want_inner}}));
  }
  // Posted as "Example.com", the domain reaches the plugin in the spelling of the binding.
  EXPECT_EQ(store->calls.back(), "SetSettings(example.com)");
}

TEST_F(MailstoreTest, UpdateAndDeleteActOnlyOnABindingOfThePostedPlugin) {
  // In turn: a bound domain with the wrong plugin, an unbound domain with the plugin that is in
  // use, and an unbound domain with the unused plugin.
  struct {
    const char* domain;
    const char* plugin;
  } refused[] = {
      {"example.com", "other"},
      {"unbound.com", "fake"},
      {"unbound.com", "other"},
  };
  for (const auto& c : refused) {
    Params params = {{"mail_domain", c.domain}, {"plugin_name", c.plugin}};
    EXPECT_EQ(Update(gen.ctx, &session, params).Title, "Ошибка") << c.plugin;
    EXPECT_EQ(Delete(gen.ctx, &session, params).Title, "Ошибка") << c.plugin;
  }
  // The refusal must come before either plugin is called, and the one binding must remain.
  EXPECT_THAT(store->calls, IsEmpty());
  EXPECT_THAT(other->calls, IsEmpty());
  EXPECT_THAT(Domains(), ElementsAre("example.com:fake"));

  // The same delete with the matching plugin succeeds, even with the domain in another letter
  // case.
  EXPECT_EQ(Delete(gen.ctx, &session,
                   {{"mail_domain", "EXAMPLE.com"}, {"plugin_name", "fake"}})
                .Title,
            "Хранилища почты");
  // Exactly one call is expected: the plugin drops its settings for the domain, and the binding
  // goes as well.
  EXPECT_THAT(store->calls, ElementsAre("DelSettings(example.com)"));
  EXPECT_THAT(Domains(), IsEmpty());
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::mailstore
