// A mail root in a fresh temporary directory with a settings database that
// names the domain's default folders, for the folder tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/tools/tools.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Gives each test a mail root of its own on disk: the constructor makes it and stores the default
// folder names in the settings, and the destructor removes the whole tree. OpenInbox and Open run
// the real folder code on it with the settings environment's context, while PutFile and Mode go
// straight to the file system, to plant a message or look at a result behind the folder's back.
inline const std::string kPluginRoot = "plugins|2|maildirStorage";
inline const std::string kDomain = "ex.com";

class FolderFixture : public ::testing::Test {
 protected:
  FolderFixture() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-folder-XXXXXX")
            .string();
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a mutable
    // string.
    root_ = ::mkdtemp(tmpl.data());
    inbox_ = root_ + "/" + kDomain + "/bob/.maildir";
    for (const auto& [role, name] : kDefaults) {
      // A panic in MustSetString comes back as an error, and an error tests false when nothing
      // failed. ASSERT_* returns from its function, so a constructor can't use it.
      EXPECT_FALSE(noerrors::PanicToError([&] {
        vornfuncs::MustSetString(
            ctx(), tools::DomainKey(kPluginRoot, kDomain, role), name);
      }));
    }
  }
  ~FolderFixture() override { std::filesystem::remove_all(root_); }

  const context::Context& ctx() { return env_.ctx(); }

  std::shared_ptr<folder> OpenInbox() {
    auto inbox = GetInbox(ctx(), kPluginRoot, inbox_, kDomain);
    EXPECT_TRUE(inbox) << inbox.error().Text();
    // The EXPECT above lets the test go on, so callers must check the pointer for null before
    // using it.
    return inbox ? *inbox : nullptr;
  }
  std::shared_ptr<folder> Open(const std::string& dir) {
    auto f = NewFolder(ctx(), dir, "F", kDomain);
    EXPECT_TRUE(f) << f.error().Text();
    return f ? *f : nullptr;
  }

  // Writes a message file `name` into `dir`, modified at `mtime` (Unix
  // seconds) when it is not 0.
  static void PutFile(const std::string& dir, const std::string& name,
                      time_t mtime = 0) {
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement; a later flush would overwrite the
    // time set below.
    std::ofstream(path) << "Subject: " << name << "\r\n\r\nbody\r\n";
    if (mtime != 0) {
      struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
      ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
  }

  static inline const std::map<std::string, std::string> kDefaults = {
      {"Archive", "Archive"},
      {"Drafts", "Drafts"},
      {"Junk", "Junk"},
      {"Sent", "Отправленные"},
      {"Trash", "Trash"}};

  vorn::testing::SqliteSettingsEnv env_{false};
  std::string root_;
  std::string inbox_;
};

// A message name as stored ones look, ordered by `n`.
inline std::string Mid(int n) {
  // For n = 12 this is 1700000012.0- followed by 31 a's and a 2. The seconds give the order, as
  // the last digit repeats every ten.
  return std::to_string(1700000000 + n) + ".0-" + std::string(31, 'a') +
         std::to_string(n % 10);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
