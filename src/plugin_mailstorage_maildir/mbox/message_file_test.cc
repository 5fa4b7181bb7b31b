/*
 * Drives the read-write message buffer against real files in a scratch directory that is emptied
 * before a test and removed after it. The tests look at a call's effect through the buffer and,
 * where it matters, through the filesystem too. Sync, Close, ReOpen and Destroy answer an error
 * that is false on success, hence the ASSERT_FALSE around calls that should work. The later tests
 * pin down what remains on disk when a buffer is closed, destroyed or its file renamed.
 */
#include "plugin_mailstorage_maildir/mbox/message_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/commerr/commerr.h"
#include "lib/msgview/entity_view.h"
#include "testing/files.h"

namespace vorn::mdir::mbox {
namespace {

namespace fs = std::filesystem;

class FileReaderWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs apart; what an earlier run with the
    // same id left behind is removed before the directory is made.
    dir_ = fs::temp_directory_path() /
           ("mbox_file_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<fileReaderWriter> Open(const std::string& name) {
    auto rw = newFileReaderWriter(context::Context::Background(),
                                  (dir_ / name).string(), name);
    EXPECT_TRUE(rw.has_value());
    return rw.value_or(nullptr);
  }

  static std::string ReadAll(fileReaderWriter& rw) {
    auto all = rw.ReadAll();
    EXPECT_TRUE(all.has_value());
    return all.value_or("");
  }

  fs::path dir_;
};

TEST_F(FileReaderWriterTest, NewFileIsPrivateAndEmpty) {
  auto rw = Open("new:2,");
  EXPECT_EQ(rw->Name(), (dir_ / "new:2,").string());
  EXPECT_EQ(rw->FileName(), "new:2,");
  EXPECT_TRUE(rw->GetFlags().empty());
  EXPECT_EQ(rw->Size().value(), 0);
  struct stat st;
  ASSERT_EQ(::stat(rw->Name().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = "Subject: x\r\n\r\nbody\r\n";
  EXPECT_EQ(rw->Write(text).value(), text.size());
  ASSERT_FALSE(rw->Sync());
  EXPECT_EQ(rw->Size().value(), static_cast<int64_t>(text.size()));
  // The text is 20 bytes, 14 of them header and empty line, so six back from the end is offset 14,
  // the first byte of the body.
  EXPECT_EQ(rw->Seek(-6, vorntypes::kSeekEnd).value(),
            static_cast<int64_t>(text.size() - 6));
  EXPECT_EQ(ReadAll(*rw), "body\r\n");
  char byte;
  // ReadAll left the position at the end, where a read reports ErrEOF as an error and not as a
  // count of zero.
  auto eof = rw->Read(std::span(&byte, 1));
  EXPECT_TRUE(commerr::Is(eof.error(), commerr::ErrEOF));
}

TEST_F(FileReaderWriterTest, ExistingFileKeepsItsContent) {
  std::ofstream(dir_ / "old") << "0123456789";
  auto rw = Open("old");
  // Opening neither truncates the file nor moves to its end: the two bytes replace "01" and the
  // other eight stay.
  EXPECT_EQ(rw->Write(std::string_view("ab")).value(), 2u);
  // The write left the position at 2, so without this seek the read would miss "ab".
  ASSERT_EQ(rw->Seek(0, vorntypes::kSeekStart).value(), 0);
  EXPECT_EQ(ReadAll(*rw), "ab23456789");
}

TEST_F(FileReaderWriterTest, FlagsAndParams) {
  auto rw = Open("m");
  rw->SetFlags({"\\Seen", "work"});
  EXPECT_EQ(rw->GetFlags(), (std::vector<std::string>{"\\Seen", "work"}));
  // The entry lands in the map this one call answers; the next call's map is empty again.
  rw->GetParams()["path"] = std::string("x");
  EXPECT_TRUE(rw->GetParams().empty());
}

TEST_F(FileReaderWriterTest, ReOpenStartsAgainAtZero) {
  auto rw = Open("m");
  ASSERT_TRUE(rw->Write(std::string_view("hello")).has_value());
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_EQ(ReadAll(*rw), "hello");
  // A file removed meanwhile is made anew.
  fs::remove(dir_ / "m");
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_TRUE(fs::exists(dir_ / "m"));
  EXPECT_EQ(rw->Size().value(), 0);
}

TEST_F(FileReaderWriterTest, CloseAndDestroy) {
  auto rw = Open("gone");
  ASSERT_FALSE(rw->Destroy());
  EXPECT_FALSE(fs::exists(dir_ / "gone"));

  rw = Open("closed");
  ASSERT_FALSE(rw->Close());
  EXPECT_TRUE(commerr::Is(rw->Close(), msgview::ErrInvalid));
  // Destroying a closed buffer fails on the close and keeps the file.
  auto err = rw->Destroy();
  // The error carries a trace and still matches the sentinel, so callers can test for ErrInvalid
  // after it has been wrapped.
  EXPECT_TRUE(commerr::Is(err, msgview::ErrInvalid));
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_TRUE(fs::exists(dir_ / "closed"));
  EXPECT_TRUE(commerr::Is(rw->ReOpen(), msgview::ErrInvalid));
}

TEST_F(FileReaderWriterTest, DestroyAfterMoveFailsAndKeepsTheMovedFile) {
  auto rw = Open("tmpname");
  ASSERT_TRUE(rw->Write(std::string_view("m")).has_value());
  fs::rename(dir_ / "tmpname", dir_ / "curname");
  // The buffer keeps the path it was opened with and does not follow the rename, so Destroy looks
  // for the old name and fails with ENOENT.
  EXPECT_EQ(rw->Name(), (dir_ / "tmpname").string());
  auto err = rw->Destroy();
  ASSERT_TRUE(err);
  EXPECT_EQ(commerr::Errno(err), ENOENT);
  EXPECT_EQ(testing::ReadFile(dir_ / "curname"), "m");
}

TEST_F(FileReaderWriterTest, OpenFailureIsTraced) {
  auto rw = newFileReaderWriter(context::Context::Background(),
                                (dir_ / "no" / "such").string(), "such");
  ASSERT_FALSE(rw.has_value());
  EXPECT_EQ(commerr::Errno(rw.error()), ENOENT);
  EXPECT_TRUE(commerr::IsTracedError(rw.error()));
}

}  // namespace
}  // namespace vorn::mdir::mbox
