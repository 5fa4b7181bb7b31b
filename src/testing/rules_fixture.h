// A delivery world on real components in a fresh temporary directory: a
// settings database, the maildir storage bound to the domain, the JSON-file
// user database (bob, ann, carl and the group team = ann + carl), the
// queue plugin opened and chosen, and bob's mailbox engine. A test may put
// more plugins into the pool, to bind them to the domain later.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornfuncs/smtp_queue.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vorntypes/ctxvalues.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "plugins/loader.h"
#include "plugins/mailstorage/actions.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/maildir_settings.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::testing {

inline const std::string kDomain = "ex.com";

// One queued item and its content.
struct QueuedItem {
  vorntypes::QueueItem item;
  // Empty when no reader could be opened for the item, "<unreadable>" when one opened but reading
  // it failed.
  std::string text;
};

// A test sets rules, passes an Item() to Run(), and then looks at the returned state, Queued(),
// Box() and Lines(). The constructor does the whole setup, so a derived test starts with storage,
// queue and accounts in place; only the mailbox waits for its first use.
class RulesFixture : public ::testing::Test {
 protected:
  // The checks are EXPECT because gtest's ASSERT macros return from the function and do not
  // compile in a constructor. A failed step is therefore reported and the setup goes on.
  explicit RulesFixture(
      std::vector<std::shared_ptr<vorntypes::Plugin>> more = {}) {
    // The settings database in the pool is a fake; the settings written below through
    // env_.settings() do not go to it.
    more.insert(more.end(), {store_, users_, queue_,
                             std::make_shared<testing::FakePlugin<>>(
                                 "sdb", vorntypes::kSettingsDb)});
    EXPECT_FALSE(plugins::LoadPlugins(ctx(), more));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = kDomain,
                .PluginName = plugin_mailstorage_maildir::Name}));
    vorntypes::FormParams form = MaildirSettings(env_.dir() + "/mail");
    commerr::Error err = store_->SetSettings(ctx(), kDomain, form);
    EXPECT_FALSE(err) << err.Text();

    // Open() takes no path, so the queue's directory goes into the settings before the queue is
    // opened.
    EXPECT_FALSE(env_.settings().SetString(
        ctx(),
        plugin_smtpqueue_sqlitefiles::structs::SMTPQueueDirKey(
            plugin_smtpqueue_sqlitefiles::sdbPluginRoot()),
        env_.dir() + "/q"));
    err = queue_->Open(ctx());
    EXPECT_FALSE(err) << err.Text();
    EXPECT_FALSE(vornfuncs::SetSmtpQueue(
        ctx(), {.PluginName = plugin_smtpqueue_sqlitefiles::Name}));
    // Queued() reads this same object, so what is enqueued through the context's queue shows up
    // there.
    vorntypes::CtxValues(ctx()).SetQueue(queue_);

    namespace tu = plugin_userdb_jsonfile::udb::testutil;
    tu::AddInstance(env_, tu::kID, env_.dir() + "/users");
    // SourceID ties the provider to the instance added just above and to the database loaded
    // below; all three must use the same ID.
    EXPECT_FALSE(vornfuncs::SetUserDBProvider(
        ctx(), {.Name = "users",
                .MailDomain = kDomain,
                .PluginName = plugin_userdb_jsonfile::Name,
                .SourceID = tu::kID}));
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(), tu::kID);
    EXPECT_TRUE(loaded) << loaded.error().Text();
    loaded->MutableDB().Users = {tu::User("u1", "bob@ex.com"),
                                 tu::User("u2", "ann@ex.com"),
                                 tu::User("u3", "carl@ex.com")};
    // Members are given by user ID, not by address: u2 and u3 are ann and carl, so bob (u1) is
    // outside the team.
    loaded->MutableDB().Groups = {
        tu::Group("g1", "team", "team@ex.com", {"u2", "u3"})};
    EXPECT_FALSE(loaded->SaveDB(ctx()));

    vornfuncs::MustSetString(ctx(), "ServerName", "mx.ex.com");
    vornfuncs::MustSetString(ctx(), "WebInboxCn", "Incoming");
    vornfuncs::MustSetString(ctx(), "SpamScoreMimeHeader", "X-Spam-Score");
  }
  // Mailbox and queue are closed here, while the context and the plugins still exist; the members
  // are destroyed only after this body. box_ is null if the test never called Box().
  ~RulesFixture() override {
    if (box_) box_->Close(ctx());
    queue_->Close(ctx());
  }

  const context::Context& ctx() const { return env_.ctx(); }

  // Opens the mailbox on the first call and returns the same engine afterwards, so a test can
  // still change settings or bindings before that call.
  mbox::MBox& Box() {
    if (!box_) {
      auto opened = mbox::NewMBox(ctx(), "bob@ex.com");
      EXPECT_TRUE(opened) << opened.error().Text();
      box_ = std::move(*opened);
    }
    return *box_;
  }

  // A delivery to bob from `sender` of a message with these header lines.
  static vorntypes::DeliveryItem Item(
      const std::string& header, const std::string& body = "Hello.\r\n",
      const std::string& sender = "alice@remote.test") {
    // Each header line must bring its own line break: "Subject: hi\r\n" plus the "\r\n" added here
    // gives the blank line that ends the header. Without it the body would run on as header text.
    return {.MID = "m1",
            .Sender = sender,
            .Rcpt = "bob@ex.com",
            .Body = header + "\r\n" + body};
  }

  // Both runs over the delivery, as local delivery makes them.
  commerr::Result<vorntypes::DeliveryState> Run(
      const vorntypes::DeliveryItem& item) {
    // The global rules go first, and an error from them ends the run before the user's rules are
    // tried. The user's run is handed the state they produced.
    auto state = rules::GlobalRulesProcess(ctx(), kDomain, item);
    if (!state) return state;
    if (commerr::Error err = rules::Process(ctx(), Box(), item, *state)) {
      return commerr::Fail(err);
    }
    return state;
  }

  // The condition and action structs are filled by position, so the order of their fields matters
  // here.
  static vorntypes::RuleStruct Rule(
      std::string name, std::string op,
      std::vector<std::vector<std::string>> conditions,
      std::vector<std::vector<std::string>> actions) {
    return {.Name = std::move(name),
            .Condition = vorntypes::RuleConditionStruct{std::move(op),
                                                        std::move(conditions)},
            .Action = vorntypes::RuleActionStruct{std::move(actions)}};
  }

  // A failed ASSERT leaves only this helper; the calling test goes on unless it wraps the call in
  // ASSERT_NO_FATAL_FAILURE. The same holds for SetGlobalRules.
  void SetUserRules(const std::vector<vorntypes::RuleStruct>& rules) {
    commerr::Error err = Box().SaveRules(ctx(), rules);
    ASSERT_FALSE(err) << err.Text();
  }
  void SetGlobalRules(const std::vector<vorntypes::RuleStruct>& rules) {
    commerr::Error err = mailstorage::SaveGlobalRules(ctx(), kDomain, rules);
    ASSERT_FALSE(err) << err.Text();
  }

  // A failed listing gives an empty vector along with a test failure, while an item that cannot be
  // read still keeps its place in the result.
  std::vector<QueuedItem> Queued() {
    std::vector<QueuedItem> out;
    auto items = queue_->GetQueueItems(ctx());
    EXPECT_TRUE(items) << items.error().Text();
    if (!items) return out;
    for (const auto& item : *items) {
      auto rw = queue_->GetQueueItemReaderWriter(ctx(), item.QId);
      EXPECT_TRUE(rw) << rw.error().Text();
      std::string text;
      if (rw) {
        text = (*rw)->ReadAll().value_or("<unreadable>");
        (*rw)->Close();
      }
      out.push_back({item, text});
    }
    return out;
  }

  // The journal lines that are not debug lines.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& [priority, line] : journal_.lines()) {
      // The text's prefix decides, not the priority: "[DEBUG] x" is dropped, "x [DEBUG]" stays.
      if (!line.starts_with("[DEBUG]")) lines.push_back(line);
    }
    return lines;
  }

  // Declared first, so the capture is constructed before the environment and the plugins and
  // destroyed after them.
  testing::JournalCapture journal_;
  testing::SqliteSettingsEnv env_;
  std::shared_ptr<plugin_mailstorage_maildir::maildirStorage> store_ =
      std::make_shared<plugin_mailstorage_maildir::maildirStorage>();
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> users_ =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>();
  std::shared_ptr<plugin_smtpqueue_sqlitefiles::sqlitefilesQ> queue_ =
      std::make_shared<plugin_smtpqueue_sqlitefiles::sqlitefilesQ>();
  // Null until Box() is called.
  std::unique_ptr<mbox::MBox> box_;
};

}  // namespace vorn::testing
