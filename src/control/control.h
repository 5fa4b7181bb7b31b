// The control service: a gRPC service on 127.0.0.1 whose one call,
// DumpConfig, answers the whole configuration as one JSON document.
#pragma once

#include "lib/context/context.h"
#include "lib/gojson/gojson.h"

namespace vorn::control {

// Runs the service until `ctx` ends, then stops its server and returns; the
// generation runs it as a task and joins it at wind-down.
void StartRPC(const context::Context& ctx, int64_t port);

// The configuration document of the generation of `ctx`.
commerr::Result<gojson::Json> BuildConfig(const context::Context& ctx);

}  // namespace vorn::control
