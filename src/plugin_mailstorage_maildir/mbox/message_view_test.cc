/*
 * Checks the message view on a small file written anew for each test. The fixture's record, with
 * UID 42 and the file's path, is handed to each view, so the tests can tell whether parts inherit
 * it. They cover header lookup, parts reached by section number or in sequence, the file position,
 * closing, and messages cut off at or before the end of the header.
 */
#include "plugin_mailstorage_maildir/mbox/message_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

// Part 1 is plain text and part 2 a nested multipart whose only child is the image, which makes
// the image section 2.1. The two subject fields differ in case and value, to show which one a
// lookup answers.
const std::string kMessage =
    "Subject: first\r\n"
    "subject: second\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "one\r\n"
    "--b\r\n"
    "Content-Type: multipart/related; boundary=c\r\n"
    "\r\n"
    "--c\r\n"
    "Content-Type: image/png\r\n"
    "\r\n"
    "PNG\r\n"
    "--c--\r\n"
    "--b--\r\n";

class MessageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("mbox_view_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The temporary stream is flushed and closed at the end of this statement, before a test opens
    // the file. Binary mode keeps the CRLFs, and so the size, as written.
    std::ofstream(path_, std::ios::binary) << kMessage;
    info_.Uid = 42;
    info_.Params["path"] = path_.string();
  }
  void TearDown() override { fs::remove(path_); }

  std::shared_ptr<rawRfc822message> Open() {
    auto view = openRawRfc822message(info_, path_.string());
    EXPECT_TRUE(view.has_value());
    return view.value_or(nullptr);
  }

  fs::path path_;
  vorntypes::ImapMsgInfo info_;
};

TEST_F(MessageViewTest, HeaderAnswersTheFirstFieldOfAName) {
  auto header = Open()->GetHeader();
  EXPECT_EQ(header->Get("SUBJECT"), "first");
  EXPECT_EQ(header->Get("content-type"), header->Get("Content-Type"));
}

TEST_F(MessageViewTest, PartsCarryTheInfoButNoFile) {
  auto view = Open();
  EXPECT_EQ(view->GetInfo().Uid, 42u);
  // The numbers are followed from the outside in: second part of the message, then the first part
  // within that.
  auto part = view->GetPartBySectionNum({2, 1});
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetHeader()->Get("Content-Type"), "image/png");
  EXPECT_EQ(part->GetInfo().Uid, 42u);
  EXPECT_TRUE(commerr::Is(part->Close(), msgview::ErrInvalid));
  EXPECT_TRUE(commerr::Is(part->SeekBody(0, vorntypes::kSeekStart).error(),
                          msgview::ErrInvalid));
  EXPECT_TRUE(
      commerr::Is(part->GetDecodedText().error(), msgview::ErrNotAText));

  // The whole message found by section number has no file either.
  auto whole = Open()->GetPartBySectionNum({});
  EXPECT_EQ(whole->GetHeader()->Get("Subject"), "first");
  EXPECT_TRUE(commerr::Is(whole->Close(), msgview::ErrInvalid));

  // The view is a temporary that goes at the end of this statement, so the reader must itself keep
  // alive what it reads from.
  auto reader = Open()->MultipartReader();
  auto first = reader->NextPart();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->GetInfo().Uid, 42u);
  // The CRLF before a boundary line belongs to the boundary, so the body is "one" without a line
  // end.
  EXPECT_EQ((*first)->GetBody().value(), "one");
}

TEST_F(MessageViewTest, SeekBodyMovesTheFileAndCloseClosesIt) {
  auto view = Open();
  // The position counts from the start of the file, header included, so the end is the size of the
  // whole message.
  EXPECT_EQ(view->SeekBody(0, vorntypes::kSeekEnd).value(),
            static_cast<int64_t>(kMessage.size()));
  vorntypes::ImapMsgInfo other;
  other.Uid = 7;
  view->SetInfo(other);
  EXPECT_EQ(view->GetInfo().Uid, 7u);
  ASSERT_FALSE(view->Close());
  EXPECT_TRUE(commerr::Is(view->Close(), msgview::ErrInvalid));
  EXPECT_FALSE(view->SeekBody(0, vorntypes::kSeekStart).has_value());
}

TEST_F(MessageViewTest, OpeningFails) {
  auto missing = openRawRfc822message(info_, path_.string() + ".none");
  ASSERT_FALSE(missing.has_value());
  // The system error number can still be read from the error after tracing.
  EXPECT_EQ(commerr::Errno(missing.error()), ENOENT);
}

TEST_F(MessageViewTest, HeaderFieldsAloneAreAMessageWithoutABody) {
  // `ended` is empty where the file stops before the header's empty line, even if the last field's
  // own line is complete. In the folded case the line break goes and the space after it stays,
  // giving "folded line".
  const struct {
    std::string file;
    std::string subject;
    std::string ended;  // the header's empty line, when it has one
  } cases[] = {
      {"Subject: cut", "cut", ""},
      {"Subject: cut\r\n", "cut", ""},
      {"Subject: cut\n", "cut", ""},
      {"From: a@x.test\r\nSubject: folded\r\n line", "folded line", ""},
      {"Subject: cut\r\n\r\n", "cut", "\r\n"},
      {"Subject: cut\n\n", "cut", "\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.file;
    auto view = Open();
    ASSERT_NE(view, nullptr) << c.file;
    EXPECT_EQ(view->GetHeader()->Get("Subject"), c.subject) << c.file;
    EXPECT_EQ(view->HeaderEndLine(), c.ended) << c.file;
    // The whole message found by section number is the same message.
    EXPECT_EQ(view->GetPartBySectionNum({})->HeaderEndLine(), c.ended)
        << c.file;
    // "?" is an answer no case expects, so a failed read shows as a mismatch and not as an empty
    // body.
    EXPECT_EQ(view->GetBody().value_or("?"), "") << c.file;
    // The view's file is the stored one, the supplied header end aside.
    EXPECT_EQ(view->SeekBody(0, vorntypes::kSeekEnd).value_or(-1),
              static_cast<int64_t>(c.file.size()))
        << c.file;
    EXPECT_FALSE(view->Close()) << c.file;
  }
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
