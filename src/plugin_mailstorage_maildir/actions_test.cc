/*
 * Runs the actions by name through the plugin's Do on a real directory tree, and checks both the
 * value in the returned any and what is left on disk. The fixture binds one domain with a relay
 * login and fills in the domain parameter, so a test names only what its own action needs. The
 * casts ask for exact types and throw on another one, so the type of each result is tested along
 * with its value.
 */
#include "plugin_mailstorage_maildir/actions/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/gojson/gojson.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/paths.h"
#include "lib/vorntypes/records.h"
#include "panelkit/elements/elements.h"
#include "plugin_mailstorage_maildir/maildir_test_env.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"

namespace vorn::plugin_mailstorage_maildir {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Rules = std::vector<vorntypes::RuleStruct>;

// The framework builds a new fixture for each test, so every test starts with ex.com freshly bound
// and may bind it again or change its settings.
class ActionsTest : public MaildirTest {
 protected:
  ActionsTest() { Bind("ex.com", Form("u:secret@relay:25")); }

  Result<std::any> Do(const std::string& action, vorntypes::Params params,
                      const std::string& domain = "ex.com") {
    // Set last, so it overwrites a "mail_domain" already in params; a test that needs a bad one
    // has to call plugin.Do itself.
    params["mail_domain"] = domain;
    return plugin.Do(ctx(), action, std::move(params));
  }
  std::string RulesFile() { return root() + "/ex.com/vorn_rules.json"; }
};

TEST_F(ActionsTest, GlobalRulesFileIsMadeAndReplacedWhole) {
  auto none = Do("get_parsed_global_rules", {});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(std::any_cast<Rules>(*none).empty());
  // The read alone must have made the directory and the file.
  EXPECT_EQ(*helpers::ReadFile(RulesFile()), "[]");
  EXPECT_EQ(Mode(RulesFile()), 0640u);
  EXPECT_EQ(Mode(root() + "/ex.com"), 0750u);

  Rules two = {{.Name = "first"}, {.Name = "second"}};
  ASSERT_TRUE(Do("save_global_rules", {{"rules", two}}));
  auto back = Do("get_parsed_global_rules", {});
  ASSERT_TRUE(back);
  const Rules& rules = std::any_cast<const Rules&>(*back);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Name, "first");
  EXPECT_EQ(rules[1].Name, "second");
  // The mode comes from the save here, not from the first creation, so it is checked again.
  EXPECT_EQ(Mode(RulesFile()), 0640u);
  // A line break and a tab before the brace show that the saved list is indented for people to
  // read.
  EXPECT_NE(helpers::ReadFile(RulesFile())->find("\n\t{"), std::string::npos);

  ASSERT_TRUE(Do("save_global_rules", {{"rules", Rules{}}}));
  EXPECT_TRUE(std::any_cast<Rules>(*Do("get_parsed_global_rules", {})).empty());

  // A rule list of another type fails and leaves the file.
  ASSERT_TRUE(Do("save_global_rules", {{"rules", two}}));
  // The text "[]" would be a valid rules file, yet it is refused because the parameter must hold a
  // vector of rules. The missing parameter below ends in the same branch.
  EXPECT_FALSE(Do("save_global_rules", {{"rules", std::string("[]")}}));
  EXPECT_FALSE(Do("save_global_rules", {}));
  EXPECT_EQ(std::any_cast<Rules>(*Do("get_parsed_global_rules", {})).size(),
            2u);
}

TEST_F(ActionsTest, GlobalRulesFileContents) {
  // "null" counts as an empty list, "[" fails in the parser, and "{}" parses but cannot become a
  // list.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"null", true}, {"[", false}, {"{}", false}};
  // Made by hand, because an ofstream creates no directories and no action has run yet.
  fs::create_directories(root() + "/ex.com");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the action reads it.
    std::ofstream(RulesFile()) << c.text;
    auto rules = Do("get_parsed_global_rules", {});
    ASSERT_EQ(rules.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(std::any_cast<Rules>(*rules).empty());
    }
  }
  // A directory in the file's place is not a rules file.
  fs::remove(RulesFile());
  // The lookup finds something other than a regular file and tries to put "[]" in its place; that
  // must fail and leave the directory alone.
  fs::create_directories(RulesFile());
  EXPECT_FALSE(Do("get_parsed_global_rules", {}));
  EXPECT_TRUE(fs::is_directory(RulesFile()));
}

TEST_F(ActionsTest, SystemFoldersAndThreshold) {
  auto folders = Do("get_system_folders", {});
  ASSERT_TRUE(folders);
  const auto& names = std::any_cast<const std::vector<std::string>&>(*folders);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "INBOX");
  std::vector<std::string> rest(names.begin() + 1, names.end());
  // Only INBOX has a fixed place; the order of the other five is left open.
  EXPECT_THAT(rest, UnorderedElementsAre(helpers::ToImap4Utf7("Архив"),
                                         helpers::ToImap4Utf7("Черновики"),
                                         helpers::ToImap4Utf7("Спам"),
                                         helpers::ToImap4Utf7("Отправленные"),
                                         helpers::ToImap4Utf7("Корзина")));

  // Pairs of stored and reported values: 0 gives the default 90, and 3 comes back unchanged.
  for (auto [stored, want] : {std::pair<int64_t, int64_t>{0, 90}, {3, 3}}) {
    SetInt("ex.com", "QuotaNotifyThreshold", stored);
    auto percent = Do("get_quota_threshold_percents", {});
    ASSERT_TRUE(percent);
    EXPECT_EQ(std::any_cast<int64_t>(*percent), want);
  }

  // The second domain was never bound, which this action must not mind.
  for (const char* domain : {"ex.com", "nowhere.org"}) {
    auto shared = Do("have_shared_folders", {}, domain);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(std::any_cast<bool>(*shared));
  }
}

