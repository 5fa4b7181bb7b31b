/*
 * Serves the configuration as JSON over gRPC on the loopback address. StartRPC listens and blocks
 * until its context ends; meanwhile DumpConfig calls have BuildConfig collect the sections through
 * control_settings and pack the document into a response. The handler keeps the context given to
 * StartRPC, and every answer is built from it.
 */
#include "control/control.h"

#include <grpcpp/grpcpp.h>

#include <fmt/core.h>

#include "cfg/conf.h"
#include "control/settings/general.h"
#include "ctl.grpc.pb.h"
#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "rpc/tools/tools.h"

namespace vorn::control {
namespace {

// In bytes, 100 * 1024 * 1024, applied in both directions. By default gRPC limits received
// messages to 4 MiB.
constexpr int kMaxMessage = 104857600;

class rpcHandler final : public ctl::CTL::Service {
 public:
  explicit rpcHandler(context::Context ctx) : ctx_(std::move(ctx)) {}

  // The call's own context is not used: the document is the generation's.
  grpc::Status DumpConfig(grpc::ServerContext*, const google::protobuf::Empty*,
                          ctl::Response* response) override {
    // The caller gets the error text in any case; it is logged only when Debug is set.
    auto fail = [&](const commerr::Error& err) {
      if (vorntypes::CtxValues(ctx_).Debug) logutils::DebugLog(err.Text());
      return grpc::Status(grpc::StatusCode::UNKNOWN, err.Text());
    };
    auto config = BuildConfig(ctx_);
    if (!config) return fail(commerr::Trace(config.error()));
    auto answer = tools::ToResponse(*config);
    if (!answer) return fail(commerr::Trace(answer.error()));
    *response = std::move(*answer);
    return grpc::Status::OK;
  }

 private:
  context::Context ctx_;
};

}  // namespace

commerr::Result<gojson::Json> BuildConfig(const context::Context& ctx) {
  // Null is the answer for a section whose plugin is absent, since the functions below then leave
  // their key alone.
  gojson::Json config = {{"ServerVersion", cfg::kVersion},
                         {"General", nullptr},
                         {"SettingsDb", nullptr},
                         {"MailStorages", nullptr},
                         {"UserDatabases", nullptr},
                         {"SMTPQueue", nullptr}};
  auto general = control_settings::GetGeneralSettings(ctx);
  if (!general) return commerr::Fail(commerr::Trace(general.error()));
  config["General"] = std::move(*general);
  // They share one signature and each writes its own key. The first failure discards the whole
  // document, so a caller does not get a partial one.
  for (auto fill : {control_settings::GetSettingsDbSettings,
                    control_settings::GetMailStorageSettings,
                    control_settings::GetUserDbSettings,
                    control_settings::GetQueueSettings}) {
    if (commerr::Error err = fill(ctx, config)) return commerr::Fail(commerr::Trace(err));
  }
  return config;
}

void StartRPC(const context::Context& ctx, int64_t port) {
  // Registered by pointer, so it must outlive the server. Being declared first, it is destroyed
  // last.
  rpcHandler handler(ctx);
  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(kMaxMessage);
  builder.SetMaxSendMessageSize(kMaxMessage);
  // A port held by another process must fail the listen, not be shared.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  int bound = 0;
  builder.AddListeningPort(fmt::format("127.0.0.1:{}", port),
                           grpc::InsecureServerCredentials(), &bound);
  builder.RegisterService(&handler);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // bound stays 0 when the port could not be taken, so either sign counts as a failed listen.
  if (!server || bound == 0) {
    logutils::SystemError("rpc server listen port error");
    logutils::SystemError(fmt::format(
        "rpc server exited with error: {}",
        commerr::Trace(commerr::New(fmt::format(
                           "listen tcp 127.0.0.1:{}: bind failed", port)))
            .Text()));
    return;
  }
  logutils::SystemInfo(fmt::format("rpc server started at {}", port));
  // Blocks this thread only; gRPC answers calls on threads of its own.
  ctx.Wait();
  // A deadline of now cancels calls still running instead of letting them delay the stop.
  server->Shutdown(std::chrono::system_clock::now());
  logutils::SystemInfo("rpc server stopped successfully");
}

}  // namespace vorn::control
