// A mailbox engine over real maildir folders in a fresh temporary
// directory: a settings database, the JSON-file user database holding the
// user and their quota, a storage plugin bound to the domain (the maildir
// plugin itself, or a double that opens the same folders and lets tests
// watch and break them), and a socket pair as the client connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/mbox/spy_folder.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/tools/tools.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "plugins/loader.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::mbox {

inline const std::string kPluginRoot = "plugins|2|maildirStorage";
inline const std::string kDomain = "ex.com";
inline const std::string kUser = "Bob@Ex.com";

// The storage's Do answers the engine asks for, and inboxes opened as the
// maildir plugin opens them: MailDirRoot/domain/local part/.maildir.
class FolderStorage : public testing::FakeMailstorage {
 public:
  explicit FolderStorage(std::string root)
      : FakeMailstorage("folderStorage"), root_(std::move(root)) {
    actions["get_quota_threshold_percents"] = [this](vorntypes::Params) {
      return commerr::Result<std::any>(threshold);
    };
    actions["have_shared_folders"] = [this](vorntypes::Params) {
      return commerr::Result<std::any>(!shared_root.empty());
    };
    actions["get_shared_folder_root"] = [this](vorntypes::Params) {
      return commerr::Result<std::any>(shared_root);
    };
    actions["get_deleted_msg_count"] = [](vorntypes::Params) {
      return commerr::Result<std::any>(uint64_t{7});
    };
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(
      const context::Context& ctx, const std::string& domain,
      const std::string& lp) override {
    return openInbox(ctx, domain, lp, true);
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetInboxToStore(
      const context::Context& ctx, const std::string& domain,
      const std::string& lp) override {
    return openInbox(ctx, domain, lp, false);
  }

  std::shared_ptr<SpyState> spy = std::make_shared<SpyState>();
  int64_t threshold = 90;
  std::string shared_root;  // UTF-8; empty: no shared folders

 private:
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> openInbox(
      const context::Context& ctx, const std::string& domain,
      const std::string& lp, bool check) {
    auto inbox = plugin_mailstorage_maildir::mbox::GetInbox(
        ctx, kPluginRoot, root_ + "/" + domain + "/" + lp + "/.maildir", domain,
        check);
    if (!inbox) return commerr::Fail(inbox.error());
    return std::shared_ptr<vorntypes::ImapFolder>(
        std::make_shared<SpyFolder>(*inbox, spy, true));
  }

  std::string root_;
};

// The files of one directory.
inline std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

inline std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MBoxFixture : public ::testing::Test {
 protected:
  // With `real_plugin` the domain is bound to the maildir plugin, set up
  // through its settings form, with a trash allowance of 1 MB.
  explicit MBoxFixture(bool real_plugin = false) {
    mail_root_ = env_.dir() + "/mail";
    inbox_dir_ = mail_root_ + "/" + kDomain + "/bob/.maildir";
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<testing::FakePlugin<>>(name, kind);
    };
    std::shared_ptr<vorntypes::Plugin> store = storage_;
    if (real_plugin)
      store = std::make_shared<plugin_mailstorage_maildir::maildirStorage>();
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx(), {store, users_, other("queue", vorntypes::kSmtpQueue),
                other("sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = kDomain,
                .PluginName = real_plugin ? plugin_mailstorage_maildir::Name
                                          : "folderStorage"}));
    if (real_plugin) {
      vorntypes::FormParams form = {{"MailDirRoot", mail_root_},
                                    {"smart_host", ""},
                                    {"DefaultUserQuota", "0"},
                                    {"TrashAdditionalQuota", "1"},
                                    {"QuotaNotifyThreshold", "90"}};
      for (const auto& [role, name] : kDefaults) form["df" + role] = name;
      commerr::Error err = store->SetSettings(ctx(), kDomain, form);
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_FALSE(noerrors::PanicToError([&] {
        for (const auto& [role, name] : kDefaults) {
          vornfuncs::MustSetString(ctx(),
                                   plugin_mailstorage_maildir::tools::DomainKey(
                                       kPluginRoot, kDomain, role),
                                   name);
        }
      }));
    }
    plugin_userdb_jsonfile::udb::testutil::AddInstance(
        env_, plugin_userdb_jsonfile::udb::testutil::kID,
        env_.dir() + "/users");
    EXPECT_FALSE(vornfuncs::SetUserDBProvider(
        ctx(), {.Name = "users",
                .MailDomain = kDomain,
                .PluginName = plugin_userdb_jsonfile::Name,
                .SourceID = plugin_userdb_jsonfile::udb::testutil::kID}));
    SetQuotaMB(0);

    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server_ = net::NewTcpConn(fds[0]);
    client_ = net::NewTcpConn(fds[1]);
    reader_ = std::make_unique<helpers::NetReader>(*server_, 4096,
                                                   std::chrono::seconds(5));
  }
  ~MBoxFixture() override {
    if (box_) box_->Close(ctx());
  }

