// Serves one port with the real listener; every session waits for a line
// in its line reader, as an IMAP or SMTP session between commands does,
// and its connection is closed by the context's end. Arguments: the port,
// then a certificate and key file for implicit TLS.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "lib/context/context.h"
#include "lib/helpers/net_reader.h"
#include "lib/net/tls.h"
#include "lib/vorntypes/ctxvalues.h"
#include "main/listener.h"

using namespace vorn;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: idle_server port [cert key]\n");
    return 2;
  }
  bool tls = argc == 4;
  std::shared_ptr<net::TlsConfig> config;
  if (tls) {
    auto loaded = net::TlsConfig::Server(argv[2], argv[3]);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().Text().c_str());
      return 2;
    }
    config = *loaded;
  }
  auto [root, cancel] = context::WithCancel(context::Context::Background());
  context::Context ctx = vorntypes::WithCtxValues(
      root, std::make_shared<vorntypes::CtxValuesStruct>());
  main::ListenerDeps deps;
  deps.is_banned = [](const context::Context&,
                      const std::string&) -> commerr::Result<bool> {
    return false;
  };
  deps.tls_config = [config](const context::Context&)
      -> commerr::Result<std::shared_ptr<net::TlsConfig>> { return config; };
  deps.engine = [](const context::Context& ctx, std::unique_ptr<net::Conn> conn,
                   bool) -> commerr::Error {
    auto close = context::AfterDone(ctx, [&conn] { conn->Close(); });
    helpers::NetReader reader(*conn, 1000, std::chrono::hours(1));
    while (reader.ReadLine()) {
    }
    close.Stop();
    return conn->Close();
  };
  main::ServiceSpec spec{tls ? "IMAPS" : "IMAP", "127.0.0.1",
                         std::atoll(argv[1]), 1000000, tls};
  auto done = std::make_shared<sync::Chan<bool>>(1);
  std::thread server([&] { main::service(ctx, done, spec, deps); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("ready\n");
  std::fflush(stdout);
  // Ends when standard input does.
  while (std::getchar() != EOF) {
  }
  cancel();
  server.join();
  return 0;
}
