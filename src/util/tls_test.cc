/*
 * Tests the availability check and the kept configurations with real certificates, which the
 * openssl command makes, so that command must be installed. The fixture points both settings at
 * files in a directory of its own, and each test starts with MakeCert before it changes files or
 * settings or makes a read fail. The last test goes through a live TLS connection to see which
 * certificate a client is given.
 */
#include "util/tls.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/net/listener.h"
#include "lib/vornsettings/settings.h"
#include "testing/settings_db.h"

namespace vorn::util {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs a shell command; its standard output and error, and whether it
// exited with status 0.
std::pair<std::string, bool> Shell(const std::string& command) {
  // popen passes on standard output only; the redirect added here brings error output into the
  // same text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"popen failed", false};
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) {
    out.append(buf.data(), n);
  }
  // pclose returns a wait status, not an exit code, so it has to be unpacked; a command killed by
  // a signal counts as failed.
  int status = ::pclose(pipe);
  return {out, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

class TlsTest : public ::testing::Test {
 protected:
  TlsTest() {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir =
        fs::path(::testing::TempDir()) / fmt::format("vorn-tls-{}", ::getpid());
    fs::create_directories(dir);
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    const auto& enc = vornsettings::FromContext(gen.ctx).TransportEnc;
    EXPECT_FALSE(enc.SslCert.Set(gen.ctx, cert));
    EXPECT_FALSE(enc.SslKey.Set(gen.ctx, key));
  }
  ~TlsTest() override { fs::remove_all(dir); }

  // A self-signed certificate for `cn` and its key, written where the
  // settings point (replacing what is there).
  void MakeCert(const std::string& cn) {
    // `cn` and the paths enter the shell command unquoted, so they must hold no spaces or shell
    // characters.
    auto [out, ok] = Shell(fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 -subj /CN={} -keyout {}.new -out {}.new",
        cn, key, cert));
    ASSERT_TRUE(ok) << out;
    // Each rename puts a finished file in place at once, so no reader meets half a file. Between
    // the two renames key and certificate do not match, so a configuration should be loaded only
    // after MakeCert has returned.
    fs::rename(key + ".new", key);
    fs::rename(cert + ".new", cert);
  }

  testing::Generation gen;
  fs::path dir;
  std::string cert, key;
};

TEST_F(TlsTest, CertKeyExists) {
  MakeCert("exists");
  auto both = CertKeyExists(gen.ctx);
  ASSERT_TRUE(both) << both.error().Text();
  EXPECT_TRUE(*both);

  const auto& enc = vornsettings::FromContext(gen.ctx).TransportEnc;
  // A directory exists but is no certificate file, so the answer is false and not an error.
  ASSERT_FALSE(enc.SslCert.Set(gen.ctx, dir.string()));
  EXPECT_FALSE(CertKeyExists(gen.ctx).value());
  // Puts the good certificate back, so that the missing key alone decides the next answer.
  ASSERT_FALSE(enc.SslCert.Set(gen.ctx, cert));
  ASSERT_FALSE(enc.SslKey.Set(gen.ctx, (dir / "missing.pem").string()));
  EXPECT_FALSE(CertKeyExists(gen.ctx).value());

  gen.db->fail_read_when = [](const std::string& k) { return k == "SslKey"; };
  auto failed = CertKeyExists(gen.ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(commerr::IsTracedError(failed.error()));
}

TEST_F(TlsTest, ConfigIsKeptUntilAFileChanges) {
  MakeCert("first");
  auto one = GetTLSConfig(gen.ctx);
  ASSERT_TRUE(one) << one.error().Text();
  auto again = GetTLSConfig(gen.ctx);
  ASSERT_TRUE(again);
  // The same object, not just an equal one, shows that the second call did not load the files
  // again.
  EXPECT_EQ(one->get(), again->get());

  MakeCert("second");
  auto replaced = GetTLSConfig(gen.ctx);
  ASSERT_TRUE(replaced);
  // `one` still owns the first configuration, so its address cannot have been reused and differing
  // pointers do mean a new load.
  EXPECT_NE(one->get(), replaced->get());

  // Writing in place changes the size, so the kept configuration no longer fits; the load that
  // follows fails and drops the entry instead of serving the old certificate.
  std::ofstream(cert, std::ios::trunc) << "not a certificate\n";
  auto broken = GetTLSConfig(gen.ctx);
  EXPECT_FALSE(broken);
  fs::remove(cert);
  EXPECT_FALSE(GetTLSConfig(gen.ctx));

  gen.db->fail_read_when = [](const std::string& k) { return k == "SslCert"; };
  auto failed = GetTLSConfig(gen.ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(commerr::IsTracedError(failed.error()));
}

// A certificate replaced on disk is the one a client sees at its next
// connection.
TEST_F(TlsTest, ReplacedCertificateServesTheNextConnection) {
  MakeCert("first-cert");
  // Port 0 lets the system pick a free port, which Addr then reports for the client.
  auto listener = net::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().Text();
  std::string addr = (*listener)->Addr();

  // Serves the two connections with the configuration of their moment, as
  // the implicit-TLS listeners do.
  std::jthread server([&] {
    // The thread is joined when the test's scope ends, before the listener it borrows is
    // destroyed. The deadlines and the early returns let that join finish even when a client never
    // comes.
    for (int i = 0; i < 2; ++i) {
      (*listener)->SetDeadline(std::chrono::steady_clock::now() +
                               std::chrono::seconds(20));
      auto conn = (*listener)->Accept();
      if (!conn) return;
      auto config = GetTLSConfig(gen.ctx);
      if (!config) return;
      auto tls = net::ServerTLS(std::move(*conn), *config);
      tls->SetDeadline(std::chrono::steady_clock::now() +
                       std::chrono::seconds(10));
      std::array<char, 256> buf;
      // Reading also carries out the handshake, and goes on until the client closes or the
      // deadline passes.
      while (tls->Read(buf)) {
      }
      tls->Close();
    }
  });

  std::string client = fmt::format(
      "openssl s_client -connect {} -servername localhost </dev/null", addr);
  auto [first, first_ok] = Shell(client);
  EXPECT_THAT(first, HasSubstr("CN = first-cert")) << first;

  MakeCert("second-cert");
  auto [second, second_ok] = Shell(client);
  EXPECT_THAT(second, HasSubstr("CN = second-cert")) << second;
  EXPECT_THAT(second, Not(HasSubstr("first-cert")));
}

}  // namespace
}  // namespace vorn::util
