// Accepted means on disk: a writer process is killed with SIGKILL right
// after adds returned, again and again, while several writers add at once;
// after each kill every add it reported is in the queue with its whole
// spool file, and no row names a cut file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "lib/commerr/commerr.h"
#include "plugin_smtpqueue_sqlitefiles/crash_message.h"
#include "plugin_smtpqueue_sqlitefiles/test_env.h"

extern char** environ;

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

constexpr int kRuns = 200;
constexpr int kWriters = 4;

// Starts the writer; answers its pid and the read end of its output.
std::pair<pid_t, int> StartWriter(std::string dir, int run) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string writers = std::to_string(kWriters),
              tag = "r" + std::to_string(run);
  char* argv[] = {const_cast<char*>(CRASH_WRITER), dir.data(), writers.data(),
                  tag.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, CRASH_WRITER, &actions, nullptr, argv, environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads whole lines from `fd` into `out` until `want` lines came or the
// pipe ends; answers false at the end of the pipe.
bool ReadLines(int fd, std::string& partial, std::vector<std::string>& out,
               size_t want) {
  char buf[4096];
  while (out.size() < want) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    partial.append(buf, n);
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      out.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  return true;
}

TEST(QueueCrashTest, EveryReturnedAddSurvivesSigkill) {
  testutil::QueueEnv q(/*open=*/false);
  std::mt19937 random(42);
  std::vector<std::string> confirmed;
  for (int run = 0; run < kRuns; ++run) {
    auto [pid, fd] = StartWriter(q.env().dir(), run);
    std::string partial;
    std::vector<std::string> lines;
    bool alive = ReadLines(fd, partial, lines, 1 + random() % 6);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(alive) << "writer ended on its own, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    // Lines written before the kill are still in the pipe.
    ReadLines(fd, partial, lines, SIZE_MAX);
    ::close(fd);
    confirmed.insert(confirmed.end(), lines.begin(), lines.end());
  }

  ASSERT_FALSE(q.queue().Open(q.ctx()));
  auto items = q.queue().GetQueueItems(q.ctx());
  ASSERT_TRUE(items);
  std::map<std::string, std::string> qid_of;
  for (const auto& item : *items) {
    // No row names a cut file.
    auto rw = q.queue().GetQueueItemReaderWriter(q.ctx(), item.QId);
    ASSERT_TRUE(rw) << item.MessageId;
    std::string want = CrashHeader(item.MessageId) + CrashBody(item.MessageId);
    std::string got = (*rw)->ReadAll().value_or("");
    EXPECT_TRUE(got == want) << item.MessageId << ": the spool file holds "
                             << got.size() << " of " << want.size() << " bytes";
    qid_of[item.MessageId] = item.QId;
  }
  for (const std::string& id : confirmed) {
    EXPECT_TRUE(qid_of.contains(id)) << id << " was accepted but is lost";
  }
  EXPECT_GE(confirmed.size(), size_t{kRuns});
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles
