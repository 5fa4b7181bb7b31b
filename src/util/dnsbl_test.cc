#include "util/dnsbl.h"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn::util {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Set in the copy of this test that runs inside the namespace.
constexpr char kInsideEnv[] = "VORN_DNSBL_NETNS";

// The zones the test server lists 127.0.0.2 in, in the order of the
// built-in list, and a host name that resolves to that address. Two more
// zones answer for it without listing it (see SpawnServer).
const std::vector<std::string> kListingZones = {std::string(kDnsblZones[1]),
                                                std::string(kDnsblZones[3]),
                                                std::string(kDnsblZones[6])};
constexpr char kClientHost[] = "client.dnsbl-test.example";

std::pair<std::string, int> Shell(const std::string& command) {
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

// A network namespace of its own with only a loopback interface, whose
// resolver configuration names a DNS server (dnsmasq) on its 127.0.0.1.
// The server answers for the listing zones and the client host name and
// for nothing else. Everything is removed again at the end, also when the
// test fails.
class NetnsDns {
 public:
  NetnsDns() : name_(fmt::format("vorn-dnsbl-{}", ::getpid())) {}
  NetnsDns(const NetnsDns&) = delete;
  NetnsDns& operator=(const NetnsDns&) = delete;

  ~NetnsDns() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (created_) Shell("ip netns del " + name_);
    fs::remove_all(EtcDir());
    fs::remove_all(work_);
  }

  const std::string& name() const { return name_; }

  // Sets the namespace up; the failure's text, or "".
  std::string Start() {
    auto [out, rc] = Shell("ip netns add " + name_);
    if (rc != 0) return "ip netns add: " + out;
    created_ = true;
    std::tie(out, rc) = Shell(Exec("ip link set lo up"));
    if (rc != 0) return "lo up: " + out;
    fs::create_directories(EtcDir());
    std::ofstream(EtcDir() / "resolv.conf")
        << "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n";
    work_ = fs::temp_directory_path() / name_;
    fs::create_directories(work_);
    if (std::string err = SpawnServer(); !err.empty()) return err;
    return AwaitServer();
  }

  // `command` run inside the namespace.
  std::string Exec(const std::string& command) const {
    return fmt::format("ip netns exec {} {}", name_, command);
  }

 private:
  fs::path EtcDir() const { return fs::path("/etc/netns") / name_; }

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
        "--log-facility=" + (work_ / "dnsmasq.log").string(),
        fmt::format("--host-record={},127.0.0.2", kClientHost)};
    for (std::string_view zone : kDnsblZones) {
      args.push_back(fmt::format("--local=/{}/", zone));
    }
    for (const std::string& zone : kListingZones) {
      args.push_back(fmt::format("--host-record=2.0.0.127.{},127.0.0.2", zone));
    }
    // Answers that list nothing: a zone's refusal, and an address that is
    // no A record.
    args.push_back(fmt::format("--host-record=2.0.0.127.{},127.255.255.254",
                               kDnsblZones[0]));
    args.push_back(
        fmt::format("--host-record=2.0.0.127.{},::2", kDnsblZones[2]));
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

  // Waits until the server answers for the client host name.
  std::string AwaitServer() {
    std::string out;
    for (int i = 0; i < 50; ++i) {
      int rc;
      std::tie(out, rc) =
          Shell(Exec(fmt::format("getent hosts {}", kClientHost)));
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
  fs::path work_;
  bool created_ = false;
  pid_t server_ = 0;
};

// The lookups against the test server; runs only inside the namespace.
void CheckListings() {
  EXPECT_EQ(GetListedAt("127.0.0.2"), kListingZones);
  EXPECT_EQ(GetListedAt(kClientHost), kListingZones);
  EXPECT_EQ(GetListedAt("::ffff:127.0.0.2"), kListingZones);
  EXPECT_THAT(GetListedAt("127.0.0.3"), IsEmpty());
  EXPECT_THAT(GetListedAt("::1"), IsEmpty());
  EXPECT_THAT(GetListedAt("2001:db8::2"), IsEmpty());
  EXPECT_THAT(GetListedAt("no-such-host.dnsbl-test.example"), IsEmpty());
}

TEST(GetListedAtTest, ListsTheZonesOfTheResolversServer) {
  if (std::getenv(kInsideEnv) != nullptr) {
    CheckListings();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns;
  std::string err = ns.Start();
  ASSERT_EQ(err, "");
  // This binary again, inside the namespace, running only this test.
  auto [out, rc] = Shell(ns.Exec(fmt::format(
      "env {}=1 {} --gtest_filter=GetListedAtTest.{}", kInsideEnv,
      fs::read_symlink("/proc/self/exe").string(),
      ::testing::UnitTest::GetInstance()->current_test_info()->name())));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << out;
}

TEST(GetListedAtTest, AnIPv6AddressIsNeverAsked) {
  EXPECT_THAT(GetListedAt("::1"), IsEmpty());
  EXPECT_THAT(GetListedAt("2001:db8::1"), IsEmpty());
}

}  // namespace
}  // namespace vorn::util
