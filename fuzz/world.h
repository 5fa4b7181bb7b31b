// The server state the session targets run in, made once per process in a
// fresh temporary directory: the SQLite settings database, the mail domain
// ex.com kept by the maildir plugin, the JSON user database with the user
// bob@ex.com (password "pw") and the master user boss@ex.com ("mpw"), and a
// queue that keeps accepted messages in memory. Journal lines are dropped.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib/journal/sink.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vornsettings/settings.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "plugins/loader.h"
#include "plugins/smtpqueue/testing/temp_queue.h"
#include "testing/fake_plugin.h"
#include "testing/maildir_settings.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::fuzz {

inline void Check(const commerr::Error& err) {
  if (err) __builtin_trap();
}

class World {
 public:
  static World& Get() {
    static World* world = [] {
      auto* made = new World();
      // The world lives as long as the process; its files do not outlive it.
      std::atexit([] { std::filesystem::remove_all(Get().env_.dir()); });
      return made;
    }();
    return *world;
  }

  const context::Context& ctx() const { return env_.ctx(); }
  // Bob's maildir.
  std::string Inbox() const { return mail_root_ + "/ex.com/bob/.maildir"; }

  // Empties the queue and brings the mailboxes back to those Keep took
  // (none before it), then puts `messages` into Bob's INBOX as files the
  // index takes in on the next open.
  void Reset(const std::vector<std::string>& messages) {
    queue_->temps.clear();
    queue_->items.clear();
    std::filesystem::remove_all(mail_root_);
    if (kept_) CopyTree(kept_root_, mail_root_);
    const std::string cur = Inbox() + "/cur";
    std::filesystem::create_directories(cur);
    int n = 0;
    for (const std::string& text : messages) {
      ++n;
      std::ofstream(cur + "/" + std::to_string(1700000000 + n) + ".0-host" +
                    std::to_string(n) + ":2," + (n % 2 ? "S" : ""))
          << text;
    }
  }

  // Keeps the mailboxes as they are now, for every later Reset to start
  // from: a copy costs less than making their folders anew. No folder may
  // be open, nor its index kept by the process.
  void Keep() {
    std::filesystem::remove_all(kept_root_);
    CopyTree(mail_root_, kept_root_);
    kept_ = true;
  }

 private:
  // libFuzzer's timeout alarm interrupts system calls (its handler is not
  // restarting), and the library's copy gives up on the first EINTR: the
  // copy starts over from an empty destination until it runs through.
  static void CopyTree(const std::string& from, const std::string& to) {
    for (;;) {
      std::error_code err;
      std::filesystem::copy(from, to, std::filesystem::copy_options::recursive,
                            err);
      if (!err) return;
      if (err != std::errc::interrupted) __builtin_trap();
      std::filesystem::remove_all(to);
    }
  }

  World() {
    journal::SetSink([](int, std::string_view) {});
    mail_root_ = env_.dir() + "/mail";
    kept_root_ = env_.dir() + "/kept-mail";
    env_.values().SetQueue(queue_);
    auto store = std::make_shared<plugin_mailstorage_maildir::maildirStorage>();
    Check(plugins::LoadPlugins(ctx(), {store, users_, queue_,
                                       std::make_shared<testing::FakePlugin<>>(
                                           "sdb", vorntypes::kSettingsDb)}));
    Check(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = "ex.com",
                .PluginName = plugin_mailstorage_maildir::Name}));
    Check(store->SetSettings(ctx(), "ex.com",
                             testing::MaildirSettings(mail_root_)));
    namespace testutil = plugin_userdb_jsonfile::udb::testutil;
    testutil::AddInstance(env_, testutil::kID, env_.dir() + "/users",
                          "Masters");
    Check(vornfuncs::SetUserDBProvider(
        ctx(), {.Name = "users",
                .MailDomain = "ex.com",
                .PluginName = plugin_userdb_jsonfile::Name,
                .SourceID = testutil::kID}));
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(), testutil::kID);
    if (!loaded) __builtin_trap();
    loaded->MutableDB().Users = {testutil::User("u1", "bob@ex.com", "pw"),
                                 testutil::User("u2", "boss@ex.com", "mpw")};
    loaded->MutableDB().Groups = {testutil::Group("g1", "Masters", "", {"u2"})};
    Check(loaded->SaveDB(ctx()));
    const auto& settings = vornsettings::FromContext(ctx());
    Check(settings.Srv.ServerName.Set(ctx(), "mx.ex.com"));
  }

  testing::SqliteSettingsEnv env_{false};
  std::string mail_root_;
  std::string kept_root_;  // the mailboxes Keep took, if kept_
  bool kept_ = false;
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> users_ =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>();
  std::shared_ptr<smtpqueue::testing::TempQueue> queue_ =
      std::make_shared<smtpqueue::testing::TempQueue>();
};

}  // namespace vorn::fuzz
