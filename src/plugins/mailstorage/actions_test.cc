/*
 * Drives the storage operations against a fake store that records requests and answers from
 * handlers set by the test. A table of operations feeds the tests of routing and of wrongly typed
 * answers; separate tests cover unusable bindings, saving rules, the configuration and folder name
 * normalising.
 */
#include "plugins/mailstorage/actions.h"

#include <functional>

#include "lib/vornsettings/settings.h"
#include "plugins/mailstorage/facade_fixture.h"
#include "plugins/mailstorage/folder_name.h"

namespace vorn::mailstorage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorntypes::RuleStruct;

// The table of operations is a member function because its lambdas capture `this` to reach the
// context of the running test.
class ActionsTest : public FacadeTest {
 protected:
  struct Case {
    std::string action;
    // std::any keeps the exact type, hence uint64_t{4} and std::string("mx.example") in the table:
    // a plain 4 would be an int and a bare literal a const char*.
    std::any answer;  // one of the action's type
    // Calls the operation for a domain; checks the value on success.
    std::function<commerr::Error(const std::string& domain)> call;
    Shown params;  // besides "mail_domain"
  };

  std::vector<Case> Cases() {
    return {
        {"get_parsed_global_rules",
         std::vector<RuleStruct>{{.Name = "r1"}},
         [this](const std::string& domain) {
           auto rules = GetParsedGlobalRules(ctx, domain);
           if (rules) {
             EXPECT_EQ(rules->at(0).Name, "r1");
           }
           return ErrOf(rules);
         },
         {}},
        {"get_system_folders",
         Strings{"INBOX", "Sent"},
         [this](const std::string& domain) {
           auto folders = GetSystemFolders(ctx, domain);
           if (folders) {
             EXPECT_THAT(*folders, ElementsAre("INBOX", "Sent"));
           }
           return ErrOf(folders);
         },
         {}},
        {"get_deleted_msg_count",
         uint64_t{4},
         [this](const std::string& domain) {
           auto count = GetDelMsgCount(ctx, "john", domain, "INBOX.Old");
           if (count) {
             EXPECT_EQ(*count, 4u);
           }
           return ErrOf(count);
         },
         {{"local_part", "john"}, {"path", "INBOX.Old"}}},
        {"get_host",
         std::string("mx.example"),
         [this](const std::string& domain) {
           auto host = GetHost(ctx, domain);
           if (host) {
             EXPECT_EQ(*host, "mx.example");
           }
           return ErrOf(host);
         },
         {}},
    };
  }
};

TEST_F(ActionsTest, ActionsGoToThePluginOfTheExactDomain) {
  Bind("example.com");
  for (const Case& c : Cases()) {
    store->actions[c.action] = [answer = c.answer](vorntypes::Params) {
      return answer;
    };
    store->sent.clear();
    EXPECT_FALSE(c.call("example.com")) << c.action;
    ASSERT_EQ(store->sent.size(), 1u) << c.action;
    EXPECT_EQ(store->sent[0].first, c.action);
    // `params` leaves the domain out; adding it here shows that the operation supplies it itself.
    Shown want = c.params;
    want["mail_domain"] = "example.com";
    EXPECT_EQ(Show(store->sent[0].second), want) << c.action;

    // A domain bound in another spelling, or not at all, has no plugin.
    for (const char* domain : {"EXAMPLE.COM", "other.org"}) {
      commerr::Error err = c.call(domain);
      EXPECT_EQ(Text(err), "plugin for domain not found") << c.action;
    }
  }
}

// int64_t differs from uint64_t only in its sign, so the message count row shows that even a close
// integer type is refused, not converted.
TEST_F(ActionsTest, AnswerOfAnotherTypeFailsTheOperation) {
  Bind("example.com");
  for (const Case& c : Cases()) {
    // No action of these answers a signed integer.
    store->actions[c.action] = [](vorntypes::Params) {
      return std::any(int64_t{1});
    };
    EXPECT_THAT(c.call("example.com").Text(), HasSubstr(c.action));
    // With the handler gone the same call fails in another way, which tells a wrong answer from an
    // unknown action.
    store->Forget(c.action);
    EXPECT_EQ(Text(c.call("example.com")), "action not found") << c.action;
  }
}

