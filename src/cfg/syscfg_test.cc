/*
 * Checks the exact text of the record, where it is stored, and its life from creation through a
 * changed choice to a failed save. The tests work in temporary directories named after the process
 * id and point Ini.Global.DataDir at the place they need. Cfg is shared by the process, so each
 * step of the long test builds on the one before.
 */
#include "cfg/syscfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "cfg/conf.h"
#include "lib/noerrors/noerrors.h"
#include "testing/files.h"

namespace vorn::cfg {
namespace {

namespace fs = std::filesystem;

TEST(EncodeCfgTest, TabIndentedSortedParamsNoFinalNewline) {
  systemConfig c;
  c.NodeID = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(EncodeCfg(c),
            "{\n\t\"NodeID\": \"0123456789abcdef0123456789abcdef\",\n"
            "\t\"SettingsDB\": null\n}");
  // "b" is given first but written last: the map sorts by byte value, and capitals come before
  // small letters.
  c.SettingsDB = cfg::SettingsDB{"sqliteSettingsDB", {{"b", "2"}, {"DatabaseDir", "/d"}}};
  EXPECT_EQ(EncodeCfg(c),
            "{\n\t\"NodeID\": \"0123456789abcdef0123456789abcdef\",\n"
            "\t\"SettingsDB\": {\n\t\t\"PluginName\": \"sqliteSettingsDB\",\n"
            "\t\t\"Params\": {\n\t\t\t\"DatabaseDir\": \"/d\",\n\t\t\t\"b\": "
            "\"2\"\n\t\t}\n\t}\n}");
}

TEST(SaveCfgTest, WithoutADataDirectoryTheRecordIsInTheWorkingDirectory) {
  fs::path dir = fs::temp_directory_path() / ("vorn-cwd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  // The record's path is relative when DataDir is empty, so the working directory decides where it
  // goes. It is restored before the checks, which use the full path.
  fs::current_path(dir);
  Ini.Global.DataDir = "";
  EXPECT_FALSE(noerrors::PanicToError(SaveCfg));
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(dir / "cfg.gob"));
  fs::remove_all(dir);
}

// LoadCfg runs once per process, so one test walks the whole life.
TEST(LoadCfgTest, CreatesRecordWithNodeIdThenSavesChoicesAtomically) {
  fs::path dir = fs::temp_directory_path() / ("vorn-cfg-" + std::to_string(::getpid()));
  // Leftovers of an earlier process with the same id would be loaded instead of a new record being
  // created.
  fs::remove_all(dir);
  fs::create_directories(dir);
  Ini.Global.DataDir = dir.string();

  ASSERT_FALSE(LoadCfg());
  std::string text = testing::ReadFile(dir / "cfg.gob");
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n\t\"NodeID\": \"[0-9a-f]{32}\",\n\t\"SettingsDB\": null\n\\}")))
      << text;
  struct stat st;
  ASSERT_EQ(::stat((dir / "cfg.gob").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string node = Cfg.NodeID;

  ReplaceSettingsDb(cfg::SettingsDB{"sqliteSettingsDB", {{"DatabaseDir", "/x"}}});
  EXPECT_NE(testing::ReadFile(dir / "cfg.gob").find("\"DatabaseDir\": \"/x\""),
            std::string::npos);
  // Replacing the settings database must leave the node identifier as it was.
  EXPECT_EQ(Cfg.NodeID, node);
  EXPECT_FALSE(fs::exists(dir / "cfg.gob.tmp"));

  // A directory in the record's place makes a save fail with its path.
  fs::remove(dir / "cfg.gob");
  // The stat in SaveLocked now sees a directory, so the save raises before anything is written.
  fs::create_directory(dir / "cfg.gob");
  commerr::Error err = noerrors::PanicToError(SaveCfg);
  ASSERT_TRUE(err);
  // Compares the text up to the first " \n", or all of it if there is none.
  EXPECT_EQ(err.Text().substr(0, err.Text().find(" \n")),
            (dir / "cfg.gob").string() + " is a directory");
  // A choice that could not be written does not stay in memory.
  err = noerrors::PanicToError([] {
    ReplaceSettingsDb(cfg::SettingsDB{"other", {{"DatabaseDir", "/y"}}});
  });
  ASSERT_TRUE(err);
  ASSERT_TRUE(Cfg.SettingsDB);
  // ReplaceSettingsDb restored the earlier choice before it raised again, so both plugin and
  // parameters are the old ones.
  EXPECT_EQ(Cfg.SettingsDB->PluginName, "sqliteSettingsDB");
  EXPECT_EQ(Cfg.SettingsDB->Params.at("DatabaseDir"), "/x");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::cfg
