/*
 * Runs LoadIni against private directories and checks what lands in Ini, which error comes back
 * and what is logged. EtcDir writes a vorn.conf and deletes its whole directory when the test
 * ends. Ini belongs to the whole process, so a test sees the values of the latest load.
 */
#include "cfg/conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/commerr/commerr.h"
#include "testing/journal_capture.h"

namespace vorn::cfg {
namespace {

namespace fs = std::filesystem;

// An "/etc" of the test's own holding `text` as vorn.conf.
class EtcDir {
 public:
  // The process id keeps test processes that run at the same time apart. Two EtcDir objects alive
  // in one process would share a directory.
  explicit EtcDir(const std::string& text) {
    dir_ = fs::temp_directory_path() / ("vorn-etc-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "vorn.conf") << text;
  }
  ~EtcDir() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  fs::path dir_;
};

TEST(LoadIniTest, ValuesThatDoNotConvertKeepTheirDefaults) {
  // "yes" and "abc" do not convert. "0" does convert, yet a port of 0 still ends up as its
  // default, 9999, just like the absent control port with 8899.
  EtcDir etc(
      "[global]\ndataDir = \"/srv/vorn data\"\n[Log]\ndebug = yes\n"
      "[WEB]\nADMINPASSWORD = 's3cret'\nhttpPort = abc\nhttpsPort = 0\n");
  ASSERT_FALSE(LoadIni(etc.path()));
  EXPECT_EQ(Ini.Global.DataDir, "/srv/vorn data");
  EXPECT_FALSE(Ini.Log.Debug);
  EXPECT_EQ(Ini.WEB.AdminPassword, "s3cret");
  EXPECT_EQ(Ini.WEB.HttpPort, 8888);
  EXPECT_EQ(Ini.WEB.HttpsPort, 9999);
  EXPECT_EQ(Ini.WEB.CtlPort, 8899);
}

TEST(LoadIniTest, TheFirstMissingSectionIsNamed) {
  testing::JournalCapture journal;
  EtcDir etc("[global]\ndataDir = /x\n[web]\nhttpPort = 1\n");
  commerr::Error err = LoadIni(etc.path());
  EXPECT_TRUE(err == ErrIniSectionMissing);
  ASSERT_EQ(journal.lines().size(), 1u);
  EXPECT_EQ(journal.lines()[0], std::make_pair(3, std::string("[SYSTEM] Invalid INI section (Log)")));
}

TEST(LoadIniTest, AnUnreadableFileIsAnErrorNotAnEmptyFile) {
  EtcDir etc("");
  fs::path conf = fs::path(etc.path()) / "vorn.conf";
  fs::remove(conf);
  // A directory can be opened but not read, so the load fails even for root, whom file modes would
  // not stop.
  fs::create_directory(conf);
  testing::JournalCapture journal;
  commerr::Error err = LoadIni(etc.path());
  ASSERT_TRUE(err);
  EXPECT_FALSE(err == ErrIniSectionMissing);
  EXPECT_NE(err.Text().find("Is a directory"), std::string::npos) << err.Text();
  EXPECT_TRUE(journal.lines().empty());
}

TEST(LoadIniTest, CreatesTheFileInHomeWithARandomPasswordReadableByItsOwnerOnly) {
  fs::path home = fs::temp_directory_path() / ("vorn-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Copied into a string, since the pointer from getenv need not stay valid after setenv.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  EtcDir empty_etc("");
  fs::remove(fs::path(empty_etc.path()) / "vorn.conf");
  ASSERT_FALSE(LoadIni(empty_etc.path()));
  ::setenv("HOME", old_home.c_str(), 1);
  struct stat st;
  ASSERT_EQ(::stat((home / "vorn.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(Ini.Global.DataDir, "/opt/vorn/data");
  EXPECT_GE(Ini.WEB.AdminPassword.size(), 20u);
  std::string first = Ini.WEB.AdminPassword;
  // With the file gone the next load has to create a new one, with a new password.
  fs::remove(home / "vorn.conf");
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(LoadIni(empty_etc.path()));
  ::setenv("HOME", old_home.c_str(), 1);
  EXPECT_NE(Ini.WEB.AdminPassword, first);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vorn::cfg
