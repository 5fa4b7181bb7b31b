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
  // Room for both servers, so neither blocks on its way out.
  auto servers = std::make_shared<sync::Chan<bool>>(2);
  // The server threads end after their generation; nobody joins them.
  std::thread(web::StartServer, ctx, cfg::Ini.WEB.HttpPort, std::nullopt,
              ctl_ng::Router(ctx, false), servers, web::Limits{})
      .detach();
  if (tls) {
    web::SslParams ssl;
    commerr::Error err = noerrors::PanicToError([&] {
      ssl.Cert = settings.TransportEnc.SslCert.MustGet(ctx);
      ssl.Key = settings.TransportEnc.SslKey.MustGet(ctx);
    });
    if (err) {
      journal::Debug(ctx, commerr::Trace(err));
    } else {
      std::thread(web::StartServer, ctx, cfg::Ini.WEB.HttpsPort,
                  std::optional(ssl), ctl_ng::Router(ctx, true), servers,
                  web::Limits{})
          .detach();
    }
  }
  done->TrySend(servers->Recv().value_or(true));
}

}  // namespace vorn::main