TEST_F(ActionsTest, ConfigCarriesNoPassword) {
  auto config = Do("get_config", {});
  ASSERT_TRUE(config) << config.error().Text();
  const auto& json = std::any_cast<const gojson::Json&>(*config);
  // Compared as one string, so the order of the keys counts too, and "Pass" must be empty although
  // the fixture stored "secret".
  EXPECT_EQ(gojson::Marshal(json),
            "{\"IMAPDefaultFolders\":{\"Archive\":\"Архив\",\"Drafts\":"
            "\"Черновики\",\"Junk\":\"Спам\",\"Sent\":\"Отправленные\","
            "\"Trash\":\"Корзина\"},\"MailDirRoot\":\"" +
                root() +
                "\",\"MaildirInboxPath\":\"\",\"SmartHost\":{\"Host\":"
                "\"relay\",\"Port\":25,\"User\":\"u\",\"Pass\":\"\"},"
                "\"DefaultUserQuota\":51200,\"TrashAdditionalQuota\":100,"
                "\"QuotaNotifyThreshold\":90}");

  // Binding again with an empty relay takes the relay away, which shows as null and not as an
  // object with empty fields.
  Bind("ex.com", Form(""));
  auto no_relay = Do("get_config", {});
  ASSERT_TRUE(no_relay);
  EXPECT_TRUE(std::any_cast<gojson::Json>(*no_relay)["SmartHost"].is_null());

  auto unlisted = Do("get_config", {}, "other.org");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(commerr::Is(unlisted.error(), tools::ErrUnknownDomain));
  // Goes past the helper, which would replace the number with a proper domain string.
  auto untyped = plugin.Do(ctx(), "get_config", {{"mail_domain", 5}});
  ASSERT_FALSE(untyped);
}

TEST_F(ActionsTest, DeletedCountOfOneFolder) {
  // Opening the inbox makes the directories that the streams below write into, the trash folder's
  // among them.
  auto inbox = plugin.GetInbox(ctx(), "ex.com", "bob");
  ASSERT_TRUE(inbox);
  ASSERT_FALSE((*inbox)->Close());
  std::string dir = root() + "/ex.com/bob/.maildir";
  // The letters after ":2," are the flags, and T marks a deleted message. The inbox has "ST" and
  // "S", so it counts 1; the trash has "T" and "FT", so it counts 2.
  std::ofstream(dir + "/cur/1700000001.0-a:2,ST") << "x";
  std::ofstream(dir + "/cur/1700000002.0-b:2,S") << "x";
  const std::string trash = helpers::ToImap4Utf7("Корзина");
  std::ofstream(dir + "/." + trash + "/cur/1700000003.0-c:2,T") << "x";
  std::ofstream(dir + "/." + trash + "/cur/1700000004.0-d:2,FT") << "x";
  struct Case {
    std::string folder;
    // The lower-case "inbox" must reach the same directory as "INBOX".
    uint64_t want;
  } cases[] = {{"inbox", 1}, {"INBOX", 1}, {trash, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto count = Do("get_deleted_msg_count",
                    {{"local_part", std::string("bob")}, {"path", c.folder}});
    ASSERT_TRUE(count) << count.error().Text();
    EXPECT_EQ(std::any_cast<uint64_t>(*count), c.want);
  }
  // A folder that is not there is not made.
  EXPECT_FALSE(Do("get_deleted_msg_count", {{"local_part", std::string("bob")},
                                            {"path", std::string("New")}}));
  EXPECT_FALSE(fs::exists(dir + "/.New"));
  // A folder name cannot leave the mailbox.
  auto outside =
      Do("get_deleted_msg_count", {{"local_part", std::string("bob")},
                                   {"path", std::string("./../../../escape")}});
  // The slashes in the name have it refused before a path is built from it.
  ASSERT_FALSE(outside);
  EXPECT_FALSE(fs::exists(root() + "/ex.com/escape"));
  EXPECT_FALSE(Do("get_deleted_msg_count", {{"path", std::string("INBOX")}}));
}

TEST_F(ActionsTest, CheckProbesTheRootDirectory) {
  // The root must be absent here, or the test would not show that the check makes it.
  ASSERT_FALSE(fs::exists(root()));
  auto ok = Do("check", {});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(Mode(root()), 0700u);
  // An empty root shows that the probe file was removed again.
  EXPECT_TRUE(fs::is_empty(root()));

  // A directory under the probe's name must be reported and must survive.
  fs::create_directories(root() + "/temp.file");
  auto dir = Do("check", {});
  ASSERT_FALSE(dir);
  EXPECT_EQ(Text(dir.error()), root() + "/temp.file is a directory");
  EXPECT_TRUE(fs::is_directory(root() + "/temp.file"));
}

TEST_F(ActionsTest, CheckBlockIsARowPostingTheCheck) {
  auto block = plugin.Do(ctx(), "get_check_block", {});
  ASSERT_TRUE(block) << block.error().Text();
  // The pointer cast gives null for a wrong type, so the next line fails as an assertion instead
  // of throwing.
  const auto* rows = std::any_cast<std::vector<elements::El>>(&*block);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 1u);
  std::string html = rows->front().Html(0);
  EXPECT_TRUE(html.starts_with("<tr>\n    <td>\n\n    </td>\n")) << html;
  // The script sits in an HTML attribute, so its single quotes appear as &#39;.
  EXPECT_NE(html.find("a.value = &#39;mailstor_check&#39;"), std::string::npos);
  EXPECT_NE(html.find(">Проверить доступность</button>"), std::string::npos)
      << html;
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir
