// The fixture of the facade's tests: a generation over a real settings
// database in a fresh directory and a pool holding the JSON-file user
// database, a broken user database and a pooled kind-1 plugin that is no
// user database. Providers are stored directly, bypassing the facade.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/password.h"
#include "testing/fake_userdb.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"

namespace vorn::userdb {

using Strings = std::vector<std::string>;
using plugin_userdb_jsonfile::structs::JsonDB;
using plugin_userdb_jsonfile::structs::JsonGroup;
using plugin_userdb_jsonfile::structs::JsonRedirect;
using plugin_userdb_jsonfile::structs::JsonUser;
using plugin_userdb_jsonfile::structs::NullableList;

// Source identifiers of the providers made by the tests.
inline const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
inline const std::string kC = "cccccccccccccccccccccccccccccccc";

inline JsonUser User(std::string email, std::string password = "",
                     Strings alternates = {}, int64_t quota = -1) {
  return {.Uid = "u-" + email,
          .Email = email,
          .Password = plugin_userdb_jsonfile::udb::PasswordDigest(password),
          .AlternateEmails = NullableList<std::string>(std::move(alternates)),
          .Quota = quota};
}

inline JsonGroup Group(std::string name, std::string email,
                       Strings member_emails) {
  Strings uids;
  for (const auto& e : member_emails) uids.push_back("u-" + e);
  return {.Gid = "g-" + name,
          .Name = name,
          .Email = std::move(email),
          .MemberUsers = NullableList<std::string>(std::move(uids))};
}

inline JsonRedirect Redirect(std::string email, Strings destinations) {
  return {.Rid = "r-" + email,
          .Email = std::move(email),
          .Destinations = NullableList<std::string>(std::move(destinations))};
}

class FacadeTest : public ::testing::Test {
 protected:
  FacadeTest() {
    auto pool = std::make_shared<types::PluginPool>();
    pool->Set(ctx(), plugin_userdb_jsonfile::Name, vorntypes::kUserDB, json);
    pool->Set(ctx(), "broken", vorntypes::kUserDB, broken);
    pool->Set(ctx(), "notUserDB", vorntypes::kUserDB,
              std::make_shared<testing::FakePlugin<>>("notUserDB",
                                                      vorntypes::kUserDB));
    env.values().Plugins = pool;
  }

  const context::Context& ctx() const { return env.ctx(); }

  // A provider record, stored as given (the mail domain too).
  void AddRecord(const std::string& id, const std::string& name,
                 const std::string& domain, const std::string& plugin) {
    auto& db = env.settings();
    const std::string key = "UserDBProviders|" + id + "|";
    ASSERT_FALSE(db.StrListAppend(ctx(), "UserDBProviders", id));
    ASSERT_FALSE(db.SetString(ctx(), key + "Name", name));
    ASSERT_FALSE(db.SetString(ctx(), key + "MailDomain", domain));
    ASSERT_FALSE(db.SetString(ctx(), key + "PluginName", plugin));
    ASSERT_FALSE(db.SetString(ctx(), key + "PluginDesc", "desc"));
    ASSERT_FALSE(db.SetBool(ctx(), key + "UseInGal", false));
  }

  // A JSON-file provider of `domain` whose database holds `content`.
  void AddJson(const std::string& id, const std::string& domain,
               const JsonDB& content, const std::string& master_group = "") {
    AddRecord(id, "json " + id.substr(0, 1), domain,
              plugin_userdb_jsonfile::Name);
    ASSERT_FALSE(json->SetSettings(
        ctx(), id,
        {{"Dir", env.dir() + "/udb"}, {"MasterUsersGroup", master_group}}));
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(), id);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    loaded->MutableDB() = content;
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }

  // Marks `domain` local by binding a storage to it.
  void AddLocalDomain(const std::string& domain) {
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = domain, .PluginName = "maildirStorage"}));
  }

  // Whether some journal line contains `text`.
  bool Logged(const std::string& text) {
    for (const auto& [priority, line] : journal.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing::JournalCapture journal;
  testing::SqliteSettingsEnv env;
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> json =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>();
  std::shared_ptr<testing::FakeUserDB> broken =
      std::make_shared<testing::FakeUserDB>("broken");
};

}  // namespace vorn::userdb
