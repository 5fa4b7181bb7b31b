// The maildir plugin over a real settings database, with a mail root in the
// test's own temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <any>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_mailstorage_maildir/tools/tools.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_mailstorage_maildir {

// The test framework builds a new fixture object for each test. The helpers read and write the
// stored keys directly, so a test can tell what was saved from what the plugin reports.
class MaildirTest : public ::testing::Test {
 protected:
  // A complete settings form for a domain under this test's mail root.
  vorntypes::FormParams Form(const std::string& smart_host = "") {
    // Numbers are given as text, the way a form posts them; the plugin parses them when it saves.
    return {{"MailDirRoot", root()},         {"dfArchive", "Архив"},
            {"dfDrafts", "Черновики"},       {"dfJunk", "Спам"},
            {"dfSent", "Отправленные"},      {"dfTrash", "Корзина"},
            {"smart_host", smart_host},      {"DefaultUserQuota", "51200"},
            {"TrashAdditionalQuota", "100"}, {"QuotaNotifyThreshold", "90"}};
  }
  void Bind(const std::string& domain, vorntypes::FormParams form) {
    // ASSERT returns from Bind alone: after a failed save the calling test runs on, with the
    // failure recorded.
    commerr::Error err = plugin.SetSettings(ctx(), domain, form);
    ASSERT_FALSE(err) << err.Text();
  }

  std::string Key(const std::string& domain, const char* name) {
    return tools::DomainKey(sdbPluginRoot(), domain, name);
  }
  std::string GetString(const std::string& domain, const char* name) {
    std::string value;
    // The Must call reports failure by a panic, turned into an Error here; the value then stays
    // empty. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_FALSE(noerrors::PanicToError(
        [&] { value = vornfuncs::MustGetString(ctx(), Key(domain, name)); }));
    return value;
  }
  int64_t GetInt(const std::string& domain, const char* name) {
    int64_t value = 0;
    EXPECT_FALSE(noerrors::PanicToError(
        [&] { value = vornfuncs::MustGetInt(ctx(), Key(domain, name)); }));
    return value;
  }
  void SetInt(const std::string& domain, const char* name, int64_t value) {
    ASSERT_FALSE(noerrors::PanicToError(
        [&] { vornfuncs::MustSetInt(ctx(), Key(domain, name), value); }));
  }
  std::vector<std::string> Domains() {
    std::vector<std::string> list;
    EXPECT_FALSE(noerrors::PanicToError([&] {
      list = vornfuncs::MustGetStringList(
          ctx(), tools::MailDomainsKey(sdbPluginRoot()));
    }));
    return list;
  }

  // The text of an error without its trace.
  static std::string Text(const commerr::Error& err) {
    return commerr::UnTrace(err).Text();
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits and keeps the permission, set-id and sticky bits: a directory's
    // 040750 becomes 0750.
    return st.st_mode & 07777;
  }

  const context::Context& ctx() { return env_.ctx(); }
  std::string root() { return env_.dir() + "/mail"; }

  // Declared before the plugin, so it is built first and destroyed last.
  vorn::testing::SqliteSettingsEnv env_{false};
  maildirStorage plugin;
};

}  // namespace vorn::plugin_mailstorage_maildir
