#include "main/web_console.h"

#include <optional>
#include <thread>

#include "cfg/conf.h"
#include "ctl_ng/router.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "web/web.h"

namespace vorn::main {

void startWebConsole(const context::Context& ctx,
                     const vornsettings::Settings& settings, bool tls,
                     std::shared_ptr<sync::Chan<bool>> done) {
  const web::Limits limits = ctl_ng::Limits(ctx);
  // Room for both servers, so neither blocks on its way out.
  auto servers = std::make_shared<sync::Chan<bool>>(2);
  int started = 1;
  // The server threads end after their generation; nobody joins them.
  std::thread(web::StartServer, ctx, cfg::Ini.WEB.HttpPort, std::nullopt,
              ctl_ng::Router(ctx, false), servers, limits)
      .detach();
  std::optional<web::SslParams> ssl;
  if (tls) {
    web::SslParams paths;
    commerr::Error err = noerrors::PanicToError([&] {
      paths.Cert = settings.TransportEnc.SslCert.MustGet(ctx);
      paths.Key = settings.TransportEnc.SslKey.MustGet(ctx);
    });
    if (err) {
      journal::Debug(ctx, commerr::Trace(err));
    } else {
      ssl = paths;
    }
  }
  if (ssl) {
    ++started;
    std::thread(web::StartServer, ctx, cfg::Ini.WEB.HttpsPort, ssl,
                ctl_ng::Router(ctx, true), servers, limits)
        .detach();
  } else {
    // An HTTPS socket kept from an earlier generation would leave its
    // clients waiting.
    web::CloseListener(cfg::Ini.WEB.HttpsPort);
  }
  // The generation ends only when no server of it answers any more, so
  // that nothing of it answers once the next one serves.
  for (int i = 0; i < started; ++i) servers->Recv();
  done->TrySend(true);
}

}  // namespace vorn::main
