// A delivery world for the queue: bob, ann and carl of ex.com on maildir
// folders, the real queue plugin, and a remote road that records what it
// is given and answers `remote_error`.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vornfuncs/settings_keys.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/process_msg.h"
#include "testing/rules_fixture.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

inline const std::string kSender = "alice@remote.test";

class DeliveryFixture : public testing::RulesFixture {
 protected:
  // Queues `text` for `rcpt` and gives its item.
  vorntypes::QueueItem Queue(const std::string& text, const std::string& rcpt,
                             const std::string& id,
                             const std::string& sender = kSender) {
    vorntypes::QueueMessage msg{
        .ReaderWriter = helpers::NewBytesReaderWriter(ctx(), text),
        .IP = "192.0.2.1",
        .Helo = "client.example",
        .SenderEmail = sender,
        .Recipients = {rcpt},
        .ID = id};
    auto added = queue_->Do(ctx(), "add_message_for_rcpt",
                            {{"rcpt", rcpt},
                             {"header", std::string()},
                             {"message", &std::as_const(msg)}});
    EXPECT_TRUE(added) << added.error().Text();
    for (const auto& queued : Queued()) {
      if (queued.item.MessageId == id && queued.item.RcptEmail == rcpt) {
        return queued.item;
      }
    }
    ADD_FAILURE() << "not queued: " << id;
    return {};
  }

  Processed Process(const vorntypes::QueueItem& item) {
    OpenMailbox boxes(ctx());
    return processMsg(ctx(), *queue_, item, Remote(), boxes);
  }

  std::string Inbox(const std::string& lp) {
    return env_.dir() + "/mail/ex.com/" + lp + "/.maildir";
  }
  // The contents of the messages in a user's INBOX, in the order of their
  // times, which are the times of delivery.
  std::vector<std::string> Delivered(const std::string& lp) {
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"/new", "/cur"}) {
      const std::string dir = Inbox(lp) + sub;
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::filesystem::last_write_time(a) <
             std::filesystem::last_write_time(b);
    });
    std::vector<std::string> texts;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>());
    }
    return texts;
  }
  // The recipients of the queued notices.
  std::vector<std::string> NoticeRcpts() {
    std::vector<std::string> rcpts;
    for (const auto& queued : Queued()) {
      if (queued.item.SenderEmail != kSender) {
        rcpts.push_back(queued.item.RcptEmail);
      }
    }
    return rcpts;
  }
  void SetQuotaMB(const std::string& email, int64_t quota) {
    auto loaded = plugin_userdb_jsonfile::udb::LoadJsonDBForUpdate(
        ctx(), plugin_userdb_jsonfile::sdbPluginRoot(),
        plugin_userdb_jsonfile::udb::testutil::kID);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    for (auto& user : loaded->MutableDB().Users) {
      if (user.Email == email) user.Quota = quota;
    }
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }

  RemoteSend Remote() {
    return [this](const context::Context&, vorntypes::DeliveryItem& sent) {
      remote.push_back(sent);
      return sent.Rcpt == remote_fails_for ? remote_error : commerr::Error();
    };
  }

  std::vector<vorntypes::DeliveryItem> remote;
  std::string remote_fails_for;  // the remote road fails for this recipient
  commerr::Error remote_error;
};

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
