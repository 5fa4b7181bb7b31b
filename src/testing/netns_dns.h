// A network namespace of a test's own with a DNS server in it, for tests of
// code that asks DNS. The namespace has only a loopback interface (all of
// 127.0.0.0/8 is usable there) and its resolver configuration names the
// server (dnsmasq) on its 127.0.0.1. The server answers from the records it
// is given and for nothing else. Everything is removed again at the end,
// also when the test fails.
//
// The code under test runs inside the namespace: a test re-runs its own
// binary there with RunThisTestInside() and does its checks when
// IsInside() answers true.
#pragma once

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace vorn::testing {

// Set in the copy of a test binary that runs inside the namespace.
inline constexpr char kNetnsInsideEnv[] = "VORN_TEST_NETNS";

// The output (stdout and stderr) and exit code of a shell command.
inline std::pair<std::string, int> Shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"popen failed", -1};
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) {
    out.append(buf.data(), n);
  }
  int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class NetnsDns {
 public:
  // `records` are dnsmasq options that define what the server answers
  // ("--host-record=...", "--mx-host=...", "--txt-record=...", "--local=/
  // zone/" for zones answered with no such name); `probe` is a host name
  // among them, asked to learn that the server is up.
  NetnsDns(std::string prefix, std::vector<std::string> records,
           std::string probe)
      : name_(fmt::format("{}-{}", prefix, ::getpid())),
        records_(std::move(records)),
        probe_(std::move(probe)) {}
  NetnsDns(const NetnsDns&) = delete;
  NetnsDns& operator=(const NetnsDns&) = delete;

  ~NetnsDns() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (created_) Shell("ip netns del " + name_);
    std::filesystem::remove_all(EtcDir());
    if (!work_.empty()) std::filesystem::remove_all(work_);
  }

  static bool IsInside() { return std::getenv(kNetnsInsideEnv) != nullptr; }

  const std::string& name() const { return name_; }
  // A directory of the test's own, removed at the end.
  const std::filesystem::path& work() const { return work_; }

  // Sets the namespace up; the failure's text, or "".
  std::string Start() {
    auto [out, rc] = Shell("ip netns add " + name_);
    if (rc != 0) return "ip netns add: " + out;
    created_ = true;
    std::tie(out, rc) = Shell(Exec("ip link set lo up"));
    if (rc != 0) return "lo up: " + out;
    std::filesystem::create_directories(EtcDir());
    std::ofstream(EtcDir() / "resolv.conf")
        << "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n";
    work_ = std::filesystem::temp_directory_path() / name_;
    std::filesystem::create_directories(work_);
    if (std::string err = SpawnServer(); !err.empty()) return err;
    return AwaitServer();
  }

  // `command` run inside the namespace.
  std::string Exec(const std::string& command) const {
    return fmt::format("ip netns exec {} {}", name_, command);
  }

  // Runs this binary again inside the namespace, only the current test, and
  // checks that it passed there.
  void RunThisTestInside(const std::string& env = "") const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto [out, rc] = Shell(Exec(
        fmt::format("env {}=1 {} {} --gtest_filter={}.{}", kNetnsInsideEnv, env,
                    std::filesystem::read_symlink("/proc/self/exe").string(),
                    info->test_suite_name(), info->name())));
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }

 private:
  std::filesystem::path EtcDir() const {
    return std::filesystem::path("/etc/netns") / name_;
  }

  std::string SpawnServer() {
    std::vector<std::string> args = {
        "ip",
        "netns",
        "exec",
        name_,
        "dnsmasq",
        "--keep-in-foreground",
        "--conf-file=/dev/null",
        "--no-resolv",
        "--no-hosts",
        "--no-poll",
        "--bind-interfaces",
        "--listen-address=127.0.0.1",
        "--port=53",
        "--user=root",
        "--log-queries",
        "--log-facility=" + (work_ / "dnsmasq.log").string()};
    args.insert(args.end(), records_.begin(), records_.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (int rc = ::posix_spawnp(&server_, "ip", nullptr, nullptr, argv.data(),
                                environ);
        rc != 0) {
      server_ = 0;
      return fmt::format("spawning dnsmasq: {}", std::strerror(rc));
    }
    return "";
  }

  // Waits until the server answers for the probe name.
  std::string AwaitServer() {
    std::string out;
    for (int i = 0; i < 50; ++i) {
      int rc;
      std::tie(out, rc) = Shell(Exec(fmt::format("getent hosts {}", probe_)));
      if (rc == 0) return "";
      if (::waitpid(server_, nullptr, WNOHANG) == server_) {
        server_ = 0;
        return "dnsmasq ended: " + out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "dnsmasq does not answer: " + out;
  }

  std::string name_;
  std::vector<std::string> records_;
  std::string probe_;
  std::filesystem::path work_;
  bool created_ = false;
  pid_t server_ = 0;
};

}  // namespace vorn::testing