  const context::Context& ctx() const { return env_.ctx(); }

  // The user's quota in the user database, in megabytes.
  void SetQuotaMB(int64_t quota) {
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(),
        plugin_userdb_jsonfile::udb::testutil::kID);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    loaded->MutableDB().Users = {plugin_userdb_jsonfile::udb::testutil::User(
        "u1", "bob@ex.com", "pw", {}, quota)};
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }

  // The engine of the user, opened once.
  MBox& Box() {
    if (!box_) {
      auto opened = NewMBox(ctx(), kUser);
      EXPECT_TRUE(opened) << opened.error().Text();
      box_ = std::move(*opened);
    }
    return *box_;
  }

  // A message file of `bytes` bytes in cur/ of a folder ("INBOX" for the
  // inbox); the folder's index takes it in when the folder is next opened
  // with an empty index.
  void PutMessage(const std::string& folder, int n, size_t bytes = 100,
                  const std::string& letters = "") {
    PutText(folder, n, std::string(bytes, 'x'), letters);
  }
  void PutText(const std::string& folder, int n, const std::string& text,
               const std::string& letters = "") {
    std::string dir = Cur(folder);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + std::to_string(1700000000 + n) + ".0-" +
                  std::string(31, 'a') + std::to_string(n % 10) + ":2," +
                  letters)
        << text;
  }

  // The folder directories of the mailbox, as names.
  std::vector<std::string> Dirs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(inbox_dir_)) {
      std::string name = entry.path().filename();
      if (entry.is_directory() && name.starts_with(".")) {
        names.push_back(name.substr(1));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // APPEND with the client sending `sent` meanwhile; `replies` gets what
  // the engine wrote to the client.
  Result<std::optional<ImapMboxInfo>> Append(const std::string& folder,
                                             const std::string& flags,
                                             const std::string& date,
                                             const std::string& size,
                                             const std::string& sent) {
    std::thread writer([&] { client_->WriteString(sent); });
    auto result = Box().AppendMessage(ctx(), folder, flags, date, size,
                                      *server_, *reader_);
    writer.join();
    replies = Received();
    return result;
  }
  // What the engine sent that the client has not read yet.
  std::string Received() {
    std::string got;
    char buf[4096];
    client_->SetReadDeadline(std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(50));
    while (auto n = client_->Read(buf)) got.append(buf, *n);
    return got;
  }
  // The next command line the session would read.
  std::string NextLine() {
    auto line = reader_->ReadLine();
    return line ? std::string(line->bytes) : "<" + line.error().Text() + ">";
  }
  std::string Dir(const std::string& folder) {
    return folder == "INBOX" ? inbox_dir_ : inbox_dir_ + "/." + folder;
  }
  std::string Cur(const std::string& folder) { return Dir(folder) + "/cur"; }
  std::string Tmp(const std::string& folder) { return Dir(folder) + "/tmp"; }

  // The debug lines written so far.
  std::vector<std::string> DebugLines() {
    std::vector<std::string> lines;
    for (const auto& [priority, line] : journal_.lines()) {
      if (line.starts_with("[DEBUG]")) lines.push_back(line);
    }
    return lines;
  }

  static inline const std::map<std::string, std::string> kDefaults = {
      {"Archive", "Archive"},
      {"Drafts", "Drafts"},
      {"Junk", "Junk"},
      {"Sent", "Отправленные"},
      {"Trash", "Trash"}};
  // The encoded name of the Sent folder.
  static inline const std::string kSent = "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-";

  testing::JournalCapture journal_;
  testing::SqliteSettingsEnv env_;
  std::string mail_root_, inbox_dir_;
  std::shared_ptr<FolderStorage> storage_ =
      std::make_shared<FolderStorage>(env_.dir() + "/mail");
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> users_ =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>();
  std::unique_ptr<MBox> box_;
  std::unique_ptr<net::Conn> server_, client_;
  std::unique_ptr<helpers::NetReader> reader_;
  std::string replies;
};

}  // namespace vorn::mbox