// The three bindings fail for different reasons: an empty plugin name counts as no binding,
// "missing" leads to no plugin, and "notStorage" leads to one without the storage interface.
TEST_F(ActionsTest, BindingWithoutAUsablePluginFails) {
  Bind("empty.example", "");
  Bind("ghost.example", "missing");
  Bind("odd.example", "notStorage");
  EXPECT_EQ(Text(GetHost(ctx, "empty.example").error()),
            "plugin for domain not found");
  EXPECT_EQ(Text(GetHost(ctx, "ghost.example").error()), "plugin not found");
  EXPECT_EQ(Text(GetHost(ctx, "odd.example").error()),
            "unsupported plugin interface");
}

TEST_F(ActionsTest, SaveGlobalRulesSendsTheListAndConfigPassesAnyValue) {
  Bind("example.com");
  std::vector<RuleStruct> saved;
  // The handler copies the list out so that it can be checked after the call. Its empty std::any
  // is enough, since SaveGlobalRules ignores the answer.
  store->actions["save_global_rules"] = [&](vorntypes::Params params) {
    saved = std::any_cast<std::vector<RuleStruct>>(params.at("rules"));
    EXPECT_EQ(std::any_cast<std::string>(params.at("mail_domain")),
              "example.com");
    return std::any();
  };
  EXPECT_FALSE(
      SaveGlobalRules(ctx, "example.com", {{.Name = "a"}, {.Name = "b"}}));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].Name, "b");

  store->actions["get_config"] = [](vorntypes::Params) {
    return std::any(Shown{{"Root", "/var/mail"}});
  };
  auto config = GetConfig(ctx, "example.com");
  ASSERT_TRUE(config);
  EXPECT_EQ(std::any_cast<Shown>(*config).at("Root"), "/var/mail");
  EXPECT_EQ(Text(GetConfig(ctx, "other.org").error()),
            "plugin for domain not found");
}

// Quotes and outer separators are dropped, and a first part equal to "inbox" in any case becomes
// "INBOX". Only a whole first part counts, so "Inboxes.x" and "Work.inbox" stay; with "/" as
// separator "inbox.Work" is a single part and stays too. An empty separator leaves just the quotes
// to remove.
TEST_F(ActionsTest, NormalizeSystemFolderName) {
  const auto& sep = vornsettings::FromContext(ctx).IMAP.PathSep;
  struct {
    std::string sep, name, want;
  } cases[] = {
      {".", "\"inbox.Work.\"", "INBOX.Work"},
      {".", "InBoX", "INBOX"},
      {".", ".INBOX.a.b", "INBOX.a.b"},
      {".", "Inboxes.x", "Inboxes.x"},
      {".", "Work.inbox", "Work.inbox"},
      {".", "", ""},
      {".", "\".\"", ""},
      {"/", "\"inbox/Work/\"", "INBOX/Work"},
      {"/", "inbox.Work", "inbox.Work"},
      {"", "\"inbox.Work\"", "inbox.Work"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(sep.Set(ctx, c.sep));
    EXPECT_EQ(NormalizeSystemFolderName(ctx, c.name), c.want)
        << c.sep << " " << c.name;
  }
  // A separator that cannot be read gives an empty name and one debug line, not the name as it
  // came.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "IMAPPathSep";
  };
  EXPECT_EQ(NormalizeSystemFolderName(ctx, "inbox.Work"), "");
  EXPECT_THAT(DebugLines(), ElementsAre(HasSubstr("IMAPPathSep")));
}

}  // namespace
}  // namespace vorn::mailstorage
