/*
 * Runs the message file buffer and the read-only file against real files in a temporary directory,
 * checking results through the file system as well as through the calls themselves. The fixture
 * gives each test its own directory, and most tests get their buffer from its New helper. Reads,
 * writes and seeks move one position, so a test seeks or reopens between writing a text and
 * reading it back. Failures are told apart by errno, where the system refused, or by ErrInvalid,
 * where a closed object did.
 */
#include "lib/msgfile/msgfile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/commerr/commerr.h"
#include "lib/msgview/entity_view.h"
#include "testing/files.h"

namespace vorn::msgfile {
namespace {

namespace fs = std::filesystem;

// The directory name holds the process id and the test name, so tests running at once in separate
// processes do not meet in one directory.
class MsgFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("msgfile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a directory of this name, and New would then
    // open its old files instead of creating empty ones.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<fileReaderWriter> New(const std::string& name) {
    auto rw = NewFileReaderWriter(context::Context::Background(),
                                  (dir_ / name).string(), name);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that has a result.
    EXPECT_TRUE(rw.has_value());
    return rw.value_or(nullptr);
  }

  // Reads from the current position to the end, not from the start of the file; a failed read
  // marks the test failed and yields an empty string.
  static std::string ReadAll(fileReaderWriter& rw) {
    auto all = rw.ReadAll();
    EXPECT_TRUE(all.has_value());
    return all.value_or("");
  }

