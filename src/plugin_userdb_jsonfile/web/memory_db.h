// A JSON user database made in memory for page tests: every case loads the
// same records afresh, the pages save to a file of the test's own, and the
// test reads back what was stored. Its provider, in a settings database of
// the test's own, serves the mail domain "example.test".
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/vornfuncs/userdb_providers.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "plugin_userdb_jsonfile/web/frame.h"
#include "testing/page_html.h"

namespace vorn::plugin_userdb_jsonfile::web::testutil {

class MemoryDB : public ::testing::Test {
 protected:
  MemoryDB() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-web-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    EXPECT_FALSE(
        vornfuncs::SetUserDBProvider(ctx(), {.Name = "Users",
                                             .MailDomain = "example.test",
                                             .PluginName = "jsonFileUserDB",
                                             .SourceID = udb::testutil::kID}));
  }
  ~MemoryDB() override { std::filesystem::remove_all(dir_); }

  // `data` written to the file and loaded as the console's entry loads it.
  LoadedJson Load(const structs::JsonDB& data) {
    udb::testutil::WriteText(Path(), udb::EncodeDB(data));
    LoadedJson db(std::make_shared<const structs::JsonDB>(data), {}, Path(),
                  udb::testutil::kID);
    db.PluginName = "jsonFileUserDB";
    return db;
  }

  std::string Path() const { return dir_ + "/jsonUserDB.gob"; }
  std::string FileText() const { return udb::testutil::ReadText(Path()); }
  structs::JsonDB Stored() const {
    auto db = udb::DecodeDB(FileText());
    EXPECT_TRUE(db);
    return db ? *db : structs::JsonDB();
  }

  const Context& ctx() const { return env_.ctx(); }

 private:
  std::string dir_;
  testing::SqliteSettingsEnv env_{false};
};

inline std::string Html(const tk::Result& page) {
  return testing::PageHtml(page);
}

// The red alert of a refused form, as the page writes it.
inline std::string DangerAlert(const std::string& message) {
  return "alert-danger\" role=\"alert\">" + message;
}

}  // namespace vorn::plugin_userdb_jsonfile::web::testutil
