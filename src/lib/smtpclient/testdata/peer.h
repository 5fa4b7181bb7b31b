// Runs testdata/peer.py (a scripted aiosmtpd server on loopback) for one
// test and reads what it reports about each finished connection.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace vorn::smtpclient::testing {

// Owns the child process and two pipes: closing its input tells it to stop, and its output carries
// one JSON document per line. The first line gives the port, which the constructor consumes, so
// Session() sees only the reports after it.
class Peer {
 public:
  explicit Peer(const std::string& scenario,
                const std::string& host = "127.0.0.1", int port = 0)
      : host_(host) {
    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the copies made below as descriptors 0 and 1. If it also
    // inherited the write end of its own input, it would not see that input end, and the
    // destructor would wait forever.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = VORN_SMTP_PEER;
    std::string port_text = std::to_string(port);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"),
                    script.data(),
                    const_cast<char*>(scenario.c_str()),
                    host_.data(),
                    port_text.data(),
                    nullptr};
    // argv[0] is a full path, as posix_spawn does not search PATH.
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      ADD_FAILURE() << "spawning the peer failed";
      // The pid is unspecified after a failed spawn; zero keeps the destructor from waiting on it.
      pid_ = 0;
      return;
    }
    // Blocks until the child reports its port, so a test can connect as soon as the constructor
    // returns. A timeout yields an empty object and so port 0.
    port_ = Next(std::chrono::seconds(20)).value("port", 0);
    EXPECT_NE(port_, 0) << "the peer did not start";
  }

  ~Peer() {
    ::close(stdin_);  // the peer ends at the end of its input
    // Must follow the close of stdin_, or both processes would wait for each other.
    if (pid_ != 0) ::waitpid(pid_, nullptr, 0);
    ::close(stdout_);
  }

  int port() const { return port_; }
  std::string addr() const { return host_ + ":" + std::to_string(port_); }

  // The report of the next connection that ended: "c2s" and "s2c" (the
  // bytes each side sent), "messages" and "tls".
  nlohmann::json Session() { return Next(std::chrono::seconds(10)); }

 private:
  nlohmann::json Next(std::chrono::milliseconds wait) {
    // One deadline covers all the reads, so output arriving in small pieces cannot stretch the
    // wait.
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      // Looks in the buffer before polling, since one read may have brought several reports and
      // the pipe may have nothing more to signal.
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return nlohmann::json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, left.count()) <= 0) {
        ADD_FAILURE() << "no report from the peer";
        return nlohmann::json::object();
      }
      char chunk[65536];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        ADD_FAILURE() << "the peer ended";
        return nlohmann::json::object();
      }
      // May end in the middle of a report; the loop reads on until a line feed is there.
      buf_.append(chunk, n);
    }
  }

  std::string host_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::string buf_;
};

}  // namespace vorn::smtpclient::testing