  fs::path dir_;
};

TEST_F(MsgFileTest, NewFileIsPrivateAndEmpty) {
  auto rw = New("new:2,");
  EXPECT_EQ(rw->Name(), (dir_ / "new:2,").string());
  EXPECT_EQ(rw->FileName(), "new:2,");
  EXPECT_TRUE(rw->GetFlags().empty());
  EXPECT_EQ(rw->Size().value(), 0);
  struct stat st;
  ASSERT_EQ(::stat(rw->Name().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = "Subject: x\r\n\r\nbody\r\n";
  EXPECT_EQ(rw->Write(text).value(), text.size());
  // An error converts to true when it is set, so ASSERT_FALSE on a call that returns one means the
  // call succeeded.
  ASSERT_FALSE(rw->Sync());
  EXPECT_EQ(rw->Size().value(), static_cast<int64_t>(text.size()));
  // The text is 20 bytes long and its last 6 are the body line, so the seek lands on offset 14,
  // just past the blank line.
  EXPECT_EQ(rw->Seek(-6, vorntypes::kSeekEnd).value(),
            static_cast<int64_t>(text.size() - 6));
  EXPECT_EQ(ReadAll(*rw), "body\r\n");
  char byte;
  auto eof = rw->Read(std::span(&byte, 1));
  EXPECT_TRUE(commerr::Is(eof.error(), commerr::ErrEOF));
  // An empty buffer gets a count of 0 even here at the end of the file, where asking for one byte
  // gives ErrEOF.
  EXPECT_EQ(rw->Read(std::span(&byte, 0)).value(), 0u);
  EXPECT_EQ(commerr::Errno(rw->Seek(0, 7).error()), EINVAL);
}

TEST_F(MsgFileTest, OpeningNeverTruncatesAndOnlyNewCreates) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before New opens it.
  std::ofstream(dir_ / "old") << "0123456789";
  auto rw = New("old");
  // The write starts at offset 0 and replaces two bytes, leaving the other eight: 0123456789
  // becomes ab23456789.
  EXPECT_EQ(rw->Write(std::string_view("ab")).value(), 2u);
  ASSERT_EQ(rw->Seek(0, vorntypes::kSeekStart).value(), 0);
  EXPECT_EQ(ReadAll(*rw), "ab23456789");

  auto again = OpenFileReaderWriter(context::Context::Background(),
                                    (dir_ / "old").string(), "old");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ReadAll(**again), "ab23456789");

  // Each open failure carries its errno and a trace.
  const std::vector<std::pair<std::string, bool>> failing = {
      {(dir_ / "missing").string(), false},
      {(dir_ / "no" / "such").string(), true},
  };
  // The first path lacks only the file and is opened without creating; the second lacks its parent
  // directory, which the creating open does not make either.
  for (const auto& [path, create] : failing) {
    SCOPED_TRACE(path);
    auto failed =
        create
            ? NewFileReaderWriter(context::Context::Background(), path, "x")
            : OpenFileReaderWriter(context::Context::Background(), path, "x");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(commerr::Errno(failed.error()), ENOENT);
    EXPECT_TRUE(commerr::IsTracedError(failed.error()));
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(MsgFileTest, FlagsAndParamsStayInMemory) {
  auto rw = New("m");
  rw->SetFlags({"\\Seen", "work"});
  EXPECT_EQ(rw->GetFlags(), (std::vector<std::string>{"\\Seen", "work"}));
  rw->GetParams()["path"] = std::string("x");
  EXPECT_TRUE(rw->GetParams().empty());
  // The size is still 0, so neither the flags nor the params reached the file.
  EXPECT_EQ(rw->Size().value(), 0);
}

TEST_F(MsgFileTest, ReOpenStartsAgainAtZero) {
  auto rw = New("m");
  ASSERT_TRUE(rw->Write(std::string_view("hello")).has_value());
  // The write left the position at 5, where ReadAll would find nothing; reopening puts it back to
  // 0.
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_EQ(ReadAll(*rw), "hello");
  // A closed buffer opens again.
  ASSERT_FALSE(rw->Close());
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_EQ(ReadAll(*rw), "hello");
  // A file removed meanwhile is made anew.
  fs::remove(dir_ / "m");
  ASSERT_FALSE(rw->ReOpen());
  EXPECT_TRUE(fs::exists(dir_ / "m"));
  // The five bytes went with the removed file; the new one at the same path starts empty.
  EXPECT_EQ(rw->Size().value(), 0);
}

// Close and Destroy may be repeated in any order, and a file that has
// already gone (moved into place, or removed) leaves Destroy nothing to do.
TEST_F(MsgFileTest, CloseAndDestroyAreRepeatable) {
  using Step = std::function<commerr::Error(fileReaderWriter&)>;
  const Step close = [](fileReaderWriter& rw) { return rw.Close(); };
  const Step destroy = [](fileReaderWriter& rw) { return rw.Destroy(); };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool moved_away;
  };
  const std::vector<Case> cases = {
      {"destroy", {destroy}, false},
      {"close twice then destroy", {close, close, destroy}, false},
      {"destroy twice", {destroy, destroy}, false},
      {"destroy after the file moved", {destroy}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rw = New("tmpname");
    ASSERT_TRUE(rw->Write(std::string_view("m")).has_value());
    // The rename happens while the buffer is open. The buffer keeps its old path, so Destroy finds
    // nothing there and must leave the file under its new name alone.
    if (c.moved_away) fs::rename(dir_ / "tmpname", dir_ / "curname");
    for (const Step& step : c.steps) EXPECT_FALSE(step(*rw));
    EXPECT_FALSE(fs::exists(dir_ / "tmpname"));
    EXPECT_EQ(rw->Name(), (dir_ / "tmpname").string());
    if (c.moved_away) {
      EXPECT_EQ(testing::ReadFile(dir_ / "curname"), "m");
    }
    // The cases share one directory, so the moved file is cleared for the next one. Removing a
    // path that does not exist is no error here.
    fs::remove(dir_ / "curname");
  }
}

TEST_F(MsgFileTest, ADestroyThatCannotRemoveFailsTraced) {
  auto rw = New("d");
  fs::remove(dir_ / "d");
  fs::create_directory(dir_ / "d");  // unlink fails on a directory
  auto err = rw->Destroy();
  ASSERT_TRUE(err);
  // Linux reports EISDIR for unlink on a directory, where POSIX names EPERM, so this value ties
  // the test to Linux.
  EXPECT_EQ(commerr::Errno(err), EISDIR);
  EXPECT_TRUE(commerr::IsTracedError(err));
}

// A closed buffer refuses to touch its old descriptor number, which may
// belong to another file by then.
TEST_F(MsgFileTest, AClosedBufferRefusesEveryOperation) {
  auto rw = New("closed");
  ASSERT_TRUE(rw->Write(std::string_view("keep")).has_value());
  ASSERT_FALSE(rw->Close());
  char byte;
  // The calls run in order while this table is built; the loop below only looks at the errors they
  // left.
  const std::vector<std::pair<std::string, commerr::Error>> cases = {
      {"read", rw->Read(std::span(&byte, 1)).error()},
      {"read all", rw->ReadAll().error()},
      {"write", rw->Write(std::string_view("x")).error()},
      {"seek", rw->Seek(0, vorntypes::kSeekStart).error()},
      {"size", rw->Size().error()},
      {"sync", rw->Sync()},
  };
  for (const auto& [name, err] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(commerr::Is(err, msgview::ErrInvalid));
  }
  EXPECT_EQ(testing::ReadFile(dir_ / "closed"), "keep");
}

TEST_F(MsgFileTest, ReadOnlyFileReadsSeeksAndClosesOnce) {
  std::ofstream(dir_ / "ro") << "0123456789";
  auto ro = readOnlyFile::Open((dir_ / "ro").string());
  ASSERT_TRUE(ro.has_value());
  EXPECT_EQ((*ro)->Seek(4, vorntypes::kSeekStart).value(), 4);
  char buf[3];
  ASSERT_EQ((*ro)->Read(buf).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "456");
  ASSERT_FALSE((*ro)->Close());
  // Unlike the read/write buffer, whose Close may be repeated, a second Close here is an error.
  EXPECT_TRUE(commerr::Is((*ro)->Close(), msgview::ErrInvalid));
  EXPECT_TRUE(commerr::Is((*ro)->Read(buf).error(), msgview::ErrInvalid));

  auto missing = readOnlyFile::Open((dir_ / "none").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(commerr::Errno(missing.error()), ENOENT);
}

// Only a regular file opens as an existing message file: a link is not
// followed to the file it names, and a FIFO is neither waited on (which
// would hold the opener until a writer came) nor read; a directory and a
// socket are no message either. Each fails as a file that is not there.
TEST_F(MsgFileTest, OnlyARegularFileOpensAsAMessage) {
  std::ofstream(dir_ / "target") << "elsewhere";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{.sun_family = AF_UNIX};
  (dir_ / "sock").string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Binding creates the socket's file, which stays in the directory after the descriptor is
  // closed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  // An open that waited on the FIFO would hang the test here rather than fail it.
  for (const char* name : {"link", "fifo", "dir", "sock"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    auto ro = readOnlyFile::Open(path);
    ASSERT_FALSE(ro.has_value());
    EXPECT_EQ(commerr::Errno(ro.error()), ENOENT);
    auto rw = OpenFileReaderWriter(context::Context::Background(), path, name);
    ASSERT_FALSE(rw.has_value());
    EXPECT_EQ(commerr::Errno(rw.error()), ENOENT);
  }
  EXPECT_EQ(testing::ReadFile(dir_ / "target"), "elsewhere");
}

}  // namespace
}  // namespace vorn::msgfile
