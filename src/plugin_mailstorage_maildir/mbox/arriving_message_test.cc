#include "plugin_mailstorage_maildir/mbox/arriving_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/context/context.h"
#include "lib/msgfile/msgfile.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "testing/ctx.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

class ArrivingMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "arriving_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A new message file whose texts are built from its second piece on.
  std::unique_ptr<arrivingMessage> NewMessage(const std::string& name) {
    auto file = msgfile::NewFileReaderWriter(ctx_, dir_ / name, name);
    EXPECT_TRUE(file);
    if (!file) return nullptr;
    return std::make_unique<arrivingMessage>(ctx_, std::move(*file), 0);
  }

  // Writes `text` in pieces of `piece` bytes.
  static void WriteIn(arrivingMessage& msg, const std::string& text,
                      size_t piece) {
    for (size_t at = 0; at < text.size(); at += piece) {
      std::span<const char> bytes(text.data() + at,
                                  std::min(piece, text.size() - at));
      ASSERT_EQ(msg.Write(bytes).value_or(0), bytes.size());
    }
  }

  context::Context ctx_ =
      vorn::testing::CtxWith(vorn::testing::DebugValues(false));
  fs::path dir_;
};

std::string Multipart() {
  return "From: Ann <ann@ex.com>\r\nTo: bob@ex.com\r\nSubject: parts\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "preamble\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "first part\r\nsecond line\r\n--b1\r\n"
         "Content-Type: message/rfc822\r\n\r\n"
         "Subject: inner\r\nFrom: c@ex.com\r\n\r\ninner body\r\n"
         "--b1\r\nContent-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQ=\r\n"
         "--b1--\r\nepilogue\r\n";
}

std::string Large() {
  std::string text = "Subject: big\r\nFrom: a@ex.com\r\n\r\n";
  while (text.size() < 300000) text += "a line of the body\r\n";
  return text;
}

// The texts built while the bytes arrive, whatever the pieces they come
// in, are those built from the stored file.
TEST_F(ArrivingMessageTest, TextsAsTheBytesArriveAreThoseOfTheFile) {
  const struct {
    const char* name;
    std::string text;
  } messages[] = {
      {"multipart", Multipart()},
      {"no body", "From: a@ex.com\r\nSubject: nothing\r\n\r\n"},
      {"8-bit header",
       "From: \xd0\x90\xd0\xbd\xd1\x8f <ann@ex.com>\r\n"
       "Subject: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
       "=?utf-8?B?0JzQuNGA?="
       "\r\n\r\n\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82\r\n"},
      {"bare LF", "From: a@ex.com\nSubject: lf\n\nbody\nmore\n"},
      {"folded header",
       "Subject: a long\r\n subject folded\r\nFrom: a@ex.com\r\n\r\nx\r\n"},
      {"large", Large()},
  };
  // One byte at a time splits every CR LF; 7 splits them now and then.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{32768}}) {
    for (const auto& m : messages) {
      SCOPED_TRACE(std::string(m.name) + " in pieces of " +
                   std::to_string(piece));
      if (m.text.size() <= piece) continue;  // one piece: nothing built
      auto msg = NewMessage("m");
      ASSERT_TRUE(msg);
      WriteIn(*msg, m.text, piece);
      ASSERT_TRUE(msg->Building());
      auto built = msg->TakeTexts();
      auto stored = msgTextsOfFile(ctx_, msg->Name());
      ASSERT_TRUE(stored) << stored.error().Text();
      ASSERT_TRUE(built);
      EXPECT_EQ(built->envelope, stored->envelope);
      EXPECT_EQ(built->body, stored->body);
      EXPECT_EQ(built->structure, stored->structure);
      EXPECT_EQ(built->subject, stored->subject);
      EXPECT_FALSE(msg->Destroy());
    }
  }
}

// Nothing is built for a message written at once, nor once its bytes may
// have been overwritten; a buffer dropped during its arrival stops the
// parse instead of waiting for bytes that never come.
TEST_F(ArrivingMessageTest, NothingIsBuiltUnlessTheBytesArriveInOrder) {
  const std::string text = Multipart();
  {
    auto msg = NewMessage("whole");
    ASSERT_TRUE(msg);
    WriteIn(*msg, text, text.size());
    EXPECT_FALSE(msg->Building());
    EXPECT_FALSE(msg->TakeTexts());
  }
  {
    auto msg = NewMessage("seeked");
    ASSERT_TRUE(msg);
    WriteIn(*msg, text.substr(0, 100), 50);
    ASSERT_TRUE(msg->Building());
    ASSERT_TRUE(msg->Seek(0, vorntypes::kSeekStart));
    EXPECT_FALSE(msg->Building());
    WriteIn(*msg, text, 50);
    EXPECT_FALSE(msg->Building());
    EXPECT_FALSE(msg->TakeTexts());
  }
  for (bool destroy : {false, true}) {
    auto msg = NewMessage("dropped");
    ASSERT_TRUE(msg);
    WriteIn(*msg, text.substr(0, 100), 50);
    ASSERT_TRUE(msg->Building());
    // The parse waits for the rest; the buffer ends it.
    EXPECT_FALSE(destroy ? msg->Destroy() : msg->Close());
    EXPECT_FALSE(msg->Building());
    EXPECT_FALSE(msg->TakeTexts());
    EXPECT_EQ(fs::exists(dir_ / "dropped"), !destroy);
    fs::remove(dir_ / "dropped");
  }
}

// A message may be header fields alone, without the empty line that
// starts a body: its texts are those of the same header with that line
// and an empty body, whether the last field ends its line or not.
TEST_F(ArrivingMessageTest, AHeaderAloneIsAMessageWithoutABody) {
  const struct {
    std::string alone, ended;
  } cases[] = {
      {"From: a@ex.com\r\nSubject: only a header\r\n",
       "From: a@ex.com\r\nSubject: only a header\r\n\r\n"},
      {"From: a@ex.com\r\nSubject: open",
       "From: a@ex.com\r\nSubject: open\r\n\r\n"},
      {"Subject: lf\nFrom: a@ex.com\n", "Subject: lf\nFrom: a@ex.com\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alone);
    std::ofstream(dir_ / "alone", std::ios::binary) << c.alone;
    std::ofstream(dir_ / "ended", std::ios::binary) << c.ended;
    auto alone = msgTextsOfFile(ctx_, dir_ / "alone");
    ASSERT_TRUE(alone) << alone.error().Text();
    auto ended = msgTextsOfFile(ctx_, dir_ / "ended");
    ASSERT_TRUE(ended) << ended.error().Text();
    EXPECT_EQ(alone->envelope, ended->envelope);
    EXPECT_EQ(alone->body, ended->body);
    EXPECT_EQ(alone->structure, ended->structure);
    EXPECT_EQ(alone->subject, ended->subject);
    EXPECT_NE(alone->envelope.find("\"ex.com\""), std::string::npos);
  }
}

// A file dropped after its directory moved (its folder renamed while the
// message arrived) goes from where the directory went; one moved into place
// under another name stays.
TEST_F(ArrivingMessageTest, DestroyFollowsItsMovedDirectory) {
  struct Case {
    std::string name;
    bool stored;  // moved into place before the Destroy
  };
  for (const Case& c : {Case{"dropped", false}, Case{"stored", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path tmp = dir_ / "tmp", moved = dir_ / "moved";
    fs::create_directory(tmp);
    int fd = ::open(tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto file = msgfile::NewFileReaderWriter(ctx_, tmp / "m", "m");
    ASSERT_TRUE(file);
    arrivingMessage msg(ctx_, std::move(*file), 0,
                        std::make_shared<const heldDir>(fd));
    ASSERT_EQ(msg.Write(std::string_view("x")).value_or(0), 1u);
    if (c.stored) fs::rename(tmp / "m", tmp / "m:2,");
    fs::rename(tmp, moved);
    EXPECT_FALSE(msg.Destroy());
    EXPECT_EQ(fs::exists(moved / "m:2,"), c.stored);
    EXPECT_FALSE(fs::exists(moved / "m"));
    fs::remove_all(moved);
  }
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
