/*
 * Runs the settings-database facade over the real plugin registry, with a system record kept in a
 * temporary directory named after the process id. SetUp saves a record that holds a node id and no
 * database choice, then loads the plugins, so a test starts with nothing chosen. The tests go from
 * that state through a refused and an accepted save to opening the database, and also read the
 * plugin descriptions.
 */
#include "plugins/settingsdb/settingsdb.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "main/registry.h"
#include "plugins/loader.h"
#include "testing/ctx.h"
#include "testing/files.h"

namespace vorn::settingsdb {
namespace {

namespace fs = std::filesystem;

class SettingsDbFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn-sdbf-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    cfg::Ini.Global.DataDir = dir_.string();
    // The record is a process-wide global, so it is reset here to keep a choice saved by an
    // earlier test out of this one.
    cfg::Cfg = {};
    cfg::Cfg.NodeID = "00112233445566778899aabbccddeeff";
    cfg::SaveCfg();
    ctx_ = testing::CtxWith(testing::DebugValues(false));
    ASSERT_FALSE(plugins::LoadPlugins(ctx_, main::Registry()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(SettingsDbFacadeTest, NoChoiceMeansNoDatabaseAndNoConfig) {
  auto db = GetSettingsDb(ctx_);
  ASSERT_TRUE(db);
  // Two layers are checked: the Result holds no error, and the pointer inside it is null.
  EXPECT_EQ(*db, nullptr);
  auto config = GetConfig(ctx_);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->has_value());
}

TEST_F(SettingsDbFacadeTest, SavingAChoiceWritesTheSystemRecordOnlyForAKnownPlugin) {
  std::string before = testing::ReadFile(dir_ / "cfg.gob");
  commerr::Error err = SaveSettingsDb(ctx_, "nope", {{"DatabaseDir", "/x"}});
  EXPECT_TRUE(commerr::Is(err, vornerrors::ErrPluginsNoSuchPlugin));
  // The file is compared byte for byte, which shows that the refused save did not rewrite it.
  EXPECT_EQ(testing::ReadFile(dir_ / "cfg.gob"), before);

  ASSERT_FALSE(SaveSettingsDb(ctx_, "sqliteSettingsDB", {{"DatabaseDir", dir_.string()}}));
  // The record is tab-indented JSON in spite of the file's name, and the node id saved by SetUp
  // must survive beside the new choice.
  EXPECT_EQ(testing::ReadFile(dir_ / "cfg.gob"),
            "{\n\t\"NodeID\": \"00112233445566778899aabbccddeeff\",\n"
            "\t\"SettingsDB\": {\n\t\t\"PluginName\": \"sqliteSettingsDB\",\n"
            "\t\t\"Params\": {\n\t\t\t\"DatabaseDir\": \"" + dir_.string() +
                "\"\n\t\t}\n\t}\n}");
  // The next generation opens it.
  auto db = GetSettingsDb(ctx_);
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_NE(*db, nullptr);
  // Opening the plugin creates this file inside the DatabaseDir given to the save.
  EXPECT_TRUE(fs::exists(dir_ / "settingsdb.sqlite3"));
  (*db)->Close(ctx_);
}

TEST_F(SettingsDbFacadeTest, DescriptionsAndForms) {
  auto list = GetSettingsDbPluginNamesDesc(ctx_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].first, "sqliteSettingsDB");
  EXPECT_EQ(*GetSettingsDbDesc(ctx_, "sqliteSettingsDB"), "SQLite settings database");
  EXPECT_TRUE(GetEmptySettingsDbSettings(ctx_, "sqliteSettingsDB"));
  auto missing = GetSettingsDbDesc(ctx_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(commerr::IsTracedError(missing.error()));
}

}  // namespace
}  // namespace vorn::settingsdb
