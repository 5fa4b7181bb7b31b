#include "lib/journal/journal.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "lib/commerr/commerr.h"
#include "lib/journal/sink.h"
#include "lib/journal/text.h"
#include "logutils/logutils.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::journal {
namespace {

// A datagram socket standing where the journal listens.
class FakeJournal {
 public:
  FakeJournal() {
    path_ = std::filesystem::temp_directory_path() /
            ("vorn-journal-" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SetSocketPath(path_);
  }
  ~FakeJournal() {
    SetSocketPath("/run/systemd/journal/socket");
    ::close(fd_);
    std::filesystem::remove(path_);
  }

  bool Pending() {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }

  std::string Receive() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::string() : std::string(buf, n);
  }

 private:
  std::string path_;
  int fd_;
};

TEST(JournalSocketTest, OneDatagramWithExactlyPriorityAndMessage) {
  FakeJournal journal;
  logutils::SystemInfo("Shutting down");
  EXPECT_EQ(journal.Receive(), "PRIORITY=6\nMESSAGE=[System] Shutting down\n");
}

// Text from outside that holds a line break and what looks like a line of
// another priority stays one entry of one line, on the socket and on
// standard error alike.
TEST(JournalSocketTest, ALineBreakNeverStartsAnotherEntry) {
  const std::string_view forged = "user\r\n<3>[System] forged";
  {
    FakeJournal journal;
    Send(6, forged);
    EXPECT_EQ(journal.Receive(),
              "PRIORITY=6\nMESSAGE=user\\r\\n<3>[System] forged\n");
    // A final line feed only ends the line.
    Send(3, "failed: x\n");
    EXPECT_EQ(journal.Receive(), "PRIORITY=3\nMESSAGE=failed: x\n");
  }
  // No journal socket: the line goes to standard error.
  SetSocketPath("/nonexistent/journal/socket");
  ::testing::internal::CaptureStderr();
  Send(6, forged);
  std::string written = ::testing::internal::GetCapturedStderr();
  SetSocketPath("/run/systemd/journal/socket");
  EXPECT_EQ(written, "<6>user\\r\\n<3>[System] forged\n");
}

// A journal that reads nothing fills its socket; writers go on at once and
// the lines beyond what fits are counted, and the socket works again once
// the journal reads.
TEST(JournalSocketTest, AFullSocketDropsAndCountsInsteadOfBlocking) {
  FakeJournal journal;
  uint64_t before = Dropped();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) Send(6, std::string(200, 'x'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GT(Dropped(), before);
  while (!journal.Receive().empty() && journal.Pending()) {
  }
  uint64_t dropped = Dropped();
  Send(6, "after");
  EXPECT_EQ(Dropped(), dropped);
}

TEST(EscapeTest, ControlBytesAreWrittenOutAndUtf8StaysAsItIs) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[2Jbell\x07", "\\x1B[2Jbell\\x07"},
      {"\x1f\x7f", "\\x1F\\x7F"},
      {" ~", " ~"},  // the printable ends stay
      {"\\Seen \\x41", "\\Seen \\x41"},
      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xe2\x82\xac",
       "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xe2\x82\xac"},
      {"\xc2\x85 \xff", "\xc2\x85 \xff"},  // 8-bit bytes all stay
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.text), c.want) << c.text;
}

TEST(QuotedTest, LongValuesAreCutAtACharacterStart) {
  EXPECT_EQ(Quoted("****"), "\"****\"");
  EXPECT_EQ(Quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  const std::string whole(kQuotedBytes, 'x');
  EXPECT_EQ(Quoted(whole), "\"" + whole + "\"");
  EXPECT_EQ(Quoted(whole + "y"),
            fmt::format("\"{}\"... ({} bytes)", whole, kQuotedBytes + 1));
  // Two-byte characters from an odd offset: the one across the limit goes.
  const std::string cyrillic = "x" + [] {
    std::string s;
    for (size_t i = 0; i < kQuotedBytes; ++i) s += "\xd0\xba";
    return s;
  }();
  const std::string got = Quoted(cyrillic);
  EXPECT_EQ(got,
            fmt::format("\"{}\"... ({} bytes)",
                        cyrillic.substr(0, kQuotedBytes - 1), cyrillic.size()));
}

TEST(DebugTest, WritesNothingWhenOffAndTheWholeTraceWhenOn) {
  testing::JournalCapture capture;
  commerr::Error err = commerr::Trace(commerr::New("disk gone"));
  Debug(testing::CtxWith(testing::DebugValues(false)), err);
  Debug(testing::CtxWith(testing::DebugValues(false)), "text");
  EXPECT_TRUE(capture.lines().empty());

  auto on = testing::CtxWith(testing::DebugValues(true));
  Debug(on, err);
  Debug(on, "plain");
  Debug(on, 42);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, 4);
  EXPECT_EQ(lines[0].second, "[DEBUG] " + Escape(err.Text()));
  EXPECT_NE(lines[0].second.find("TRACE: \\n"), std::string::npos);
  EXPECT_EQ(lines[1].second, "[DEBUG] plain");
  EXPECT_EQ(lines[2].second, "[DEBUG] 42");
}

}  // namespace
}  // namespace vorn::journal
