// A real milter for tests: tests/milter/test_milter.py (libmilter through
// its Python binding) started on a free loopback port with a script of
// answers, stopped when this object goes. The script keys are described in
// that file; every step the milter saw can be read back.
//
//   vorn::testing::TestMilter milter(nlohmann::json{{"rcpt", "reject"}});
//   ASSERT_EQ(milter.error(), "");
//   ... point "MilterHostPort" at milter.addr() ...
//   for (const auto& step : milter.Steps()) ...
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace vorn::testing {

class TestMilter {
 public:
  // One step the milter saw: its name ("connect", "helo", "mail", "rcpt",
  // "header", "eoh", "body", "eom", "abort", "close") and arguments, and
  // the number of the connection it belongs to, from 1.
  struct Step {
    int conn = 0;
    std::string step;
    nlohmann::json args;
  };

  explicit TestMilter(const nlohmann::json& script = nlohmann::json::object()) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-milter-XXXXXX")
            .string();
    dir_ = ::mkdtemp(tmpl.data());
    record_ = dir_ + "/record.jsonl";
    std::ofstream(dir_ + "/script.json") << script.dump();
    error_ = Start();
  }
  ~TestMilter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    std::filesystem::remove_all(dir_);
  }
  TestMilter(const TestMilter&) = delete;
  TestMilter& operator=(const TestMilter&) = delete;

  // Empty when the milter runs; else why it does not.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "127.0.0.1:<port>", the form of "MilterHostPort".
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // The steps seen so far, in order. The milter records a step before it
  // answers, so after the client has its answer the step is here.
  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;  // a line being written
      steps.push_back(
          {j["conn"].get<int>(), j["step"].get<std::string>(), j["args"]});
    }
    return steps;
  }

 private:
  std::string Start() {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script =
        std::string(VORN_SOURCE_DIR) + "/tests/milter/test_milter.py";
    std::string spec = "@" + dir_ + "/script.json";
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                               script.data(), spec.data(), record_.data(),
                               nullptr};
    int rc =
        ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      pid_ = 0;
      return "spawning the test milter failed";
    }
    // The first line of its output: "READY <port>".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&p, 1, left.count()) <= 0) {
        return "the test milter did not start in time";
      }
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "the test milter ended: " + line;
      line.append(buf, n);
    }
    if (!line.starts_with("READY ")) return "unexpected output: " + line;
    port_ = std::stoi(line.substr(6));
    return "";
  }

  std::string dir_;
  std::string record_;
  std::string error_;
  pid_t pid_ = 0;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace vorn::testing
